// Loading a whole day of requests against the application server on a demo database.
#include "app/PickError.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "app/forms/ErrorGuard.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetModel.h"
#include "picking/DayLoadFlow.h"
#include "picking/Work_Un.h"
#include "server/DatasetTransfer.h"
#include "tests/picking/PickServer.h"
#include "tests/support/RecordingWorkView.h"
#include "tests/support/ScriptedDialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Position of the boolean result in a GetSQLResultTb reply; failedStatementChangesNothing sets it
// to false there so that the day statement fails on the server side.
constexpr int SQLResultTbResultOrdinal = 5;

// A row as field name -> text.
using RowTexts = QMap<QString, QString>;

// Nothing for a list never loaded.
QList<RowTexts> Rows(ClientDataSet& cds) {
    QList<RowTexts> rows;
    if (!cds.Active())
        return rows;
    // The loop leaves the cursor past the last row, so any check of the current record, as in
    // mergesRequestsPerMaterial, must come before this is called.
    for (cds.First(); !cds.Eof(); cds.Next()) {
        RowTexts row;
        for (int i = 0; i < cds.FieldCount(); ++i)
            row[cds.Fields(i)->FieldName()] = cds.Fields(i)->AsString();
        rows << row;
    }
    return rows;
}

// "material=amount" per row, in the list's order.
QStringList Amounts(ClientDataSet& cds) {
    // A row without one of the two fields gives empty text for it; for example, a row lacking
    // Amount gives "0001=".
    QStringList amounts;
    for (const RowTexts& row : Rows(cds))
        amounts << row.value("MatNo") + "=" + row.value("Amount");
    return amounts;
}

// Texts of every dialog the scripted dialogs recorded, in the order they were shown.
QStringList Texts(const ScriptedDialogs& dialogs) {
    QStringList texts;
    for (const ShownDialog& shown : dialogs.Shown)
        texts << shown.Text;
    return texts;
}

// Start of the detailed day statement, up to the date range; the tests append the quoted date
// twice, then any filter conditions, then DetailedTail.
const QString DetailedHead =
    "Select A.NDoc,A.NCust,A.Data,B.skl,B.Sm,B.St,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as "
    "ZSt,Sum(B.DKol)As "
    "DKol,Sum(B.DSt)As Dst From \"F_ZAIAVKI\" A left join \"KLIENTY\" KL on "
    "(Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  Where (A.Data Between ";
// Join conditions and grouping that close the detailed statement; filter conditions sit between
// the date range and this text.
const QString DetailedTail =
    "And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) group by Ndoc,NCust,Data,skl,st,Sm";

} // namespace

// init gives each test a restarted server and a newly logged-on work form. cleanup puts back the
// setting rows that some tests change, so the next test again gets detailed statements and no
// fixed account.
class TestDayLoad : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statementsAreExact();
    void periodCodes_data();
    void periodCodes();
    void filters_data();
    void filters();
    void mergesRequestsPerMaterial();
    void summedVariantLeavesRequestFieldsEmpty();
    void fixedAccount();
    void dayWithoutRequestsChangesNothing();
    void dayOfOtherGroupsOnly();
    void reloadAsksBeforeDiscardingMarks_data();
    void reloadAsksBeforeDiscardingMarks();
    void invalidDateChangesNothing();
    void failedStatementChangesNothing();
    void mergeRepaintsTheGridOnce();
    void statusWaitsWhileGridSuspended();

private:
    // Built once in initTestCase; each Connect restarts it, optionally with methods replaced.
    std::unique_ptr<PickServer> Server;
    // Replaced by every Connect, so a test that reconnects works on a new form.
    std::unique_ptr<TWork_Frm> Form;
    std::unique_ptr<ScriptedDialogs> Dialogs;
    // Records the flow's view calls and grid paints; it is reset in init so counts are per test.
    RecordingWorkView View;
    // The receive pause in force before init, restored in cleanup.
    ReceivePause PreviousPause;

    // The day of the demo's day-load requests, and a code for it with the given filter digits.
    QDate Day() const { return Server->RequestDate.addDays(-1); }
    // The date comes first as six digits, then eight filter digits: three for the group, one for
    // the subgroup and four for the warehouse. For example, "15032407110012" is 15.03.24, group
    // 071, subgroup 1, warehouse 0012.
    QString Code(const QString& filters) const { return Day().toString("ddMMyy") + filters; }

    void Connect(PickServer::Replaced replaced = {});
    // Runs the day-load flow directly on the form's connection, session, pick list and detail
    // holder, without going through DocNum; errors reach the test as exceptions.
    void Load(const QString& code) {
        DayLoadFlow(*Form->DSSrv, Form->Session, *Form->TempCDS, Form->DTSave_CDS, *Dialogs, View)
            .run(code);
    }
    // Writes one row of the work settings in the demo database; cleanup restores the three rows
    // the tests touch to 1, 0 and 302.
    void SetNastr(int nomer, int vidNastr, const QString& value) {
        Server->Exec("UPDATE NASTR SET Val = ? WHERE VidRab = 1 AND SubRab = 705 AND Nomer = ? "
                     "AND VidNastr = ?",
                     {value, nomer, vidNastr});
    }
};

void TestDayLoad::initTestCase() {
    // Fixed so that number texts do not depend on the machine's locale.
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
}

void TestDayLoad::init() {
    // A no-op pause keeps loads from waiting between receives.
    PreviousPause = setReceivePause([](int) {});
    Dialogs = std::make_unique<ScriptedDialogs>();
    View = {};
    Connect();
}

void TestDayLoad::cleanup() {
    Form.reset();
    Dialogs.reset();
    setReceivePause(PreviousPause);
    // summedVariantLeavesRequestFieldsEmpty sets this row to 0; fixedAccount changes the next two.
    SetNastr(301, 326, "1");
    SetNastr(303, 71, "0");
    SetNastr(303, 72, "302");
}

void TestDayLoad::Connect(PickServer::Replaced replaced) {
    // The old form is dropped before the server restarts with the given replacements, which are
    // none by default.
    Form.reset();
    Server->Start(std::move(replaced));
    Form = std::make_unique<TWork_Frm>();
    logOn(*Form, Server->Port());
    // The log-on's own calls are cleared, so each call list starts with the test's load.
    Server->clearCalls();
}

void TestDayLoad::statementsAreExact() {
    // Leading zeros drop out of the conditions: group 071 becomes '71' and warehouse 0012 becomes
    // '12'.
    const PeriodCode all = parsePeriodCode("15032407110012");
    QCOMPARE(dayStatement(true, all),
             DetailedHead +
                 "'15.03.2024' And '15.03.2024')And(KL.grupa='71')And(KL.podgrupa='1')"
                 "And(B.Skl='12')" +
                 DetailedTail);
    // With every filter digit zero there are no conditions, and the summed form groups by customer
    // group and PoFakt instead of by document.
    const PeriodCode none = parsePeriodCode("01122500000000");
    QCOMPARE(dayStatement(false, none),
             QString("Select Kl.grupa,B.skl,B.St,B.Sm,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as "
                     "ZSt,Sum(B.DKol)As DKol,Sum(B.DSt)As Dst,B.PoFakt From \"F_ZAIAVKI\" A left "
                     "join \"KLIENTY\" KL on (Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  Where (A.Data "
                     "Between '01.12.2025' And '01.12.2025')And(A.Ndoc=B.NDoc)And(B.God=A.Godina)"
                     "And(B.Mes=A.Mesec) group by grupa,skl,st,Sm,PoFakt"));
}

void TestDayLoad::periodCodes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("dateText");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("subgroup");
    QTest::addColumn<QString>("warehouse");
    QTest::newRow("group 007, subgroup 3, warehouse 0012") << "15032400730012"
                                                           << "15.03.2024"
                                                           << "7"
                                                           << "3"
                                                           << "12";
    // Group 000 means no group filter, so the subgroup digit 5 is ignored as well; the row also
    // checks a leap day.
    QTest::newRow("group 000 ignores the subgroup") << "29022400050000"
                                                    << "29.02.2024"
                                                    << ""
                                                    << ""
                                                    << "";
    // Two-digit years fall into 2000–2099: 99 gives 2099 here and 00 gives 2000 in the next row. A
    // subgroup digit of 0 adds no subgroup.
    QTest::newRow("subgroup 0") << "31129912001000"
                                << "31.12.2099"
                                << "120"
                                << ""
                                << "1000";
    QTest::newRow("year 00") << "01010010000001"
                             << "01.01.2000"
                             << "100"
                             << ""
                             << "1";
}

void TestDayLoad::periodCodes() {
    QFETCH(QString, code);
    const PeriodCode parsed = parsePeriodCode(code);
    QTEST(parsed.DateText, "dateText");
    // The parsed date must be the same day as its text.
    QCOMPARE(parsed.Date, QDate::fromString(parsed.DateText, "dd.MM.yyyy"));
    QTEST(parsed.Group, "group");
    QTEST(parsed.Subgroup, "subgroup");
    QTEST(parsed.Warehouse, "warehouse");
}

void TestDayLoad::filters_data() {
    QTest::addColumn<QString>("filters");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QStringList>("amounts");
    QTest::addColumn<QString>("ToSkl");
    // Amounts of the whole demo day merged per material, in the list's order.
    const QStringList wholeDay{"0001=47", "0002=12", "0003=25", "0004=6"};
    QTest::newRow("no filters") << "00000000"
                                << "" << wholeDay << "";
    // Subgroup 1 keeps only the requests of that subgroup, so 0001 falls from 47 to 30.
    QTest::newRow("group 007, subgroup 1")
        << "00710000"
        << "And(KL.grupa='7')And(KL.podgrupa='1')" << QStringList{"0001=30", "0003=25"} << "";
    QTest::newRow("group 007, subgroup 0")
        << "00700000"
        << "And(KL.grupa='7')" << QStringList{"0001=47", "0003=25"} << "";
    QTest::newRow("group 000 with a subgroup digit") << "00020000"
                                                     << "" << wholeDay << "";
    // A warehouse filter also sets the session's ToSkl to that warehouse.
    QTest::newRow("warehouse 0012")
        << "00000012"
        << "And(B.Skl='12')" << QStringList{"0002=12", "0004=6"} << "12";
    QTest::newRow("group 012, subgroup 1, warehouse 0012")
        << "01210012"
        << "And(KL.grupa='12')And(KL.podgrupa='1')And(B.Skl='12')"
        << QStringList{"0002=12", "0004=6"} << "12";
    // These filters match no lines, so the list ends empty and ToSkl is not touched.
    QTest::newRow("group 007, warehouse 0012")
        << "00700012"
        << "And(KL.grupa='7')And(B.Skl='12')" << QStringList{} << "";
}

void TestDayLoad::filters() {
    QFETCH(QString, filters);
    QFETCH(QString, where);
    QFETCH(QStringList, amounts);
    QFETCH(QString, ToSkl);
    // Sentinel value that shows whether the load wrote ToSkl.
    Form->Session.ToSkl = "old";

    Load(Code(filters));

    const QString date = "'" + Day().toString("dd.MM.yyyy") + "'";
    // Exactly one statement goes out, with the date quoted in dd.MM.yyyy on both ends of the
    // range.
    QCOMPARE(Server->Statements(),
             QStringList{DetailedHead + date + " And " + date + ")" + where + DetailedTail});
    QCOMPARE(Amounts(*Form->TempCDS), amounts);
    // Only a load that yields rows writes ToSkl: empty without a warehouse filter, the warehouse
    // otherwise.
    QCOMPARE(Form->Session.ToSkl, amounts.isEmpty() ? QString("old") : ToSkl);
}

void TestDayLoad::mergesRequestsPerMaterial() {
    auto previous = std::make_unique<ClientDataSet>();
    // QPointer turns null once the detail set the form owned is deleted, which shows that the load
    // replaced it.
    QPointer<ClientDataSet> previousDetail = previous.get();
    Form->DTSave_CDS.Own(std::move(previous));
    // Dialog texts go into View.Calls, so their order among the view calls can be checked.
    Dialogs->WhileOpen = [this](const ShownDialog& shown) { View.Calls << shown.Text; };

    Load(Code("00000000"));

    QVERIFY(previousDetail.isNull());
    QCOMPARE(View.Calls, (QStringList{"enableClear", "Липсва мярка СТЕК за код:0004"}));
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 36);
    QCOMPARE(View.Paints, 6); // every result row, also the one of another group
    // ZSchDate takes the loaded day; ToSkl is emptied because the code has no warehouse.
    QCOMPARE(Form->Session.ZSchDate, Day().toString("dd.MM.yyyy"));
    QCOMPARE(Form->Session.ToSkl, QString());

    QCOMPARE(Form->TempCDS->FieldByName("MatNo")->AsString(), QString("0001"));

    const QString year = QString::number(Day().year());
    const QString month = QString::number(Day().month());
    const QList<RowTexts> rows = Rows(*Form->TempCDS);
    // Four materials: the two request lines of 0001 (30 and 17) merge into one row of 47.
    QCOMPARE(rows.size(), 4);
    // ZNom and ZCust keep the first request line of the material (3001/100), although 3002/101
    // also went into it. VidPrice2 is whole stacks/remainder: 47 at the detail's Price2 of 20
    // gives 2/7.
    const RowTexts water{{"MatNo", "0001"},    {"MatDesc", "Вода минерална 1,5 л"},
                         {"Amount", "47"},     {"ProdSum", "0"},
                         {"Value", "0"},       {"Part", ""},
                         {"Smetka", "302"},    {"An1", "1"},
                         {"An2", "0001"},      {"An3", ""},
                         {"An4", ""},          {"An5", ""},
                         {"Mesure", "бр"},     {"MatOrStok", "0"},
                         {"VidPrice2", "2/7"}, {"IsPrice2", "False"},
                         {"ZGod", year},       {"ZMes", month},
                         {"ZNom", "3001"},     {"ZCust", "100"},
                         {"ZSkl", "1"}};
    for (auto it = water.begin(); it != water.end(); ++it)
        QCOMPARE(rows[0].value(it.key()), it.value());
    QCOMPARE(rows[1].value("VidPrice2"), QString("1/2")); // 12 at 10 a stack
    QCOMPARE(rows[1].value("Smetka"), QString("304"));
    QCOMPARE(rows[1].value("MatOrStok"), QString("1"));
    QCOMPARE(rows[1].value("ZSkl"), QString("12"));
    // 25 at 20 a stack gives one stack and five left over.
    QCOMPARE(rows[2].value("VidPrice2"), QString("1/5"));
    QCOMPARE(rows[3].value("VidPrice2"), QString()); // no stack measure

    ClientDataSet* detail = Form->DTSave_CDS.Get();
    // Unlike the merged list, the detail keeps one row per request line and is indexed like the
    // list, so 0001 appears twice.
    QVERIFY(Form->DTSave_CDS.ownsDetail());
    QCOMPARE(detail->IndexFieldNames(), QString("IsPrice2;MatNo;Part"));
    const QList<RowTexts> details = Rows(*detail);
    QStringList summary;
    for (const RowTexts& row : details)
        summary << row.value("MatNo") + "=" + row.value("Amount") + " " + row.value("ZNom") + "/" +
                       row.value("ZCust") + " pack " + row.value("Price2");
    QCOMPARE(summary, (QStringList{"0001=30 3001/100 pack 20", "0001=17 3002/101 pack 20",
                                   "0002=12 3003/200 pack 10", "0003=25 3001/100 pack 20",
                                   "0004=6 3003/200 pack "}));

    // 47+12+25+6 = 90 requested; nothing has been picked yet, so the status shows all 90 as
    // missing.
    QCOMPARE(Form->SumZCap->text(), QString("90"));
    QCOMPARE(Form->ResLb->text(), QString("НЕДОСТИГ: 90"));

    // Three calls per result row; 0005 belongs to group 03 and stops after the first.
    const QStringList perRow{"NoToName", "NoToName", "RemKartArray_FindKey"};
    QStringList expected{"GetNastrX", "GetSQLResultTb", "GetNastrX", "RemoteBorrowTable",
                         "RemoteBorrowTable"};
    // The fourth result row is 0005's, so it contributes a single NoToName.
    expected << perRow << perRow << perRow << "NoToName" << perRow << perRow;
    QCOMPARE(Server->Calls(), expected);
}

void TestDayLoad::summedVariantLeavesRequestFieldsEmpty() {
    // A value of 0 switches to the summed statement, which has no document or customer columns.
    SetNastr(301, 326, "0");
    Load(Code("00700000"));

    QVERIFY(Server->Statements().value(0).startsWith("Select Kl.grupa,B.skl,B.St,B.Sm,"));
    QVERIFY(Server->Statements().value(0).endsWith(
        "And(KL.grupa='7')And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) group by "
        "grupa,skl,st,Sm,PoFakt"));
    // The detail holds one summed row per material as well, so 0001 comes as a single 47.
    QCOMPARE(Amounts(*Form->DTSave_CDS.Get()), (QStringList{"0001=47", "0003=25"}));
    QCOMPARE(Amounts(*Form->TempCDS), (QStringList{"0001=47", "0003=25"}));
    for (ClientDataSet* cds : {Form->DTSave_CDS.Get(), Form->TempCDS})
        for (const RowTexts& row : Rows(*cds))
            for (const char* field : {"ZGod", "ZMes", "ZNom", "ZCust", "ZSkl"})
                QVERIFY2(row.value(field).isEmpty(), field);
}

void TestDayLoad::fixedAccount() {
    // Turns the fixed account on; the next row gives its value.
    SetNastr(303, 71, "1");
    SetNastr(303, 72, "3041");
    Load(Code("00000000"));

    for (ClientDataSet* cds : {Form->DTSave_CDS.Get(), Form->TempCDS})
        for (const RowTexts& row : Rows(*cds)) {
            QCOMPARE(row.value("Smetka"), QString("3041"));
            QCOMPARE(row.value("MatOrStok"), QString("1"));
        }
    // The fourth call is another GetNastrX, where the default run has RemoteBorrowTable.
    QCOMPARE(Server->Calls().mid(0, 4),
             (QStringList{"GetNastrX", "GetSQLResultTb", "GetNastrX", "GetNastrX"}));
}

void TestDayLoad::dayWithoutRequestsChangesNothing() {
    Load(Code("00000000"));
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    ClientDataSet* detail = Form->DTSave_CDS.Get();
    View = {};
    Server->clearCalls();

    // Two days before the request date there are no requests.
    Load(Server->RequestDate.addDays(-2).toString("ddMMyy") + "00000000");

    // Only the settings and the statement are asked for; no borrowing and no look-ups follow.
    QCOMPARE(Server->Calls(), (QStringList{"GetNastrX", "GetSQLResultTb", "GetNastrX"}));
    QVERIFY(Dialogs->Shown.size() == 1); // the first load's missing stack measure
    QVERIFY(View.Calls.isEmpty());
    QCOMPARE(Rows(*Form->TempCDS), before);
    // The detail set is not replaced, and ZSchDate keeps the first day.
    QCOMPARE(Form->DTSave_CDS.Get(), detail);
    QCOMPARE(Form->Session.ZSchDate, Day().toString("dd.MM.yyyy"));
}

void TestDayLoad::dayOfOtherGroupsOnly() {
    Dialogs->WhileOpen = [this](const ShownDialog& shown) { View.Calls << shown.Text; };
    // The demo's request date, customer group 12: request 1003, material of group 03 only.
    Load(Server->RequestDate.toString("ddMMyy") + "01200000");

    // The entry is cleared before the message and focused again after it.
    QCOMPARE(View.Calls,
             (QStringList{"enableClear", "clearEntry",
                          "В този документ липсват артикули от Вашия склад!", "focusEntry"}));
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 36);
    QCOMPARE(Dialogs->Shown[0].Buttons.size(), 1);
    // Unlike a failed statement, the list is active and empty, and the detail set is owned but
    // empty.
    QVERIFY(Form->TempCDS->Active());
    QVERIFY(Form->TempCDS->IsEmpty());
    QVERIFY(Form->DTSave_CDS.ownsDetail());
    QVERIFY(Form->DTSave_CDS.Get()->IsEmpty());
}

void TestDayLoad::reloadAsksBeforeDiscardingMarks_data() {
    QTest::addColumn<bool>("marked");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("reloaded");
    // Answer 1 confirms the clearing and answer 2 keeps the marks; without marks, no question is
    // asked and the day reloads.
    QTest::newRow("nothing marked") << false << 1 << false << true;
    QTest::newRow("marked, cleared") << true << 1 << true << true;
    QTest::newRow("marked, kept") << true << 2 << true << false;
}

void TestDayLoad::reloadAsksBeforeDiscardingMarks() {
    QFETCH(bool, marked);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, reloaded);
    // Through the work form: the code stays in DocNum, and leaving it again reloads the day.
    Form->DocNum->setText(Code("00000000"));
    // The first exit loads the day; DocNum stays editable, so a second exit loads again.
    Form->DocNumExit();
    QVERIFY(!Form->DocNum->isReadOnly());
    ClientDataSet& list = *Form->TempCDS;
    if (marked) {
        // The key follows the list's index order: IsPrice2, MatNo, Part.
        QVERIFY(list.FindKey({false, "0003", ""}));
        list.Edit();
        // A picked amount on one line is what makes the reload ask.
        list.FieldByName("ProdSum")->SetAsFloat(5);
        list.Post();
    }
    const QList<RowTexts> before = Rows(list);
    ClientDataSet* detail = Form->DTSave_CDS.Get();
    // Sentinel that only a reload overwrites.
    Form->Session.ZSchDate = "kept";
    Dialogs->Shown.clear();
    Dialogs->Script(answer);

    Form->DocNumExit();

    const QString question = "Набраните данни ще бъдат изтрити. Сигурни ли сте???";
    QStringList texts = Texts(*Dialogs);
    QCOMPARE(texts.contains(question), asked);
    if (asked) {
        QCOMPARE(texts.first(), question);
        QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 36);
        QCOMPARE(Dialogs->Shown[0].Buttons.size(), 2);
    }
    // A reload replaces the detail set and resets the picked totals to 0; keeping the marks leaves
    // every row as it was.
    QCOMPARE(Form->DTSave_CDS.Get() != detail, reloaded);
    QCOMPARE(Form->Session.ZSchDate != "kept", reloaded);
    if (reloaded)
        QCOMPARE(Form->TempCDS->AggregateByName("TotalMKol")->AsFloat(), 0.0);
    else
        QCOMPARE(Rows(list), before);
}

void TestDayLoad::invalidDateChangesNothing() {
    Form->DocNum->setText(Code("00000000"));
    Form->DocNumExit();
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    Dialogs->Shown.clear();
    Server->clearCalls();

    // 31 February does not exist, so parsing the date fails.
    Form->DocNum->setText("31022400000000");
    // runGuarded turns the escaping error into the critical box checked below.
    runGuarded([this] { Form->DocNumExit(); });

    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Box);
    QCOMPARE(Dialogs->Shown[0].Icon, QMessageBox::Critical);
    QCOMPARE(Dialogs->Shown[0].Text, QString("'31.02.2024' is not a valid date."));
    // The only server call is FindNumDocument; the day load sends nothing.
    QCOMPARE(Server->Calls(), QStringList{"FindNumDocument"});
    QCOMPARE(Rows(*Form->TempCDS), before);
    QCOMPARE(Form->Session.ZSchDate, Day().toString("dd.MM.yyyy"));
}

void TestDayLoad::failedStatementChangesNothing() {
    // GetSQLResultTb is replaced by a reply whose result flag is false.
    Connect({{"GetSQLResultTb",
              [](rpc::Call& call) { call.setBoolean(SQLResultTbResultOrdinal, false); }}});
    Form->Session.ZSchDate = "kept";

    QVERIFY_THROWS_EXCEPTION(PickError, Load(Code("00000000")));

    // The list is never opened and no detail is kept; the session date keeps the sentinel.
    QVERIFY(!Form->TempCDS->Active());
    QVERIFY(Form->DTSave_CDS.IsEmpty());
    QVERIFY(View.Calls.isEmpty());
    QCOMPARE(Form->Session.ZSchDate, QString("kept"));
}

void TestDayLoad::mergeRepaintsTheGridOnce() {
    ClientDataSet detail;
    // Built like a load's detail: the pick-list fields plus Price2, with the same index, so rows
    // come sorted by material.
    definePickList(detail);
    detail.FieldDefs().Add("Price2", FieldType::Integer);
    detail.CreateDataSet();
    detail.SetIndexFieldNames("IsPrice2;MatNo;Part");
    const auto add = [&detail](const QString& material, int amount, const QVariant& price2,
                               const QString& ZNom) {
        detail.Append();
        detail.FieldByName("MatNo")->SetAsString(material);
        detail.FieldByName("Amount")->SetAsInteger(amount);
        detail.FieldByName("IsPrice2")->SetAsBoolean(false);
        detail.FieldByName("Price2")->SetValue(price2);
        detail.FieldByName("ZNom")->SetAsString(ZNom);
        detail.Post();
    };
    // Price2 of 0 or null gives no stack split.
    add("0002", 5, 0, "a");
    add("0001", 30, 20, "b");
    add("0002", 7, QVariant(), "c");
    add("0001", 17, 20, "d");
    add("0003", 40, 20, "e");

    ClientDataSet list;
    definePickList(list);
    list.CreateDataSet();
    preparePickList(list);
    // A line already there, marked complete, is not merged into.
    list.Append();
    list.FieldByName("MatNo")->SetAsString("0001");
    list.FieldByName("Amount")->SetAsInteger(3);
    list.FieldByName("IsPrice2")->SetAsBoolean(true);
    list.Post();
    DataSetModel model(&list, {"MatNo", "Amount"});
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    int posts = 0;
    connect(&list, &ClientDataSet::AfterPost, this, [&posts] { ++posts; });

    // Worked through: 0001 gives 30+17 = 47, shown as 2/7 at 20, with ZNom from its first row "b";
    // 0002 gives 5+7 = 12 with no split; 0003 gives 40 at 20, exactly 2 with no remainder.
    mergeDetailRows(detail, list);

    // Five posts, one per detail row, reach the model only as a single reset, with no inserts and
    // no data changes; the controls are enabled again afterwards.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(inserts.count(), 0);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(posts, 5);
    QVERIFY(!list.ControlsDisabled());
    QStringList merged;
    for (const RowTexts& row : Rows(list))
        merged << row.value("MatNo") + "=" + row.value("Amount") + " " + row.value("VidPrice2") +
                      " " + row.value("ZNom") + " " + row.value("IsPrice2");
    QCOMPARE(merged, (QStringList{"0001=47 2/7 b False", "0002=12  a False", "0003=40 2 e False",
                                  "0001=3   True"}));
}

void TestDayLoad::statusWaitsWhileGridSuspended() {
    Load(Code("00000000"));
    ClientDataSet& list = *Form->TempCDS;
    QCOMPARE(Form->ResLb->text(), QString("НЕДОСТИГ: 90"));

    // While controls are disabled, the status label and the save button must not follow the posts.
    list.DisableControls();
    QVERIFY(list.FindKey({false, "0003", ""}));
    list.Edit();
    // 90 picked on one line equals the 90 requested in total.
    list.FieldByName("ProdSum")->SetAsFloat(90);
    list.Post();
    QCOMPARE(Form->ResLb->text(), QString("НЕДОСТИГ: 90"));
    QVERIFY(!Form->SaveBtn->isEnabled());
    // Enabling the controls brings the picked sum, the status and the save button up to date in
    // one go.
    list.EnableControls();

    QCOMPARE(Form->SumMCap->text(), QString("90"));
    QCOMPARE(Form->ResLb->text(), QString("ПРИКЛЮЧЕНА"));
    QVERIFY(Form->SaveBtn->isEnabled());
}

QTEST_MAIN(TestDayLoad)
#include "tst_dayload.moc"
