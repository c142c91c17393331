// The load by number without the work form: the flow, a recording view, the demo server.
#include "app/TextHelpers.h"
#include "dataset/DataSetError.h"
#include "picking/RequestLoadFlow.h"
#include "server/DatasetTransfer.h"
#include "tests/picking/PickServer.h"
#include "tests/support/RecordingWorkView.h"
#include "tests/support/ScriptedDialogs.h"

#include <QBuffer>
#include <QPointer>
#include <QtTest>

namespace {

// The texts of the shown dialogs in the order they appeared.
QStringList texts(const ScriptedDialogs& dialogs) {
    QStringList shown;
    for (const ShownDialog& dialog : dialogs.Shown)
        shown << dialog.Text;
    return shown;
}

// "material=amount" per row, in the list's order.
QStringList amounts(ClientDataSet& cds) {
    QStringList rows;
    // An inactive list gives no rows instead of reading its fields.
    if (!cds.Active())
        return rows;
    for (cds.First(); !cds.Eof(); cds.Next())
        rows << cds.FieldByName("MatNo")->AsString() + "=" + cds.FieldByName("Amount")->AsString();
    return rows;
}

// ExtractDocument answering with the given stream.
rpc::Handler extractAnswering(const QByteArray& stream, qint64 announced) {
    // The same ordinals as ExtractDocument's stream (7), announced size (8) and result (13); the
    // result is always true, so only the stream's bytes and size decide the outcome.
    return [=](rpc::Call& call) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(stream);
        buffer->open(QIODevice::ReadOnly);
        call.setStream(7, std::move(buffer));
        call.setInt64(8, announced);
        call.setBoolean(13, true);
    };
}

} // namespace

class TestRequestLoadFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadsRequest();
    void refusals_data();
    void refusals();
    void emptyOrLockedEntryAsksNothing();
    void periodCodeGoesToDayLoad();
    void extractRefusedLeavesEntryOpen();
    void brokenStreamUnlocksEntry_data();
    void brokenStreamUnlocksEntry();

private:
    std::unique_ptr<PickServer> Server;
    // Holds the server proxy, the session, the list and the detail that the flow works on, without
    // any form.
    std::unique_ptr<WorkData> Work;
    std::unique_ptr<ScriptedDialogs> Dialogs;
    // Stands in for the form: it supplies the entry text, records every view call in Calls and
    // keeps Locked and Paints.
    RecordingWorkView View;
    ReceivePause PreviousPause;

    // Drops the old work data before restarting the server with the given handlers, logs on again
    // and clears the logon's calls.
    void connect(PickServer::Replaced replaced = {}) {
        Work.reset();
        Server->Start(std::move(replaced));
        Work = std::make_unique<WorkData>();
        logOn(*Work, Server->Port());
        Server->clearCalls();
    }
    // Each load builds a fresh flow over the same work data and runs it once; the view's Entry is
    // the typed text.
    void load(const QString& entry) {
        View.Entry = entry;
        RequestLoadFlow(*Work->DSSrv, Work->Session, Work->TempCDS, Work->DTSave_CDS, *Dialogs,
                        View)
            .run();
    }
};

void TestRequestLoadFlow::initTestCase() {
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
    Server->addRequest("2002", "101", {{"0001", 10, 10, "302"}});
    Server->Exec("INSERT INTO MPRE (DocNo, \"YEAR\", \"MONTH\") VALUES ('71004', 2026, 1)");
}

void TestRequestLoadFlow::init() {
    PreviousPause = setReceivePause([](int) {});
    Dialogs = std::make_unique<ScriptedDialogs>();
    // A fresh view per test, so Calls and Locked start empty.
    View = {};
    connect();
}

void TestRequestLoadFlow::cleanup() {
    Work.reset();
    Dialogs.reset();
    setReceivePause(PreviousPause);
}

void TestRequestLoadFlow::loadsRequest() {
    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> oldDetail = detail.get();
    Work->DTSave_CDS.Own(std::move(detail));

    load("1001");

    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(texts(*Dialogs).join(" | ")));
    QVERIFY(oldDetail.isNull());
    QVERIFY(Work->DTSave_CDS.IsEmpty());
    QCOMPARE(amounts(Work->TempCDS), (QStringList{"0001=47", "0003=15"}));
    QCOMPARE(Work->TempCDS.FieldByName("ZNom")->AsString(), QStringLiteral("1001"));
    // A successful load locks the entry, enables Clear and shows the customer, in that order.
    QCOMPARE(View.Calls, (QStringList{"lockEntry", "enableClear", "setCustomerName"}));
    QVERIFY(View.Locked);
    QCOMPARE(View.Customer, QStringLiteral("Магазин Изток"));
    QVERIFY(View.Paints >= 2);
    const SessionState& s = Work->Session;
    QCOMPARE(s.CustNum, QStringLiteral("100"));
    QCOMPARE(s.CustMol, QStringLiteral("Петър Петров"));
    QCOMPARE(s.ToSkl, QStringLiteral("1"));
    QCOMPARE(s.ZSchDate, Server->RequestDate.toString("dd.MM.yyyy"));
    QCOMPARE(s.God, Server->RequestDate.year());
    QCOMPARE(s.Mes, Server->RequestDate.month());
    QCOMPARE(Work->TempCDS.IndexFieldNames(), QStringLiteral("IsPrice2;MatNo;Part"));
    // Only the first five calls are checked; the material and measure lookups after them depend on
    // the request's lines.
    QCOMPARE(Server->Calls().mid(0, 5),
             (QStringList{"FindNumDocument", "NoToName", "GetSQLResultFields", "ExtractDocument",
                          "RemoteBorrowTable"}));
}

void TestRequestLoadFlow::refusals_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("groups");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("viewCalls");
    QTest::addColumn<bool>("detailKept");
    // Each row names the view calls its refusal makes: only 'unknown number' disables the buttons,
    // only 'picked before' selects the entry and keeps the detail, and 'no groups' makes no view
    // call.
    const QString own = "'01','02'";
    QTest::newRow("picked before") << "1004" << own << "Съществува такъв документ!" << 30
                                   << QStringList{"selectEntry"} << true;
    QTest::newRow("no groups") << "1001"
                               << "  "
                               << "Не е попълнен филтър по групи за текущия потребител !!!" << 36
                               << QStringList{} << false;
    QTest::newRow("unknown number")
        << "999" << own << "Не е намерена заявка с този номер?" << 37
        << QStringList{"disableButtons", "clearEntry", "focusEntry"} << false;
    QTest::newRow("other groups only")
        << "1003" << own << "В този документ липсват артикули от Вашия склад!" << 36
        << QStringList{"clearEntry", "focusEntry"} << false;
    QTest::newRow("fulfilled") << "2002" << own << "Тази заявка вече е изпълнена !!!" << 36
                               << QStringList{"focusEntry"} << false;
}

void TestRequestLoadFlow::refusals() {
    QFETCH(QString, entry);
    QFETCH(QString, groups);
    QFETCH(QString, message);
    QFETCH(int, size);
    QFETCH(QStringList, viewCalls);
    QFETCH(bool, detailKept);
    Work->Session.GrSQLFilt = groups;
    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> oldDetail = detail.get();
    Work->DTSave_CDS.Own(std::move(detail));

    load(entry);

    QCOMPARE(texts(*Dialogs), QStringList{message});
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), size);
    QCOMPARE(View.Calls, viewCalls);
    QVERIFY(!View.Locked);
    QVERIFY(!Work->TempCDS.Active());
    QCOMPARE(oldDetail.isNull(), !detailKept);
}

void TestRequestLoadFlow::emptyOrLockedEntryAsksNothing() {
    load("");
    // A locked entry, like an empty one, makes the flow return before any server or view call.
    View.Locked = true;
    load("1001");
    QVERIFY(Server->Calls().isEmpty());
    QVERIFY(Dialogs->Shown.isEmpty());
    QVERIFY(View.Calls.isEmpty());
}

void TestRequestLoadFlow::periodCodeGoesToDayLoad() {
    // The day before the request date holds the demo's day requests, so the day load activates the
    // list and enables Clear while the entry stays unlocked.
    load(Server->RequestDate.addDays(-1).toString("ddMMyy") + "00000000");
    QCOMPARE(Server->Calls().mid(0, 4),
             (QStringList{"FindNumDocument", "GetNastrX", "GetSQLResultTb", "GetNastrX"}));
    QVERIFY(Work->TempCDS.Active());
    QVERIFY(View.Calls.contains("enableClear"));
    QVERIFY(!View.Locked);
}

void TestRequestLoadFlow::extractRefusedLeavesEntryOpen() {
    // With result false the flow shows the message without ever locking the entry.
    connect({{"ExtractDocument", [](rpc::Call& call) { call.setBoolean(13, false); }}});
    load("1001");
    QCOMPARE(texts(*Dialogs), QStringList{"Error extracting document"});
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Message);
    QVERIFY(View.Calls.isEmpty());
    QVERIFY(!Work->TempCDS.Active());
}

void TestRequestLoadFlow::brokenStreamUnlocksEntry_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<bool>("throws");
    // Ten bytes announced as 5000 fail with a message, while bytes that are no packet throw
    // DataSetError with no message; both cases lock the entry and then unlock it.
    QTest::newRow("shorter than announced") << QByteArray("0123456789") << qint64(5000) << false;
    QTest::newRow("not a dataset") << QByteArray("not a dataset packet") << qint64(20) << true;
}

void TestRequestLoadFlow::brokenStreamUnlocksEntry() {
    QFETCH(QByteArray, stream);
    QFETCH(qint64, announced);
    QFETCH(bool, throws);
    connect({{"ExtractDocument", extractAnswering(stream, announced)}});
    if (throws) {
        QVERIFY_THROWS_EXCEPTION(DataSetError, load("1001"));
        QVERIFY(Dialogs->Shown.isEmpty());
    } else {
        load("1001");
        QCOMPARE(texts(*Dialogs), QStringList{"Error receiveing CDS Stream"});
    }
    QCOMPARE(View.Calls, (QStringList{"lockEntry", "unlockEntry"}));
    QVERIFY(!View.Locked);
    QVERIFY(!Work->TempCDS.Active());
}

QTEST_MAIN(TestRequestLoadFlow)
#include "tst_requestloadflow.moc"
