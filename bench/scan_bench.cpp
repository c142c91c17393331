// Scanning speed. Direct marking on a pick list of 1,000 lines, the marking alone and with the
// grid repainted; a scan of a new lot on a generated ledger of 1,000,000 rows through the
// application server, next to the same stock query run directly on the database inside one open
// transaction. Usage: scan_bench [database file] (generated on first use, about a minute).
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "appserver/AppDatabase.h"
#include "appserver/DataGenerator.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "dataset/ClientDataSet.h"
#include "picking/EventHook.h"
#include "picking/PickGrid.h"
#include "picking/PickList.h"
#include "picking/ScanFlow.h"
#include "picking/StockQuery.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/RecordingWorkView.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <sched.h>
#include <vector>

namespace {

constexpr int PickLines = 1000;
constexpr int MarkSamples = 500;
constexpr int LotSamples = 200;

struct Stats {
    double median;
    double p95;
};

Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100]};
}

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

void report(const char* what, const Stats& s, double goalMs) {
    std::printf("%-34s median %8.3f ms  p95 %8.3f ms | goal < %g ms: %s\n", what, s.median, s.p95,
                goalMs, s.p95 < goalMs ? "met" : "NOT met");
    std::fflush(stdout);
}

void typeCode(ScanFlow& flow, const QString& code) {
    for (QChar c : code)
        flow.KeyPress(c);
    flow.KeyPress(QChar(13));
}

void addLine(ClientDataSet& cds, const QString& MatNo, const QString& Part, double Amount) {
    cds.Append();
    cds.FieldByName("MatNo")->SetAsString(MatNo);
    cds.FieldByName("MatDesc")->SetAsString("Материал " + MatNo);
    cds.FieldByName("Amount")->SetAsFloat(Amount);
    cds.FieldByName("ProdSum")->SetAsFloat(0);
    cds.FieldByName("Value")->SetAsFloat(0);
    cds.FieldByName("Part")->SetAsString(Part);
    cds.FieldByName("Smetka")->SetAsString("302");
    cds.FieldByName("An1")->SetAsString("1");
    cds.FieldByName("An2")->SetAsString(MatNo);
    cds.FieldByName("MatOrStok")->SetAsInteger(0);
    cds.FieldByName("IsPrice2")->SetAsBoolean(false);
    cds.Post();
}

void openPickList(ClientDataSet& cds) {
    cds.CreateDataSet();
    preparePickList(cds);
}

// Marking a lot already on an open line of a 1,000-line list shown in the work form's grid.
void directMarking() {
    TWork_Frm form;
    openPickList(*form.TempCDS);
    for (int i = 0; i < PickLines; ++i)
        addLine(*form.TempCDS, QString("%1").arg(i, 4, 10, QChar('0')), "240101", 1000000);
    form.show();
    QCoreApplication::processEvents();
    int paints = 0;
    EventHook countPaints(form.DbGrd->viewport(), [&](QEvent* event) {
        paints += event->type() == QEvent::Paint;
        return false;
    });

    std::vector<double> marking, repainted;
    for (int i = -1; i < MarkSamples; ++i) { // the first round warms up and is not counted
        const QString material =
            QString("%1").arg(((i + 1) * 7919 + 13) % PickLines, 4, 10, QChar('0'));
        ScanFlow flow(nullptr, form.Session, *form.TempCDS, form);
        QElapsedTimer t;
        t.start();
        typeCode(flow, material + "24010101");
        const double marked = elapsedMs(t);
        // The view lays out and paints the change when the event loop runs.
        QCoreApplication::processEvents();
        form.DbGrd->viewport()->repaint();
        const double painted = elapsedMs(t);
        if (i >= 0) {
            marking.push_back(marked);
            repainted.push_back(painted);
        }
    }
    if (form.TempCDS->AggregateByName("TotalMKol")->AsFloat() != MarkSamples + 1)
        qFatal("direct marking did not mark every scan");
    std::printf("direct marking, %d lines, %d scans, %d grid paints\n", PickLines, MarkSamples,
                paints);
    report("  marking", stats(marking), 1);
    report("  marking and grid repaint", stats(repainted), 16);
}

// A new lot of a material whose line has no lot yet: the stock query through the server, the
// netting and the mark.
void newLotScan(const QString& location) {
    DbSettings settings;
    settings.location = location;
    if (!QFile::exists(location)) {
        QElapsedTimer t;
        t.start();
        AppDatabase::create(settings);
        AppDatabase db(settings);
        insertDemoData(db, QDate::currentDate());
        generateData(db, GeneratorOptions{});
        db.closeThreadConnections();
        std::printf("generated %s (10,000 materials, 1,000,000 ledger rows) in %.1f s\n",
                    qPrintable(location), elapsedMs(t) / 1000);
    }
    auto db = std::make_shared<AppDatabase>(settings);
    rpc::Server server(loadCredentials(*db), makeMethodTable(db));
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(server.errorString()));
    rpc::SqlConnection connection;
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(server.serverPort()));
    connection.setParam("DSAuthenticationUser", QString::number(demo::users[0].number));
    connection.setParam("DSAuthenticationPassword", demo::users[0].password);
    connection.open();
    TServerMethods1Client proxy(connection.dbxConnection(), false);
    {
        std::unique_ptr<QIODevice> prava;
        qint64 size = 0;
        int counter = 0;
        int state = 0;
        QString msg;
        if (!proxy.FirmaLogin(demo::firmId, prava, size, counter, state, msg))
            qFatal("firm login refused");
    }

    SessionState session;
    session.FromSkl = "1";
    ClientDataSet pickList;
    definePickList(pickList);
    openPickList(pickList);
    std::vector<QString> materials;
    for (int i = -1; i < LotSamples; ++i) {
        materials.push_back(generatedMaterial((i * 7919 + 7919 + 13) % 10000));
        addLine(pickList, materials.back(), "", 1000000);
    }

    // The direct reading runs inside one transaction opened once, as a client holding its
    // attachment would.
    QSqlDatabase direct = db->owner();
    if (!direct.transaction())
        qFatal("cannot start a transaction");
    RecordingWorkView view;
    ScriptedDialogs dialogs;
    std::vector<double> viaScan, viaServer, onDatabase;
    for (int i = -1; i < LotSamples; ++i) { // the first round warms up and is not counted
        const QString& material = materials[size_t(i + 1)];
        const QString sql =
            StockQuery(QDate::currentDate(), "Smetka='302'", session.FromSkl, material);
        QElapsedTimer t;
        t.start();
        QSqlQuery q(direct);
        q.setForwardOnly(true);
        if (!q.exec(sql))
            qFatal("the stock query failed");
        QString oldest;
        while (q.next())
            if (oldest.isEmpty() || q.value(0).toString() < oldest)
                oldest = q.value(0).toString();
        const double directMs = elapsedMs(t);
        if (oldest.isEmpty())
            qFatal("no stock for %s", qPrintable(material));

        t.restart();
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        proxy.GetSQLResultTb(sql, stream, size, idx, 1);
        MemTable table;
        table.LoadFromStream(*stream);
        const double serverMs = elapsedMs(t);

        ScanFlow flow(&proxy, session, pickList, view);
        t.restart();
        typeCode(flow, material + oldest.mid(5, 6) + "01");
        const double scanMs = elapsedMs(t);
        if (!dialogs.Shown.isEmpty())
            qFatal("the scan of %s was refused: %s", qPrintable(material),
                   qPrintable(dialogs.Shown.first().Text));
        if (i >= 0) {
            viaScan.push_back(scanMs);
            viaServer.push_back(serverMs);
            onDatabase.push_back(directMs);
        }
    }
    direct.commit();
    if (pickList.AggregateByName("TotalMKol")->AsFloat() != LotSamples + 1)
        qFatal("the new-lot scans did not all mark");

    const Stats scan = stats(viaScan);
    const Stats floor = stats(onDatabase);
    std::printf("new-lot scan, 1,000,000 ledger rows, %d scans\n", LotSamples);
    report("  scan through the server", scan, 50);
    const Stats call = stats(viaServer);
    std::printf("  %-32s median %8.3f ms  p95 %8.3f ms\n", "the stock query alone, via server",
                call.median, call.p95);
    std::printf("  %-32s median %8.3f ms  p95 %8.3f ms\n", "stock query on the database",
                floor.median, floor.p95);
    std::printf("  ratio of medians %.2f | goal <= 1.5: %s\n", scan.median / floor.median,
                scan.median <= 1.5 * floor.median ? "met" : "NOT met");
    direct = QSqlDatabase();
    db->closeThreadConnections();
}

} // namespace

int main(int argc, char* argv[]) {
    // Client, server and engine threads on one CPU, as in rpc_bench: on this VM a wake-up across
    // CPUs costs more than the work measured.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    QApplication app(argc, argv);
    setDecimalSeparator(QLatin1Char('.'));
    const QStringList args = app.arguments().mid(1);
    directMarking();
    newLotScan(args.isEmpty() ? QStringLiteral("/tmp/appserver-bench.fdb") : args.first());
    return 0;
}
