// Saving the picked document, the reprint and the test fill against the application server on a
// demo database.
#include "app/TextHelpers.h"
#include "appserver/AppDatabase.h"
#include "dataset/ClientDataSet.h"
#include "picking/FunctionMenu.h"
#include "picking/LongPress.h"
#include "picking/PickGrid.h"
#include "picking/SaveFlow.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "tests/picking/PickServer.h"
#include "tests/support/RecordingWorkView.h"
#include "tests/support/ScriptedDialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

// A row as field name -> text, in the list's order.
using RowTexts = QMap<QString, QString>;
// The same row copy as in the load tests; used to show that a save, or a failed save, leaves the
// list as it was.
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

QStringList Texts(const ScriptedDialogs& dialogs) {
    QStringList texts;
    for (const ShownDialog& shown : dialogs.Shown)
        texts << shown.Text;
    return texts;
}

// A document as ExtractDocument returns it: record number -> lines.
using Document = QMap<int, QStringList>;

} // namespace

class TestSave : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savesRequestByNumber();
    void documentDate_data();
    void documentDate();
    void dayRoadTakesTheLotOfItsMaterial();
    void refusedSaveLeavesEverythingForRetry();
    void secondPressWhileSavingDoesNothing();
    void brokenConnectionIsNeverPostedTwice();
    void brokenConnectionWithoutDocumentSendsAgain();
    void reprint_data();
    void reprint();
    void testFill();
    void otherFunctionsDoNothing_data();
    void otherFunctionsDoNothing();
    void formSavesAndClears();
    void formSavesAfterServerRestart();
    void contextMenuByRightClickAndLongTouch();

private:
    std::unique_ptr<PickServer> Server;
    std::unique_ptr<TWork_Frm> Form;
    std::unique_ptr<ScriptedDialogs> Dialogs;
    RecordingWorkView View;
    SaveState State;
    QStringList Printed; // "date kind arh1 arh2 after N dialogs"
    int Undos = 0;       // undo requests from the function buttons
    ReceivePause PreviousPause;

    void Connect(PickServer::Replaced replaced = {});
    // Loads through the form and gives the entry to the recording view, which the day-document
    // test uses to build the expected document number.
    void Load(const QString& entry) {
        Form->DocNum->setText(entry);
        Form->DocNumExit();
        View.Entry = entry;
    }
    // Every open row of the list marked in full with the lot.
    void MarkAll(const QString& lot) {
        ClientDataSet& list = *Form->TempCDS;
        // Starts over at First after every mark: with the index on IsPrice2;MatNo;Part a marked
        // row moves behind the open ones, so First is the next open row until it is a marked one;
        // request 5001's three lines take three passes.
        for (list.First(); !list.Eof() && !list.FieldByName("IsPrice2")->AsBoolean();
             list.First()) {
            list.Edit();
            list.FieldByName("Part")->SetAsString(lot);
            list.FieldByName("ProdSum")->SetAsFloat(list.FieldByName("Amount")->AsFloat());
            list.FieldByName("IsPrice2")->SetAsBoolean(true);
            list.Post();
        }
    }
    PrintDocument Recorder() {
        // Printing is recorded instead of done; the dialog count at print time shows whether the
        // report came after the message.
        return [this](const QString& PData, int SNOMER, int pArh1, int PArh2) {
            Printed << QString("%1 %2 %3 %4 after %5")
                           .arg(PData)
                           .arg(SNOMER)
                           .arg(pArh1)
                           .arg(PArh2)
                           .arg(Dialogs->Shown.size());
        };
    }
    void Save() {
        // SaveFlow runs on the form's data with the recording view; State is a member, so what one
        // press leaves in it (Running, Unconfirmed) is seen by the next press.
        SaveFlow(*Form->DSSrv, Form->Session, *Form->TempCDS, Form->DTSave_CDS, *Dialogs, View,
                 Recorder(), State)
            .run();
    }
    void Menu() {
        // The function menu with the recorder for printing and a callback that only counts undo
        // requests.
        FunctionMenu(*Form->DSSrv, Form->Session, *Form->TempCDS, *Dialogs, Recorder(), [this] {
            ++Undos;
        }).PopupMenu1Popup();
    }
    Document Extract(int arh1, int arh2);
    int Count(const QString& sql, const QVariantList& values = {});
    void SetNastr750(const std::optional<QString>& value);
};

void TestSave::initTestCase() {
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
    // Eight identical requests, one for each test that saves by number, because a save delivers
    // its request and takes the document number 7 + request.
    for (const char* number : {"5001", "5002", "5003", "5004", "5005", "5006", "5007", "5008"})
        Server->addRequest(number, "100",
                           {{"0001", 10, 0, "302"}, {"0003", 7, 0, "302"}, {"0002", 4, 0, "304"}});
    // A third request of material 0001 on the day of the demo's day requests.
    Server->addRequest("3009", "101", {{"0001", 5, 0, "302"}}, Server->RequestDate.addDays(-1));
}

void TestSave::init() {
    PreviousPause = setReceivePause([](int) {});
    Dialogs = std::make_unique<ScriptedDialogs>();
    View = {};
    // The customer name the view hands to the save; it ends up in field 23 of the header.
    View.Customer = QStringLiteral("Клиент 100");
    // A fresh SaveState so no running flag or unconfirmed number carries over from the previous
    // test.
    State = {};
    Printed.clear();
    Undos = 0;
    Connect();
}

void TestSave::cleanup() {
    Form.reset();
    Dialogs.reset();
    setReceivePause(PreviousPause);
    SetNastr750(QStringLiteral("0"));
}

void TestSave::Connect(PickServer::Replaced replaced) {
    Form.reset();
    Server->Start(std::move(replaced));
    Form = std::make_unique<TWork_Frm>();
    logOn(*Form, Server->Port());
    Server->clearCalls();
}

// Reads a saved document back by its archive numbers and maps each record's No to the lines of its
// Sud text; any failure gives an empty map, which makes the later key comparisons fail.
Document TestSave::Extract(int arh1, int arh2) {
    int UsrId = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    qint64 idx = 0;
    if (!Form->DSSrv->ExtractDocument(0, 0, IssueDocumentKind, arh1, arh2, true, UsrId, stream,
                                      size, idx, true, {}, {}))
        return {};
    std::unique_ptr<ClientDataSet> cds;
    if (!ReceiveCDSStream(stream, size, cds, true, 65536, 3))
        return {};
    Document doc;
    for (cds->First(); !cds->Eof(); cds->Next())
        doc[cds->FieldByName("No")->AsInteger()] = sudLines(cds->FieldByName("Sud")->AsString());
    return doc;
}

int TestSave::Count(const QString& sql, const QVariantList& values) {
    return Server->Value(sql, values).toInt();
}

void TestSave::SetNastr750(const std::optional<QString>& value) {
    // Setting 750 is deleted first, so an empty optional leaves no row at all; cleanup puts it
    // back to 0.
    Server->Exec("DELETE FROM NASTR WHERE VidRab = 750 AND SubRab = 0 AND Nomer = 0 AND "
                 "VidNastr = 1");
    if (value)
        Server->Exec("INSERT INTO NASTR (VidRab, SubRab, Nomer, VidNastr, Val) VALUES "
                     "(750, 0, 0, 1, ?)",
                     {*value});
}

void TestSave::savesRequestByNumber() {
    Load("5001");
    MarkAll("240110");
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    // The load's calls are dropped so only the save's four calls are compared.
    Server->clearCalls();

    Save();

    QCOMPARE(View.Calls, QStringList({"disableButtons", "clearForm"}));
    QCOMPARE(Texts(*Dialogs), QStringList{"Докумета е записан успешно!"});
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 38);
    QCOMPARE(Server->Calls(), QStringList({"NoToName", "NoToName", "GetNastrX", "SOBRA"}));
    QCOMPARE(Printed.size(), 1);
    const QStringList print = Printed[0].split(' ');
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    QCOMPARE(print[0], today);
    QCOMPARE(print[1], "301");
    QCOMPARE(print.mid(4), QStringList({"after", "1"})); // the message came first

    const Document doc = Extract(print[2].toInt(), print[3].toInt());
    // Record 0 is the header and the lines start at 2; the number 75001 is the prefix 7 and the
    // request number.
    QCOMPARE(doc.keys(), QList<int>({0, 2, 3, 4}));
    const QStringList header = doc[0];
    QCOMPARE(header.size(), 25);
    QCOMPARE(header[0], today);
    QCOMPARE(header[1], "75001");
    QCOMPARE(header[2], today);
    QCOMPARE(header[3], "1");
    QVERIFY(!header[4].isEmpty()); // the warehouse's name
    QCOMPARE(header[13], "0");
    // Field 15 of the header is the total quantity: 10 + 7 + 4 = 21.
    QCOMPARE(header[15], "21");
    QCOMPARE(header[21], "5001");
    QCOMPARE(header[22], "100");
    QCOMPARE(header[23], "Клиент 100");
    QCOMPARE(header[24], "МОЛ 100");
    // The lines in the order they were loaded, whatever the list's order.
    QStringList materials;
    for (int no : {2, 3, 4}) {
        const QStringList line = doc[no];
        QCOMPARE(line.size(), 28);
        materials << line[0];
        // Line fields 0 and 8 both hold material.lot, for example 0001.240110.
        QCOMPARE(line[8], line[0]);
        QCOMPARE(line[27], "240110");
        QCOMPARE(line[5], "0");
        QCOMPARE(line[7], "1");
        QCOMPARE(line[20], QString::number(Server->RequestDate.year()));
        QCOMPARE(line[22], "5001");
    }
    // The list is sorted by IsPrice2;MatNo;Part, yet the lines follow the load order 0001, 0003,
    // 0002.
    QCOMPARE(materials, QStringList({"0001.240110", "0003.240110", "0002.240110"}));
    QCOMPARE(doc[2][4], "10");
    // The third line keeps its own amount 4 and account 304.
    QCOMPARE(doc[4][4], "4");
    QCOMPARE(doc[4][6], "304");
    QCOMPARE(doc[4][26], "1");

    // The request is delivered and the number taken.
    QCOMPARE(Count("SELECT SUM(ZKol - DKol) FROM ZAIAVENIKOL WHERE NDoc = '5001'"), 0);
    QVERIFY(Form->DSSrv->FindNumDocument("MPre", "75001", {}, {}));
    // The rows were not touched to build the records.
    QCOMPARE(Rows(*Form->TempCDS), before);
}

void TestSave::documentDate_data() {
    QTest::addColumn<QVariant>("setting"); // null: no such setting
    QTest::addColumn<QString>("date");
    const QString today = QDate::currentDate().toString("dd.MM.yyyy");
    QTest::newRow("missing") << QVariant() << today;
    QTest::newRow("0") << QVariant("0") << today;
    QTest::newRow("not a number") << QVariant("x") << today;
    // Setting 1 gives the period's day, which the test expects as yesterday, and 2 an empty date;
    // a missing row, 0 or text that is no number all give today.
    QTest::newRow("1: the day's date")
        << QVariant("1") << QDate::currentDate().addDays(-1).toString("dd.MM.yyyy");
    QTest::newRow("2: empty") << QVariant("2") << QString();
}

void TestSave::documentDate() {
    QFETCH(QVariant, setting);
    QFETCH(QString, date);
    SetNastr750(setting.isNull() ? std::nullopt : std::optional<QString>(setting.toString()));
    const QDate day = Server->RequestDate.addDays(-1);
    Load(day.toString("ddMMyy") + "00000001");
    MarkAll("240110");

    Save();

    QCOMPARE(Printed.size(), 1);
    const QStringList print = Printed[0].split(' ');
    QCOMPARE(print[0], date);
    const Document doc = Extract(print[2].toInt(), print[3].toInt());
    QCOMPARE(doc[0][0], date);
    QCOMPARE(doc[0][2], date);
    // The number of a day's document is the prefix and the period code.
    QCOMPARE(doc[0][1], "7" + View.Entry);
    // The day document is removed again so the next data row can save the same period code.
    Server->Exec("DELETE FROM MPRE WHERE DocNo = ?", {"7" + View.Entry});
}

void TestSave::dayRoadTakesTheLotOfItsMaterial() {
    const QDate day = Server->RequestDate.addDays(-1);
    Load(day.toString("ddMMyy") + "00000001");
    // The day load keeps four detail rows behind the list: the lines of requests 3001, 3002 and
    // 3009.
    QCOMPARE(Form->DTSave_CDS.Get()->RecordCount(), 4);
    MarkAll("240220");
    ClientDataSet* detail = Form->DTSave_CDS.Get();
    const QList<RowTexts> detailBefore = Rows(*detail);

    Save();

    QCOMPARE(Texts(*Dialogs), QStringList{"Докумета е записан успешно!"});
    const QStringList print = Printed.value(0).split(' ');
    const Document doc = Extract(print[2].toInt(), print[3].toInt());
    QCOMPARE(doc.keys(), QList<int>({0, 2, 3, 4, 5}));
    QStringList lines;
    for (int no : {2, 3, 4, 5})
        lines << doc[no][0] + "=" + doc[no][4] + " " + doc[no][22] + " " + doc[no][27];
    // Every detail row with its own quantity and the lot of its material.
    QCOMPARE(lines, QStringList({"0001.240220=30 3001 240220", "0003.240220=25 3001 240220",
                                 "0001.240220=17 3002 240220", "0001.240220=5 3009 240220"}));
    // Header field 15 sums the detail rows' own quantities: 30 + 25 + 17 + 5 = 77.
    QCOMPARE(doc[0][15], "77");
    QCOMPARE(doc[0][5], "1"); // the day's warehouse
    // The save changes neither the detail rows nor their index.
    QCOMPARE(Rows(*detail), detailBefore);
    QCOMPARE(detail->IndexFieldNames(), QString("IsPrice2;MatNo;Part"));
    Server->Exec("DELETE FROM MPRE WHERE DocNo = ?", {"7" + View.Entry});
}

void TestSave::refusedSaveLeavesEverythingForRetry() {
    std::atomic<int> calls = 0;
    // The first SOBRA call answers false in ordinal 15, which the flow treats as a refused save;
    // later calls go to the real handler.
    Connect({{"SOBRA", [this, &calls](rpc::Call& call) {
                  if (++calls == 1)
                      call.setBoolean(15, false);
                  else
                      Server->callReal("SOBRA", call);
              }}});
    Load("5002");
    MarkAll("240110");
    const QList<RowTexts> before = Rows(*Form->TempCDS);

    Save();

    QCOMPARE(Texts(*Dialogs), QStringList{"Възникна грешка при запис"});
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 36);
    // A refusal enables the buttons again, prints nothing and leaves the list, its index and the
    // empty detail holder as they were, so the same press can simply be repeated.
    QCOMPARE(View.Calls, QStringList({"disableButtons", "enableButtons"}));
    QVERIFY(Printed.isEmpty());
    QCOMPARE(Rows(*Form->TempCDS), before);
    QCOMPARE(Form->TempCDS->IndexFieldNames(), QString("IsPrice2;MatNo;Part"));
    QVERIFY(Form->DTSave_CDS.IsEmpty());

    Save();

    // The retry made the second SOBRA call, and that one saved the same request.
    QCOMPARE(calls.load(), 2);
    QCOMPARE(Texts(*Dialogs).last(), "Докумета е записан успешно!");
    const QStringList print = Printed.value(0).split(' ');
    const Document doc = Extract(print[2].toInt(), print[3].toInt());
    QCOMPARE(doc.keys(), QList<int>({0, 2, 3, 4}));
    QCOMPARE(doc[2][0], "0001.240110");
    QCOMPARE(doc[2][27], "240110");
}

void TestSave::secondPressWhileSavingDoesNothing() {
    std::atomic<int> calls = 0;
    Connect({{"SOBRA", [&calls](rpc::Call& call) {
                  ++calls;
                  call.setBoolean(15, false);
              }}});
    Load("5003");
    MarkAll("240110");
    // While the error dialog of the first press is open a second press runs; it returns without
    // calling SOBRA, so the count stays at one.
    Dialogs->WhileOpen = [this](const ShownDialog&) { Save(); };

    Save();

    QCOMPARE(calls.load(), 1);
    QCOMPARE(Texts(*Dialogs), QStringList{"Възникна грешка при запис"});
    QVERIFY(!State.Running);
}

// The document arrives, then the connection breaks before the answer: the next press finds it.
void TestSave::brokenConnectionIsNeverPostedTwice() {
    std::atomic<int> calls = 0;
    // The real save runs, then the answer is held for 800 ms while the client waits only 300, so
    // the document exists but the client gets a RemoteError.
    Connect({{"SOBRA", [this, &calls](rpc::Call& call) {
                  ++calls;
                  Server->callReal("SOBRA", call);
                  QThread::msleep(800);
              }}});
    Load("5004");
    MarkAll("240110");
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    // The connection is opened again with a 300 ms call timeout.
    Form->SQLCn.close();
    Form->SQLCn.setCallTimeoutMs(300);
    logOn(*Form, Server->Port());

    QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, Save());

    QCOMPARE(Texts(*Dialogs), QStringList{"Възникна грешка при запис"});
    QCOMPARE(View.Calls, QStringList({"disableButtons", "enableButtons"}));
    QCOMPARE(Rows(*Form->TempCDS), before);
    // The number that was sent without an answer is kept as unconfirmed.
    QCOMPARE(State.Unconfirmed, std::optional<QString>("75004"));

    Form->SQLCn.setCallTimeoutMs(300000);
    logOn(*Form, Server->Port());
    Server->clearCalls();
    // With the normal timeout the next press looks the unconfirmed number up, finds the document
    // and only prints and clears: no second SOBRA and one DOCS row.
    Save();

    QCOMPARE(calls.load(), 1);
    QCOMPARE(Server->Calls(), QStringList({"FindNumDocument", "NoToName"}));
    QCOMPARE(Texts(*Dialogs).last(), "Докумета е записан успешно!");
    QCOMPARE(View.Calls.last(), "clearForm");
    QCOMPARE(Printed.size(), 1);
    const QStringList print = Printed[0].split(' ');
    QCOMPARE(print[0], QDate::currentDate().toString("dd.MM.yyyy"));
    QCOMPARE(Extract(print[2].toInt(), print[3].toInt())[0].value(1), "75004");
    QCOMPARE(Count("SELECT COUNT(*) FROM DOCS WHERE DocNo = '75004'"), 1);
    QVERIFY(!State.Unconfirmed);
}

// The connection breaks before the document arrives: the next press sends it.
void TestSave::brokenConnectionWithoutDocumentSendsAgain() {
    std::atomic<int> calls = 0;
    Connect({{"SOBRA", [this, &calls](rpc::Call& call) {
                  // The first call throws a socket error before the real save, so no document
                  // exists yet.
                  if (++calls == 1)
                      throw rpc::MethodError("EIdSocketError", "Socket Error # 10054");
                  Server->callReal("SOBRA", call);
              }}});
    Load("5005");
    MarkAll("240110");

    QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, Save());
    Server->clearCalls();
    // The next press finds no document under the unconfirmed number and goes on with the full
    // save.
    Save();

    QCOMPARE(Server->Calls(),
             QStringList({"FindNumDocument", "NoToName", "NoToName", "GetNastrX", "SOBRA"}));
    QCOMPARE(Texts(*Dialogs).last(), "Докумета е записан успешно!");
    QCOMPARE(Count("SELECT COUNT(*) FROM DOCS WHERE DocNo = '75005'"), 1);
}

void TestSave::reprint_data() {
    QTest::addColumn<QString>("values"); // what "Mpre" answers; empty: not found
    QTest::addColumn<QStringList>("printed");
    QTest::addColumn<QStringList>("messages");
    const QChar nul(0);
    // NoToName's answer: the five Mpre fields joined by NUL characters with a trailing NUL; the
    // second case has letters in ArhNo1 and an empty ArhNo2.
    const QString found = QStringList{"2026", "3", "41", "7", "05.03.2026"}.join(nul) + nul;
    const QString letters = QStringList{"2026", "3", "4a", "", "05.03.2026"}.join(nul) + nul;
    QTest::newRow("found") << found << QStringList{"05.03.2026 301 41 7 after 2"}
                           << QStringList{"Посочете номер документ:"};
    // Archive numbers that are not numeric are printed as 0 and 0.
    QTest::newRow("archive numbers not numeric")
        << letters << QStringList{"05.03.2026 301 0 0 after 2"}
        << QStringList{"Посочете номер документ:"};
    QTest::newRow("not found") << QString() << QStringList()
                               << QStringList{"Посочете номер документ:",
                                              "Документа не е намерен!"};
}

void TestSave::reprint() {
    QFETCH(QString, values);
    QFETCH(QStringList, printed);
    QFETCH(QStringList, messages);
    QStringList asked;
    // Records what NoToName is asked and answers with the data row's text; an empty text reports
    // not found.
    Connect({{"NoToName", [&](rpc::Call& call) {
                  asked << call.text(0) + "/" + call.text(1) + "/" + call.text(2) + "/" +
                               call.text(3);
                  call.setText(4, values);
                  call.setBoolean(5, !values.isEmpty());
              }}});
    // Function button 100 is chosen, then 7123 is typed into the input box.
    Dialogs->Script(100);
    Dialogs->Script("7123");

    Menu();

    // The reprint looks Mpre up by the typed number, asking for year, month, both archive numbers
    // and the date.
    QCOMPARE(asked, QStringList{"@DbSys/Mpre/Year,Month,ArhNo1,ArhNo2,Data/7123"});
    QCOMPARE(Printed, printed);
    // The function buttons, then the input box.
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Btn);
    QCOMPARE(Dialogs->Shown[1].Caption, "Оптечатване на документ");
    QCOMPARE(Dialogs->Shown[1].Default, QString());
    QCOMPARE(Texts(*Dialogs).mid(1), messages);
    if (messages.size() > 1)
        QCOMPARE(Dialogs->Shown[2].Font.pointSize(), 38);
}

void TestSave::testFill() {
    Load("5006");
    Server->clearCalls();
    ClientDataSet& list = *Form->TempCDS;
    // One row complete with a lot of its own, three open: 0001 split into two lots first.
    QVERIFY(list.FindKey({false, "0001", ""}));
    list.Edit();
    list.FieldByName("Amount")->SetAsFloat(6);
    list.FieldByName("ProdSum")->SetAsFloat(6);
    list.FieldByName("Part")->SetAsString("240110");
    list.FieldByName("IsPrice2")->SetAsBoolean(true);
    list.Post();
    list.Append();
    list.FieldByName("MatNo")->SetAsString("0001");
    list.FieldByName("Amount")->SetAsFloat(4);
    list.FieldByName("ProdSum")->SetAsFloat(0);
    list.FieldByName("IsPrice2")->SetAsBoolean(false);
    list.Post();
    // The test fill, button 200, acts only in test mode.
    Form->Session.TestMode = true;
    Dialogs->Script(200);

    Menu();

    QStringList rows;
    for (const RowTexts& row : Rows(list))
        rows << row["MatNo"] + " " + row["Part"] + " " + row["Amount"] + "/" + row["ProdSum"] +
                    " " + row["IsPrice2"];
    // Each open row gets lot 123456 and a ProdSum equal to its Amount, the complete row keeps its
    // own lot, and nothing is asked of the server.
    QCOMPARE(rows, QStringList({"0001 123456 4/4 True", "0001 240110 6/6 True",
                                "0002 123456 4/4 True", "0003 123456 7/7 True"}));
    QCOMPARE(Form->ResLb->text(), "ПРИКЛЮЧЕНА");
    QVERIFY(Form->SaveBtn->isEnabled());
    QVERIFY(Server->Calls().isEmpty());
}

void TestSave::otherFunctionsDoNothing_data() {
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("testMode");
    // Button 200 without test mode, an unused button and a closed menu all end after the one
    // button dialog with list, server, printer and undo count untouched.
    QTest::newRow("test fill, test mode off") << 200 << false;
    QTest::newRow("400") << 400 << true;
    QTest::newRow("closed") << 0 << true;
}

void TestSave::otherFunctionsDoNothing() {
    QFETCH(int, tag);
    QFETCH(bool, testMode);
    Load("5006");
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    Form->Session.TestMode = testMode;
    Server->clearCalls();
    Dialogs->Script(tag);

    Menu();

    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Rows(*Form->TempCDS), before);
    QVERIFY(Server->Calls().isEmpty());
    QVERIFY(Printed.isEmpty());
    QCOMPARE(Undos, 0);
}

// Through the real form: the buttons, the cleared screen, the report after the message.
void TestSave::formSavesAndClears() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->DocNum->setText("5007");
    Form->DocNumExit();
    Form->Session.TestMode = true; // the report goes to the preview
    // The test fill marks every row, which enables Save.
    Dialogs->Script(200);
    Form->PopupMenu1Popup();
    QVERIFY(Form->SaveBtn->isEnabled());

    QTest::mouseClick(Form->SaveBtn, Qt::LeftButton);

    // The button dialog, the success message and the report preview, in that order.
    QCOMPARE(Dialogs->Shown.size(), 3);
    QCOMPARE(Dialogs->Shown[1].Text, "Докумета е записан успешно!");
    QCOMPARE(Dialogs->Shown[2].Kind, ShownDialog::Preview);
    QVERIFY(Form->TempCDS->IsEmpty());
    QVERIFY(Form->DocNum->text().isEmpty());
    QVERIFY(!Form->DocNum->isReadOnly());
    QVERIFY(!Form->SaveBtn->isEnabled());
    QVERIFY(!Form->ClearBtn->isEnabled());
    QVERIFY(Form->CustName->text().isEmpty());
    // A press on the emptied list does nothing.
    Server->clearCalls();
    // A press on the emptied list makes no server call.
    Form->SaveBtnClick();
    QVERIFY(Server->Calls().isEmpty());
}

// The server restarts under a loaded list: the press that meets the broken connection keeps the
// list and says so; the next one logs on again and saves.
void TestSave::formSavesAfterServerRestart() {
    // Printing does nothing in this test.
    Form->PrintIskane = [](const QString&, int, int, int) {};
    Form->DocNum->setText("5008");
    Form->DocNumExit();
    MarkAll("240110");
    const QList<RowTexts> before = Rows(*Form->TempCDS);
    // The server restarts under the loaded form and its port is written into the connection
    // parameters.
    Server->Start();
    Form->SQLCn.setParam("Port", QString::number(Server->Port()));

    // The press shows the save error and throws RemoteError, keeping the list and both buttons as
    // they were.
    QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, Form->SaveBtnClick());

    QCOMPARE(Texts(*Dialogs), QStringList{"Възникна грешка при запис"});
    QCOMPARE(Rows(*Form->TempCDS), before);
    QVERIFY(Form->SaveBtn->isEnabled());
    QVERIFY(Form->ClearBtn->isEnabled());

    // The next press logs on again and saves request 5008 as document 75008.
    Form->SaveBtnClick();

    QCOMPARE(Texts(*Dialogs).last(), "Докумета е записан успешно!");
    QVERIFY(Form->TempCDS->IsEmpty());
    QCOMPARE(Count("SELECT COUNT(*) FROM DOCS WHERE DocNo = '75008'"), 1);
}

void TestSave::contextMenuByRightClickAndLongTouch() {
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    QWidget* grid = Form->DbGrd->viewport();

    QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(20, 20),
                            grid->mapToGlobal(QPoint(20, 20)));
    // A right click on the grid opens the function buttons.
    QApplication::sendEvent(grid, &right);
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Btn);

    // A short touch is no menu; one held in place is.
    QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(20, 20));
    // Released after 100 ms and then left for longer than HoldMs: no menu appears.
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(20, 20), 100);
    QTest::qWait(LongPress::HoldMs + 200);
    QCOMPARE(Dialogs->Shown.size(), 1);
    QTest::mousePress(grid, Qt::LeftButton, {}, QPoint(20, 20));
    // A press still held shows the menu once HoldMs has passed, so QTRY_COMPARE waits for it.
    QTRY_COMPARE(Dialogs->Shown.size(), 2);
    QTest::mouseRelease(grid, Qt::LeftButton, {}, QPoint(20, 20));
}

QTEST_MAIN(TestSave)
#include "tst_save.moc"
