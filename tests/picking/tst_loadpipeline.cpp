// The loads' line look-ups go out together: through a network that delays every byte the loads
// give the same pick list, the same messages and the same calls as over loopback, each
// look-up asked once; a look-up that fails (the connection lost while look-ups are on their
// way, or the server's error) fails the load at its line and leaves the entry editable.
#include "app/TextHelpers.h"
#include "bench/DelayRelay.h"
#include "dataset/ClientDataSet.h"
#include "picking/Work_Un.h"
#include "rpc/Client.h"
#include "tests/picking/PickServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QLineEdit>
#include <QtTest>

#include <atomic>

namespace {

const QString Missing = QStringLiteral("Липсва мярка СТЕК за код:");

QStringList Rows(ClientDataSet* cds) {
    QStringList rows;
    if (!cds)
        return rows;
    for (cds->First(); !cds->Eof(); cds->Next()) {
        QStringList row;
        for (int i = 0; i < cds->FieldCount(); ++i)
            row << cds->Fields(i)->FieldName() + "=" + cds->Fields(i)->AsString();
        rows << row.join(", ");
    }
    return rows;
}

// What a load leaves behind and what it asked for.
struct Outcome {
    QStringList PickList;
    QStringList Detail; // the day load's request lines
    QStringList Messages;
    QStringList Calls;   // sorted
    QStringList LookUps; // in the order asked
};

} // namespace

class TestLoadPipeline : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void sameLoadThroughDelayingNetwork_data();
    void sameLoadThroughDelayingNetwork();
    void failedLookUpStopsTheLoadAtItsLine_data();
    void failedLookUpStopsTheLoadAtItsLine();

private:
    Outcome Load(quint16 port, const QString& entry);

    std::unique_ptr<PickServer> Server;
    QDate Day;
};

void TestLoadPipeline::initTestCase() {
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
    Server->Exec("INSERT INTO MRKA (Id, Text_Text, TextS_Text) VALUES (5, 'пакет', 'пкт')");
    Server->Exec("INSERT INTO MRKA_METRO (FirstMr, StekMr, K) VALUES (1, 5, 3)");
    Server->Exec("INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr) "
                 "VALUES ('0101', 'Пакет К три', 'Пакет К три', 1, 5, '01')");
    // 0001 twice, 0001 and 0003 of one measure and coefficient, 0101 without a stack, 9999
    // unknown, 0005 of a group the storekeeper does not pick.
    const QList<FixtureLine> lines{{"0001", 47, 0, "3041"}, {"0001", 40, 0, "602"},
                                   {"0003", 15, 0, "302"},  {"0101", 12, 0, "303"},
                                   {"9999", 5, 0, "302"},   {"0005", 8, 0, "302"}};
    Server->addRequest("5001", "100", lines);
    Day = Server->RequestDate.addDays(-40);
    Server->addRequest("5002", "100", lines, Day);
    Server->addRequest("5003", "101", lines.mid(2), Day);
    Server->Start();
}

void TestLoadPipeline::cleanup() {
    Server->Start(); // without replaced methods
}

Outcome TestLoadPipeline::Load(quint16 port, const QString& entry) {
    ScriptedDialogs dialogs;
    TWork_Frm form;
    logOn(form, port);
    Server->clearCalls();
    Outcome outcome;
    // Where the load stands when a message shows: the rows built so far.
    dialogs.WhileOpen = [&](const ShownDialog& shown) {
        ClientDataSet* detail = form.DTSave_CDS.Get();
        outcome.Messages << QStringLiteral("%1 @%2")
                                .arg(shown.Text)
                                .arg((detail ? detail : form.TempCDS)->RecordCount());
    };
    form.DocNum->setText(entry);
    form.DocNumExit();
    outcome.PickList = Rows(form.TempCDS);
    outcome.Detail = Rows(form.DTSave_CDS.Get());
    outcome.Calls = Server->Calls();
    outcome.Calls.sort();
    outcome.LookUps = Server->LookUps();
    return outcome;
}

void TestLoadPipeline::sameLoadThroughDelayingNetwork_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("messages");
    // A message shows while its line is built: after the rows of the lines before it.
    QTest::newRow("request") << "5001" << 5
                             << QStringList{Missing + "0101 @3", Missing + "9999 @4"};
    // The day merges per material: 0001, 0003, 0101, 9999; two requests of those lines.
    QTest::newRow("day") << Day.toString("ddMMyy") + "00000000" << 4
                         << QStringList{Missing + "0101 @3", Missing + "9999 @4",
                                        Missing + "0101 @6", Missing + "9999 @7"};
}

void TestLoadPipeline::sameLoadThroughDelayingNetwork() {
    QFETCH(QString, entry);
    QFETCH(int, rows);
    QFETCH(QStringList, messages);
    const Outcome direct = Load(Server->Port(), entry);
    DelayRelay relay(Server->Port(), std::chrono::microseconds(1500));
    const Outcome delayed = Load(relay.port(), entry);

    QCOMPARE(direct.PickList.size(), rows);
    QCOMPARE(delayed.PickList, direct.PickList);
    QCOMPARE(delayed.Detail, direct.Detail);
    QCOMPARE(direct.Messages, messages);
    QCOMPARE(delayed.Messages, direct.Messages);
    QCOMPARE(delayed.Calls, direct.Calls);
    // Each look-up once, whatever the number of lines that share it.
    QStringList asked = direct.LookUps;
    asked.sort();
    const QStringList once{"MAT 0001", "MAT 0003", "MAT 0005", "MAT 0101",
                           "MAT 9999", "MRKA 1",   "card 1/2", "card 1/5"};
    QCOMPARE(asked, once);
    QStringList delayedAsked = delayed.LookUps;
    delayedAsked.sort();
    QCOMPARE(delayedAsked, once);
}

void TestLoadPipeline::failedLookUpStopsTheLoadAtItsLine_data() {
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("rows");
    // The network goes at the first material look-up: no answer comes back.
    QTest::newRow("connection lost") << true << "Socket error (10060): " << 0;
    // The server fails the material of the fourth line: the three lines before it are built.
    QTest::newRow("server error") << false << "Lock conflict on 0101" << 3;
}

void TestLoadPipeline::failedLookUpStopsTheLoadAtItsLine() {
    QFETCH(bool, cut);
    QFETCH(QString, error);
    QFETCH(int, rows);
    std::atomic<DelayRelay*> network{nullptr};
    Server->Start({{"NoToName", [this, cut, &network](rpc::Call& call) {
                        if (call.text(1) == u"MAT") {
                            if (DelayRelay* relay = cut ? network.exchange(nullptr) : nullptr)
                                relay->cutConnections();
                            if (!cut && call.text(3) == u"0101")
                                throw rpc::MethodError("EDatabaseError", "Lock conflict on 0101");
                        }
                        Server->callReal("NoToName", call);
                    }}});
    DelayRelay relay(Server->Port(), std::chrono::microseconds(2000));
    ScriptedDialogs dialogs;
    TWork_Frm form;
    logOn(form, relay.port());
    network = &relay;
    form.DocNum->setText("5001");
    QString message;
    try {
        form.DocNumExit();
    } catch (const rpc::RemoteError& e) {
        message = e.message();
    }
    QVERIFY2(message.startsWith(error), qPrintable(message));
    QCOMPARE(network.load(), cut ? nullptr : &relay);
    QCOMPARE(form.TempCDS->RecordCount(), rows);
    QVERIFY(!form.DocNum->isReadOnly());
    QCOMPARE(form.DocNum->text(), QStringLiteral("5001"));
}

QTEST_MAIN(TestLoadPipeline)
#include "tst_loadpipeline.moc"
