// Loading a whole day (2,000 request lines over 300 materials) through the application server
// into the work form, next to the same number of plain loopback round trips as the load makes
// calls for its result rows (three each), and the merge into the pick list on its own.
// Usage: dayload_bench [folder for the database] (a new temporary folder by default).
#include "appserver/AppDatabase.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "bench/PlainPeer.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetModel.h"
#include "picking/DayLoadFlow.h"
#include "picking/EventHook.h"
#include "picking/PickGrid.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"
#include "server/RemoteCard.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <vector>

namespace {

constexpr int Materials = 300;
constexpr int Requests = 200;
constexpr int LinesPerRequest = 10; // 2,000 lines, each a result row of its own
constexpr int ResultRows = Requests * LinesPerRequest;
constexpr int CallsPerRow = 3;
constexpr int Rounds = 3;
constexpr int MergeRuns = 9;
constexpr double MergeGoalMs = 50;
// About the frames of a name lookup on the wire.
constexpr qint64 RequestBytes = 120;
constexpr qint64 ReplyBytes = 120;

QString Material(int i) {
    return QStringLiteral("B%1").arg(i, 3, 10, QLatin1Char('0'));
}

void Exec(QSqlQuery& q, const QString& sql, const QVariantList& values) {
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

// Materials of group 01 with 20 pieces a stack; every request asks for ten of them, so that
// each line is a result row of its own and every material is asked for several times.
void AddDay(const AppDatabase& database, const QDate& day) {
    QSqlDatabase db = database.owner();
    db.transaction();
    QSqlQuery q(db);
    for (int m = 0; m < Materials; ++m)
        Exec(q,
             "INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr) "
             "VALUES (?, ?, ?, 1, 2, '01')",
             {Material(m), "Материал " + Material(m), "Материал " + Material(m)});
    for (int r = 0; r < Requests; ++r) {
        const QString number = QString::number(90000 + r);
        Exec(q,
             "INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data) VALUES (?, ?, ?, '100', ?)",
             {day.year(), day.month(), number, day});
        for (int line = 0; line < LinesPerRequest; ++line)
            Exec(q,
                 "INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol) "
                 "VALUES (?, ?, ?, ?, ?, '1', '302', ?)",
                 {day.year(), day.month(), number, line + 1,
                  Material((r * LinesPerRequest + line) % Materials), 1 + (r + line) % 37});
    }
    db.commit();
}

void LogOn(TWork_Frm& form, quint16 port) {
    form.SQLCn.setParam("HostName", "127.0.0.1");
    form.SQLCn.setParam("Port", QString::number(port));
    form.SQLCn.setParam("DSAuthenticationUser", QString::number(demo::users[0].number));
    form.SQLCn.setParam("DSAuthenticationPassword", demo::users[0].password);
    form.SQLCn.open();
    form.DSSrv = std::make_unique<TServerMethods1Client>(form.SQLCn.dbxConnection(), false);
    std::unique_ptr<QIODevice> prava;
    qint64 size = 0;
    int counter = 0, state = 0;
    QString msg;
    if (!form.DSSrv->FirmaLogin(demo::firmId, prava, size, counter, state, msg))
        qFatal("firm login refused");
    form.Session.KartKoefId = form.DSSrv->RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
    form.Session.GRFilt = QStringList{"01", "02"};
    form.Session.FromSkl = "1";
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ElapsedMs(const QElapsedTimer& t) {
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // Every thread on one CPU, as in the remote-call benchmark: wake-ups across CPUs of a shared
    // virtual machine would decide the figures otherwise.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) + "/dayload-XXXXXX"
                               : QDir::tempPath() + "/dayload-XXXXXX");
    DbSettings settings;
    settings.location = dir.filePath("dayload.fdb");
    std::printf("database %s\n", qPrintable(settings.location));
    AppDatabase::create(settings);
    auto db = std::make_shared<AppDatabase>(settings);
    const QDate day = QDate::currentDate().addDays(-30);
    insertDemoData(*db, QDate::currentDate());
    AddDay(*db, day);
    rpc::Server server(loadCredentials(*db), makeMethodTable(db));
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(server.errorString()));

    ScriptedDialogs dialogs;
    TWork_Frm form;
    LogOn(form, server.serverPort());
    form.show();
    int paints = 0;
    new EventHook(form.DbGrd->viewport(), [&paints](QEvent* event) {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    });
    const QString code = day.toString("ddMMyy") + "00000000";

    std::printf("day load of %d request lines over %d materials (%d result rows, %d calls for "
                "them) next to %d plain loopback round trips of %lld B out and %lld B back\n",
                ResultRows, Materials, ResultRows, ResultRows * CallsPerRow,
                ResultRows * CallsPerRow, RequestBytes, ReplyBytes);
    std::vector<double> ratios;
    for (int round = 0; round < Rounds; ++round) {
        QElapsedTimer t;
        t.start();
        DayLoadFlow(*form.DSSrv, form.Session, *form.TempCDS, form.DTSave_CDS, dialogs, form)
            .run(code);
        const double loadMs = ElapsedMs(t);
        PlainPeer echo(RequestBytes, ReplyBytes);
        t.start();
        for (int i = 0; i < ResultRows * CallsPerRow; ++i)
            echo.roundTrip();
        const double plainMs = ElapsedMs(t);
        ratios.push_back(loadMs / plainMs);
        std::printf("round %d: load %8.1f ms, plain round trips %8.1f ms, ratio %5.2f\n", round + 1,
                    loadMs, plainMs, ratios.back());
    }
    if (form.TempCDS->RecordCount() != Materials ||
        form.DTSave_CDS.Get()->RecordCount() != ResultRows || !dialogs.Shown.isEmpty()) {
        std::printf("the load did not give %d rows over %d detail rows\n", Materials, ResultRows);
        return 1;
    }
    std::printf("load: median ratio to the plain round trips %.2f\n", Median(ratios));

    // What one result row's three calls cost each, to tell where the load's time goes.
    const auto perCall = [](int calls, const std::function<void(int)>& call) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < calls; ++i)
            call(i);
        return ElapsedMs(t) * 1000 / calls;
    };
    constexpr int Calls = 300;
    QString res;
    const double mat = perCall(Calls, [&](int i) {
        form.DSSrv->NoToName("FBDATA", "MAT", "Text_AltText,FirstMr,StekMr,Gr", Material(i), res);
    });
    const double mrka = perCall(
        Calls, [&](int) { form.DSSrv->NoToName("FBDATA", "MRKA", "TextS_Text", "1", res); });
    const double card = perCall(Calls, [&](int) {
        RKArr_FindKey(*form.DSSrv, form.Session.KartKoefId, {QVariant("1"), QVariant("2")}, "K",
                      res);
    });
    PlainPeer echo(RequestBytes, ReplyBytes);
    const double plain = perCall(Calls, [&](int) { echo.roundTrip(); });
    std::printf("per call, %d calls each: material %.0f us, measure %.0f us, coefficient %.0f us, "
                "plain round trip %.0f us\n\n",
                Calls, mat, mrka, card, plain);

    // The merge alone, into the form's list with its grid, totals and status running.
    ClientDataSet& detail = *form.DTSave_CDS.Get();
    int resets = 0, rowSignals = 0;
    QObject::connect(form.DataSrc, &QAbstractItemModel::modelReset, [&resets] { ++resets; });
    QObject::connect(form.DataSrc, &QAbstractItemModel::rowsInserted,
                     [&rowSignals] { ++rowSignals; });
    QObject::connect(form.DataSrc, &QAbstractItemModel::dataChanged,
                     [&rowSignals] { ++rowSignals; });
    std::vector<double> mergeMs;
    bool toldOnce = true, paintedOnce = true;
    for (int run = 0; run < MergeRuns; ++run) {
        form.TempCDS->EmptyDataSet();
        QCoreApplication::processEvents();
        resets = rowSignals = paints = 0;
        QElapsedTimer t;
        t.start();
        mergeDetailRows(detail, *form.TempCDS);
        mergeMs.push_back(ElapsedMs(t));
        toldOnce = toldOnce && resets == 1 && rowSignals == 0;
        QCoreApplication::processEvents();
        paintedOnce = paintedOnce && paints == 1;
    }
    std::printf("merge of %d detail rows into %d pick-list rows: median %.2f ms (goal < %.0f ms); "
                "grid told once per merge: %s, repainted once: %s\n",
                ResultRows, Materials, Median(mergeMs), MergeGoalMs, toldOnce ? "yes" : "no",
                paintedOnce ? "yes" : "no");

    // The same merge into a list that no form shows: what the datasets alone cost.
    ClientDataSet bare;
    definePickList(bare);
    bare.CreateDataSet();
    preparePickList(bare);
    std::vector<double> bareMs;
    for (int run = 0; run < MergeRuns; ++run) {
        bare.EmptyDataSet();
        QElapsedTimer t;
        t.start();
        mergeDetailRows(detail, bare);
        bareMs.push_back(ElapsedMs(t));
    }
    std::printf("the same merge into a list no form shows: median %.2f ms\n", Median(bareMs));
    form.hide();
    db->closeThreadConnections();
    return 0;
}
