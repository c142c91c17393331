// Loading a request by number against the application server on a demo database.
#include "app/TextHelpers.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetError.h"
#include "picking/PickGrid.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "tests/picking/PickServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

namespace {

// ExtractDocument's ordinals: DocStream, RDSSize and the result.
constexpr int DocStreamOrdinal = 7;
constexpr int DocSizeOrdinal = 8;
constexpr int ExtractResultOrdinal = 13;

// A row of the loaded pick list as field name -> text.
using RowTexts = QMap<QString, QString>;

// Walks the whole list from First to Eof and copies every field's text, so the cursor is left at
// Eof; tests compare whole rows or pick fields from these maps instead of reading the data set
// directly.
QList<RowTexts> Rows(ClientDataSet& cds) {
    QList<RowTexts> rows;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        RowTexts row;
        for (int i = 0; i < cds.FieldCount(); ++i)
            row[cds.Fields(i)->FieldName()] = cds.Fields(i)->AsString();
        rows << row;
    }
    return rows;
}

// Returns the first row whose Amount text matches exactly, or an empty map when none does; the
// amounts of request 2001 are all different, so the amount picks out the line, and callers check
// for the empty map first.
RowTexts RowWithAmount(ClientDataSet& cds, const QString& amount) {
    for (const RowTexts& row : Rows(cds))
        if (row.value("Amount") == amount)
            return row;
    return {};
}

// Builds a replacement ExtractDocument handler: each call gets its own read-only QBuffer over the
// captured bytes, so one handler can answer repeated calls, and the announced size may exceed the
// bytes to make the stream short, as 10 bytes announced as 5000 do below.
rpc::Handler Answering(bool result, const QByteArray& stream, qint64 announced) {
    return [=](rpc::Call& call) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(stream);
        buffer->open(QIODevice::ReadOnly);
        call.setStream(DocStreamOrdinal, std::move(buffer));
        call.setInt64(DocSizeOrdinal, announced);
        call.setBoolean(ExtractResultOrdinal, result);
    };
}

// A valid dataset packet with No, BelR and Sud fields and no records; used whole for the
// empty-document case and cut to its first 10 bytes for the short-stream case.
QByteArray EmptyDocument() {
    ClientDataSet doc;
    doc.FieldDefs().Add("No", FieldType::Integer);
    doc.FieldDefs().Add("BelR", FieldType::Integer);
    doc.FieldDefs().Add("Sud", FieldType::Memo, 2000);
    doc.CreateDataSet();
    return doc.SaveToBytes();
}

// The texts of the shown dialogs in the order they appeared, for comparing with one expected list.
QStringList Texts(const ScriptedDialogs& dialogs) {
    QStringList texts;
    for (const ShownDialog& shown : dialogs.Shown)
        texts << shown.Text;
    return texts;
}

} // namespace

class TestRequestLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsRequestOfOwnGroups();
    void refusals_data();
    void refusals();
    void deliveredOneLessLoads();
    void roundAmountsLoad_data();
    void roundAmountsLoad();
    void failedSumsStatementSkipsTheTests();
    void packSizesAccountsAndUnknownMaterial();
    void numberWithQuoteIsSentAsLiteral();
    void emptyOrLoadedEntryAsksServerNothing();
    void periodCodeGoesToDayLoadAfterDocumentCheck();
    void extractRefusedKeepsEntryEditable();
    void streamNotWholeUnlocksEntry();
    void malformedStreamUnlocksEntry();
    void emptyDocumentLoadsEmptyList();
    void enterInEntryLoadsThroughFocusChange();
    void loadShowsBusyCursorAndKeepsWindowAlive();

private:
    // One demo server serves the whole test case and is restarted by Connect; the form and the
    // scripted dialogs are rebuilt for every test function.
    std::unique_ptr<PickServer> Server;
    std::unique_ptr<TWork_Frm> Form;
    std::unique_ptr<ScriptedDialogs> Dialogs;
    // The receive pause in effect before init, put back in cleanup.
    ReceivePause PreviousPause;

    void Connect(PickServer::Replaced replaced = {});
    // Types the number and calls the exit handler directly, the same handler a focus change out of
    // the entry reaches.
    void Load(const QString& number) {
        Form->DocNum->setText(number);
        Form->DocNumExit();
    }
};

void TestRequestLoad::initTestCase() {
    // A fixed '.' separator keeps amounts such as 100000.00 comparable whatever the machine's
    // locale.
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
    Server->Exec("INSERT INTO MRKA (Id, Text_Text, TextS_Text) VALUES (5, 'пакет', 'пкт')");
    // Material 0101 gets measure 5 with a K of 3 towards measure 1, which the load reports as a
    // missing stack measure and turns into no pack size.
    Server->Exec("INSERT INTO MRKA_METRO (FirstMr, StekMr, K) VALUES (1, 5, 3)");
    Server->Exec("INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr) "
                 "VALUES ('0101', 'Пакет К три', 'Пакет К три', 1, 5, '01')");
    // Request 2001 mixes two lines of 0001 with accounts 3041 and 602, material 0101 with K 3, the
    // unknown 9999 and 0005 of group 03; 2101 to 2103 hold round amounts and 10'1 a quote.
    Server->addRequest("2001", "100",
                       {{"0001", 47, 0, "3041"},
                        {"0001", 40, 0, "602"},
                        {"0003", 15, 0, "302"},
                        {"0101", 12, 0, "303"},
                        {"9999", 5, 0, "302"},
                        {"0005", 8, 0, "302"}});
    Server->addRequest("2002", "101", {{"0001", 10, 10, "302"}});
    Server->addRequest("2003", "101", {{"0001", 10, 9, "302"}});
    Server->addRequest("2004", "101", {{"0001", 0, 0, "302"}, {"0003", 0, 0, "302"}});
    Server->addRequest("10'1", "200", {{"0001", 3, 0, "302"}});
    Server->addRequest("2101", "100", {{"0001", 100000, 0, "302"}});
    Server->addRequest("2102", "100", {{"0001", 1000000, 0, "302"}, {"0003", 2000000, 0, "302"}});
    Server->addRequest("2103", "100", {{"0001", 99999, 0, "302"}});
    // Request 1004 has been picked already: a document 7 + 1004 exists.
    Server->Exec("INSERT INTO MPRE (DocNo, \"YEAR\", \"MONTH\") VALUES ('71004', 2026, 1)");
}

void TestRequestLoad::init() {
    // A no-op pause, so the retries of a short stream cost no time; the previous pause is kept for
    // cleanup.
    PreviousPause = setReceivePause([](int) {});
    Dialogs = std::make_unique<ScriptedDialogs>();
    Connect();
}

void TestRequestLoad::cleanup() {
    Form.reset();
    Dialogs.reset();
    setReceivePause(PreviousPause);
}

void TestRequestLoad::Connect(PickServer::Replaced replaced) {
    // The old form is dropped before the server restarts with the given replaced handlers;
    // clearCalls then forgets the logon's calls, so Calls() holds only what the test itself does.
    Form.reset();
    Server->Start(std::move(replaced));
    Form = std::make_unique<TWork_Frm>();
    logOn(*Form, Server->Port());
    Server->clearCalls();
}

void TestRequestLoad::loadsRequestOfOwnGroups() {
    // A detail set owned before the load: a successful load must delete it, so the QPointer goes
    // null, and leave the holder empty.
    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> oldDetail = detail.get();
    Form->DTSave_CDS.Own(std::move(detail));

    Load("1001");

    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Texts(*Dialogs).join(" | ")));
    QVERIFY(oldDetail.isNull());
    QVERIFY(Form->DTSave_CDS.IsEmpty());
    const QList<RowTexts> rows = Rows(*Form->TempCDS);
    QCOMPARE(rows.size(), 2); // 0005 belongs to group 03
    // The rows take the year and month of the server's request date, so the expected texts are
    // computed instead of fixed.
    const QString year = QString::number(Server->RequestDate.year());
    const QString month = QString::number(Server->RequestDate.month());
    const RowTexts water{{"MatNo", "0001"},    {"MatDesc", "Вода минерална 1,5 л"},
                         {"Amount", "47"},     {"ProdSum", "0"},
                         {"Value", "0"},       {"Part", ""},
                         {"Smetka", "302"},    {"An1", "1"},
                         {"An2", "0001"},      {"An3", ""},
                         {"An4", ""},          {"An5", " "},
                         {"Mesure", "бр"},     {"MatOrStok", "0"},
                         {"VidPrice2", "2/7"}, {"IsPrice2", "False"},
                         {"ZGod", year},       {"ZMes", month},
                         {"ZNom", "1001"},     {"ZCust", "100"},
                         {"ZSkl", "1"}};
    // Only the listed fields are compared; any other field of the row is not checked.
    for (auto it = water.begin(); it != water.end(); ++it)
        QCOMPARE(rows[0].value(it.key()), it.value());
    QCOMPARE(rows[1].value("MatNo"), QStringLiteral("0003"));
    QCOMPARE(rows[1].value("VidPrice2"), QString()); // 15 pieces, 20 a stack

    // 62 is 47 + 15, the two taken lines; nothing is picked yet, so the shortage label shows the
    // whole 62 in blue and Save stays disabled.
    QCOMPARE(Form->SumZCap->text(), QStringLiteral("62"));
    QCOMPARE(Form->SumMCap->text(), QStringLiteral("0"));
    QCOMPARE(Form->ResLb->text(), QStringLiteral("НЕДОСТИГ: 62"));
    QCOMPARE(Form->ResLb->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(!Form->SaveBtn->isEnabled());
    QVERIFY(Form->ClearBtn->isEnabled());
    // A loaded request makes the entry read-only and paints its background in the button colour.
    QVERIFY(Form->DocNum->isReadOnly());
    QCOMPARE(Form->DocNum->palette().color(QPalette::Base),
             Form->palette().color(QPalette::Button));
    QCOMPARE(Form->CustName->text(), QStringLiteral("Магазин Изток"));
    QCOMPARE(Form->Session.CustNum, QStringLiteral("100"));
    QCOMPARE(Form->Session.CustMol, QStringLiteral("Петър Петров"));
    QCOMPARE(Form->Session.ToSkl, QStringLiteral("1"));
    QCOMPARE(Form->Session.ZSchDate, Server->RequestDate.toString("dd.MM.yyyy"));
    QCOMPARE(Form->Session.God, Server->RequestDate.year());
    QCOMPARE(Form->Session.Mes, Server->RequestDate.month());
    QVERIFY(Form->Session.Sar1 != 0 || Form->Session.Sar2 != 0);
    // The index puts open rows (IsPrice2 false) before marked ones, then orders by material and
    // lot.
    QCOMPARE(Form->TempCDS->IndexFieldNames(), QStringLiteral("IsPrice2;MatNo;Part"));
    QCOMPARE(Form->DbGrd->cellText(1, PickGrid::ColVidPrice2), QStringLiteral("2/7"));

    // The calls of a load, in order: the lines' materials together, then the measure and the
    // coefficient that 0001 and 0003 share, once; 0005 (group 03) is not taken and needs none.
    const QStringList expected{"FindNumDocument",    "NoToName",
                               "GetSQLResultFields", "ExtractDocument",
                               "RemoteBorrowTable",  "NoToName",
                               "NoToName",           "NoToName",
                               "NoToName",           "RemKartArray_FindKey"};
    QCOMPARE(Server->Calls(), expected);
    QCOMPARE(Server->LookUps(),
             (QStringList{"MAT 0001", "MAT 0003", "MAT 0005", "MRKA 1", "card 1/2"}));

    // A second exit while the request is loaded does nothing.
    Form->DocNumExit();
    QCOMPARE(Server->Calls(), expected);
}

void TestRequestLoad::refusals_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("entryAfter");
    QTest::addColumn<bool>("focused");
    // The group filter is the SQL list that goes into the statement's IN clause; the 'no groups'
    // row sets it to blanks instead.
    const QString own = "'01','02'";
    QTest::newRow("picked before")
        << "1004" << own << "Съществува такъв документ!" << 30 << "1004" << true;
    QTest::newRow("no groups") << "1001"
                               << "  "
                               << "Не е попълнен филтър по групи за текущия потребител !!!" << 36
                               << "1001" << false;
    QTest::newRow("unknown number")
        << "999" << own << "Не е намерена заявка с този номер?" << 37 << "" << true;
    // Twenty-one digits, two scans run together: too long for a period code, so the load reports
    // an unknown number.
    QTest::newRow("two numbers scanned without Enter")
        << QString(21, '1') << own << "Не е намерена заявка с този номер?" << 37 << "" << true;
    QTest::newRow("other groups only")
        << "1003" << own << "В този документ липсват артикули от Вашия склад!" << 36 << "" << true;
    QTest::newRow("fulfilled demo")
        << "1002" << own << "Тази заявка вече е изпълнена !!!" << 36 << "1002" << true;
    QTest::newRow("10 of 10 delivered")
        << "2002" << own << "Тази заявка вече е изпълнена !!!" << 36 << "2002" << true;
}

void TestRequestLoad::refusals() {
    QFETCH(QString, entry);
    QFETCH(QString, groups);
    QFETCH(QString, message);
    QFETCH(int, size);
    QFETCH(QString, entryAfter);
    QFETCH(bool, focused);
    Form->Session.GrSQLFilt = groups;
    // Both buttons start enabled so the test can see that only the not-found case disables them.
    Form->SaveBtn->setEnabled(true);
    Form->ClearBtn->setEnabled(true);
    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> oldDetail = detail.get();
    Form->DTSave_CDS.Own(std::move(detail));
    // The grid holds focus before the load, so the focused column tells whether a refusal moves
    // focus back to the entry; only 'no groups' leaves it where it was.
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->DbGrd->setFocus();

    Load(entry);

    QCOMPARE(Texts(*Dialogs), QStringList{message});
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), size);
    QCOMPARE(Dialogs->Shown[0].Buttons.size(), 1);
    QCOMPARE(Form->DocNum->text(), entryAfter);
    QVERIFY(!Form->DocNum->isReadOnly());
    QCOMPARE(QApplication::focusWidget() == Form->DocNum, focused);
    // No refusal activates the list or writes the result label.
    QVERIFY(!Form->TempCDS->Active());
    QVERIFY(Form->ResLb->text().isEmpty());
    // The detail copy goes before the group check; the document check comes before it.
    QCOMPARE(oldDetail.isNull(), entry != "1004");
    const bool notFound = message.startsWith("Не е намерена");
    QCOMPARE(Form->SaveBtn->isEnabled(), !notFound);
    QCOMPARE(Form->ClearBtn->isEnabled(), !notFound);
    // For a document that already exists the entry text is selected, so the next scan replaces it.
    if (entry == "1004")
        QCOMPARE(Form->DocNum->selectedText(), entry);
}

void TestRequestLoad::roundAmountsLoad_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("firstAmount");
    QTest::newRow("100000 pieces") << "2101"
                                   << "100000"
                                   << "100000.00";
    // The total label shows whole amounts while the grid cell keeps two decimals: 2102's 1000000 +
    // 2000000 gives 3000000 and a first cell of 1000000.00.
    QTest::newRow("3000000 in two lines") << "2102"
                                          << "3000000"
                                          << "1000000.00";
    QTest::newRow("99999 pieces") << "2103"
                                  << "99999"
                                  << "99999.00";
}

void TestRequestLoad::roundAmountsLoad() {
    QFETCH(QString, number);
    QFETCH(QString, total);
    QFETCH(QString, firstAmount);
    Load(number);
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Texts(*Dialogs).join(" | ")));
    QVERIFY(Form->DocNum->isReadOnly());
    QCOMPARE(Form->SumZCap->text(), total);
    QCOMPARE(Form->DbGrd->cellText(1, PickGrid::ColAmount), firstAmount);
}

void TestRequestLoad::deliveredOneLessLoads() {
    // Request 2003 has 10 asked and 9 delivered: being short by one is enough to load it, and the
    // shortage label still shows the line's 10.
    Load("2003");
    QVERIFY(Dialogs->Shown.isEmpty());
    QCOMPARE(Form->TempCDS->RecordCount(), 1);
    QCOMPARE(Form->ResLb->text(), QStringLiteral("НЕДОСТИГ: 10"));
}

void TestRequestLoad::failedSumsStatementSkipsTheTests() {
    // GetSQLResultFields answers false in ordinal 4; the checks that rely on those sums are
    // skipped, so the fulfilled 1002 loads its two rows without any message.
    Connect({{"GetSQLResultFields", [](rpc::Call& call) { call.setBoolean(4, false); }}});
    Load("1002"); // fulfilled, but nobody can tell
    QVERIFY(Dialogs->Shown.isEmpty());
    QCOMPARE(Form->TempCDS->RecordCount(), 2);

    // Request 2004 has only zero amounts: the list loads with a total of 0, the label shows the
    // completed text in green and Save is enabled at once.
    Form->ClearBtnClick();
    Form->DocNum->setText("2004");
    Form->DocNumExit();
    QCOMPARE(Form->TempCDS->RecordCount(), 2);
    QCOMPARE(Form->SumZCap->text(), QStringLiteral("0"));
    QCOMPARE(Form->ResLb->text(), QStringLiteral("ПРИКЛЮЧЕНА"));
    QCOMPARE(Form->ResLb->palette().color(QPalette::WindowText), QColor(0, 128, 0));
    QVERIFY(Form->SaveBtn->isEnabled());
}

void TestRequestLoad::packSizesAccountsAndUnknownMaterial() {
    // The missing-stack messages for 0101 and 9999 come during the load, yet both lines still
    // become rows; 0005 of group 03 is left out, so 5 rows remain.
    Load("2001");
    QCOMPARE(Texts(*Dialogs),
             (QStringList{"Липсва мярка СТЕК за код:0101", "Липсва мярка СТЕК за код:9999"}));
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 36);
    ClientDataSet& cds = *Form->TempCDS;
    QCOMPARE(cds.RecordCount(), 5);

    struct {
        const char* Amount;
        const char* VidPrice2;
        const char* MatOrStok;
        const char* MatDesc;
        const char* Mesure;
    } const expected[] = {
        {"47", "2/7", "1", "Вода минерална 1,5 л", "бр"}, // K 0.05, account 3041
        {"40", "2", "", "Вода минерална 1,5 л", "бр"},    // account 602
        {"15", "", "0", "Бисквити какаови", "бр"},
        {"12", "", "2", "Пакет К три", "бр"}, // K 3: no pack size, row still added
        {"5", "", "0", "", ""},               // unknown material: nothing of the line before
    };
    // With 20 a stack, 47 shows 2/7 (2 × 20 + 7) and 40 shows 2; 15 stays under one stack and
    // shows nothing.
    for (const auto& e : expected) {
        const RowTexts row = RowWithAmount(cds, e.Amount);
        QVERIFY2(!row.isEmpty(), e.Amount);
        QCOMPARE(row.value("VidPrice2"), QString::fromUtf8(e.VidPrice2));
        QCOMPARE(row.value("MatOrStok"), QString::fromUtf8(e.MatOrStok));
        QCOMPARE(row.value("MatDesc"), QString::fromUtf8(e.MatDesc));
        QCOMPARE(row.value("Mesure"), QString::fromUtf8(e.Mesure));
        QCOMPARE(row.value("ZCust"), QStringLiteral("100"));
        // Every row, the unknown material's included, carries the request's customer and a3 in
        // An3.
        QCOMPARE(row.value("An3"), QStringLiteral("a3"));
    }
    // 119 is the sum of the five taken amounts: 47 + 40 + 15 + 12 + 5.
    QCOMPARE(Form->SumZCap->text(), QStringLiteral("119"));
}

void TestRequestLoad::numberWithQuoteIsSentAsLiteral() {
    Load("10'1");
    // The quote in 10'1 is doubled inside the SQL literal and the sums query is the only statement
    // recorded during the load; the row keeps the number as typed.
    QCOMPARE(
        Server->Statements(),
        QStringList{
            QStringLiteral("Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left "
                           "join \"MAT\" mat on (mat.id=zk.st)  Where (God=%1)And(Mes=%2)"
                           "And(NDoc='10''1')And (Mat.Gr in ('01','02'))")
                .arg(Server->RequestDate.year())
                .arg(Server->RequestDate.month())});
    QCOMPARE(Form->TempCDS->RecordCount(), 1);
    QCOMPARE(Form->TempCDS->FieldByName("ZNom")->AsString(), QStringLiteral("10'1"));
}

void TestRequestLoad::emptyOrLoadedEntryAsksServerNothing() {
    // An empty entry, and then a read-only one, both return before any server call or dialog.
    Load("");
    Form->DocNum->setText("1001");
    Form->DocNum->setReadOnly(true);
    Form->DocNumExit();
    QVERIFY(Server->Calls().isEmpty());
    QVERIFY(Dialogs->Shown.isEmpty());
}

void TestRequestLoad::periodCodeGoesToDayLoadAfterDocumentCheck() {
    // A day without requests: the day load asks for it and leaves the list alone.
    Load(Server->RequestDate.addDays(1).toString("ddMMyy") + "00000000");
    // Six date digits plus eight more are read as a period code: the document check runs first,
    // then the day load, which finds nothing on the day after and leaves the list inactive.
    QCOMPARE(Server->Calls(),
             (QStringList{"FindNumDocument", "GetNastrX", "GetSQLResultTb", "GetNastrX"}));
    QVERIFY(Dialogs->Shown.isEmpty());
    QVERIFY(!Form->TempCDS->Active());
}

void TestRequestLoad::extractRefusedKeepsEntryEditable() {
    // ExtractDocument reports false: one message dialog, the entry stays editable with its text,
    // and Clear stays disabled.
    Connect({{"ExtractDocument", Answering(false, {}, 0)}});
    Load("1001");
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Message);
    QCOMPARE(Dialogs->Shown[0].Text, QStringLiteral("Error extracting document"));
    QCOMPARE(Form->DocNum->text(), QStringLiteral("1001"));
    QVERIFY(!Form->DocNum->isReadOnly());
    QVERIFY(!Form->ClearBtn->isEnabled());
}

void TestRequestLoad::streamNotWholeUnlocksEntry() {
    QList<int> pauses;
    // Records each pause instead of sleeping; 10 bytes announced as 5000 make the receive wait
    // 2000, 4000 and 6000 ms before it gives up.
    setReceivePause([&](int ms) { pauses << ms; });
    Connect({{"ExtractDocument", Answering(true, EmptyDocument().left(10), 5000)}});
    Load("1001");
    QCOMPARE(Texts(*Dialogs), QStringList{"Error receiveing CDS Stream"});
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Message);
    QCOMPARE(pauses, (QList<int>{2000, 4000, 6000}));
    QVERIFY(!Form->DocNum->isReadOnly());
    // The entry is unlocked and its background is white again.
    QCOMPARE(Form->DocNum->palette().color(QPalette::Base), QColor(Qt::white));
    QVERIFY(!Form->TempCDS->Active());

    // The storekeeper can try again at once.
    Connect();
    Form->show();
    // After reconnecting with the real handler the same number loads normally, so nothing left
    // from the failed attempt blocks a retry.
    Load("1001");
    QCOMPARE(Form->TempCDS->RecordCount(), 2);
}

void TestRequestLoad::malformedStreamUnlocksEntry() {
    const QByteArray garbage("not a dataset packet");
    // Bytes that are no dataset packet make DocNumExit throw DataSetError, yet the entry is
    // already unlocked and the list inactive when the exception arrives.
    Connect({{"ExtractDocument", Answering(true, garbage, garbage.size())}});
    Form->DocNum->setText("1001");
    QVERIFY_THROWS_EXCEPTION(DataSetError, Form->DocNumExit());
    QVERIFY(!Form->DocNum->isReadOnly());
    QVERIFY(!Form->TempCDS->Active());
}

void TestRequestLoad::emptyDocumentLoadsEmptyList() {
    const QByteArray empty = EmptyDocument();
    Connect({{"ExtractDocument", Answering(true, empty, empty.size())}});
    Load("1001");
    // A valid packet without records shows two messages, still activates an empty list and keeps
    // the entry locked.
    QCOMPARE(Texts(*Dialogs), (QStringList{"Empty VR!", "First BelR<>20"}));
    QVERIFY(Form->TempCDS->Active());
    QCOMPARE(Form->TempCDS->RecordCount(), 0);
    QVERIFY(Form->ClearBtn->isEnabled());
    QVERIFY(Form->DocNum->isReadOnly());
    QVERIFY(Form->ResLb->text().isEmpty());
}

void TestRequestLoad::enterInEntryLoadsThroughFocusChange() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    // Return in the entry moves focus to the grid, and leaving the entry starts the load;
    // QTRY_VERIFY waits until the focus change has been processed.
    Form->DocNum->setFocus();
    QTest::keyClicks(Form->DocNum, "1001");
    QTest::keyClick(Form->DocNum, Qt::Key_Return);
    QTRY_VERIFY(Form->TempCDS->Active());
    QCOMPARE(Form->TempCDS->RecordCount(), 2);
    QCOMPARE(QApplication::focusWidget(), Form->DbGrd);
    QVERIFY(Dialogs->Shown.isEmpty());
}

void TestRequestLoad::loadShowsBusyCursorAndKeepsWindowAlive() {
    // A timer due at once fires during the load, under the wait cursor.
    bool fired = false;
    Qt::CursorShape during = Qt::ArrowCursor;
    // A zero-delay timer fires only if the load processes events, so firing shows the window stays
    // responsive; the slot also samples the override cursor at that moment.
    QTimer::singleShot(0, this, [&] {
        fired = true;
        if (const QCursor* cursor = QGuiApplication::overrideCursor())
            during = cursor->shape();
    });
    // Dialogs shown in between get the normal cursor.
    QList<bool> busyUnderDialog;
    // Called while each dialog is open; both messages of request 2001 must see no override cursor.
    Dialogs->WhileOpen = [&](const ShownDialog&) {
        busyUnderDialog << (QGuiApplication::overrideCursor() != nullptr);
    };
    Load("2001");
    QVERIFY(fired);
    QCOMPARE(during, Qt::WaitCursor);
    QCOMPARE(busyUnderDialog, (QList<bool>{false, false}));
    // The wait cursor is gone once the load returns.
    QVERIFY(!QGuiApplication::overrideCursor());
    QCOMPARE(Form->TempCDS->RecordCount(), 5);
}

QTEST_MAIN(TestRequestLoad)
#include "tst_requestload.moc"
