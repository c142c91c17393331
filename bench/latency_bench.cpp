// Loading a 200-line request and a day of 2,000 result rows through the client's own load
// code, over loopback and through a relay that delays each direction (a warehouse network),
// against the application server on a generated database, served in this process. Next to
// each load: the time of one round trip, the load's look-ups asked together as the load asks
// them and one at a time as the loads asked them before (every line's three, in line order),
// and so the load as it was before: this load with its look-ups made line by line.
// Usage: latency_bench [--appserver PATH] [--work DIR] [--delay-us N] [--rounds N]
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "appserver/AppDatabase.h"
#include "appserver/DataGenerator.h"
#include "appserver/ServerBinding.h"
#include "bench/DelayRelay.h"
#include "bench/ServerProcess.h"
#include "picking/DayLoadFlow.h"
#include "picking/LineLookUps.h"
#include "picking/Work_Un.h"
#include "rpc/Server.h"
#include "server/ClientProxy_Un.h"
#include "server/RemoteCard.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSqlQuery>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int RequestLines = 200;
constexpr int DayRequests = 200;
constexpr int DayLinesPerRequest = 10;
constexpr int DayRows = DayRequests * DayLinesPerRequest;
constexpr int DayMaterials = 300;
const QString RequestNumber = "500000";

// The application's methods, every call counted on its way in.
class CountingMethods {
public:
    explicit CountingMethods(std::shared_ptr<rpc::MethodTable> real)
        : real_(std::move(real)) {}

    std::shared_ptr<rpc::MethodTable> table(const QStringList& names) {
        auto table = std::make_shared<rpc::MethodTable>();
        for (const QString& name : names) {
            const rpc::Method* method = real_->find("TServerMethods1." + name);
            table->add(method->commandText, method->signature, [this, method](rpc::Call& call) {
                ++calls_;
                method->handler(call);
            });
        }
        return table;
    }
    int take() { return calls_.exchange(0); }

private:
    std::shared_ptr<rpc::MethodTable> real_;
    std::atomic<int> calls_{0};
};

const QStringList MethodNames = {"GetServerVersion",
                                 "UserInit",
                                 "FirmaLogin",
                                 "GetNastrX",
                                 "ExtractDocument",
                                 "GetSQLResultTb",
                                 "GetSQLResultFields",
                                 "NoToName",
                                 "RemKartArray_OpenKart",
                                 "RemKartArray_FindKey",
                                 "RemoteBorrowTable",
                                 "FindNumDocument"};

// The look-ups as the loads made them before, one call at a time: for each line its material
// and, for a known material of the groups, its measure and coefficient.
void lineByLine(TWork_Frm& form, const QStringList& MatNos) {
    for (const QString& MatNo : MatNos) {
        QString material;
        if (!form.DSSrv->NoToName("FBDATA", "MAT", "Text_AltText,FirstMr,StekMr,Gr", MatNo,
                                  material) ||
            !form.Session.GRFilt.contains(Qstr(material, 3, NUL)))
            continue;
        const QString FirstMr = Qstr(material, 1, NUL);
        const QString StekMr = Qstr(material, 2, NUL);
        QString text;
        form.DSSrv->NoToName("FBDATA", "MRKA", "TextS_Text", FirstMr, text);
        RKArr_FindKey(*form.DSSrv, form.Session.KartKoefId, {QVariant(FirstMr), QVariant(StekMr)},
                      "K", text);
    }
}

// The work form logged on as the logon does, with every generated material group.
void logOn(TWork_Frm& form, quint16 port) {
    form.SQLCn.setParam("HostName", "127.0.0.1");
    form.SQLCn.setParam("Port", QString::number(port));
    form.SQLCn.setParam("DSAuthenticationUser", "1");
    form.SQLCn.setParam("DSAuthenticationPassword", "1111");
    form.SQLCn.open();
    form.DSSrv = std::make_unique<TServerMethods1Client>(form.SQLCn.dbxConnection(), false);
    QString userSession;
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    form.Session.OrvanUser = form.DSSrv->UserInit("1", userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    if (!form.DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        qFatal("firm log-in refused");
    form.Session.KartKoefId = form.DSSrv->RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
    QStringList groups;
    for (int g = 1; g <= 20; ++g)
        groups << QString("%1").arg(g, 2, 10, QChar('0'));
    form.Session.GRFilt = groups;
    form.Session.GrSQLFilt = "'" + groups.join("','") + "'";
    form.Session.FromSkl = "1";
    form.Session.DocPrefix = "7";
}

double msSince(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Adds the day: DayRequests requests of DayLinesPerRequest lines over DayMaterials materials,
// each line a result row of its own.
void addDay(const AppDatabase& database, const QDate& day) {
    QSqlDatabase db = database.owner();
    QSqlQuery q(db);
    q.prepare("SELECT COUNT(*) FROM F_ZAIAVKI WHERE Data = ?");
    q.addBindValue(day);
    if (!q.exec() || !q.next())
        qFatal("cannot read the requests");
    if (q.value(0).toInt() > 0)
        return;
    db.transaction();
    for (int r = 0; r < DayRequests; ++r)
        addGeneratedRequest(db, {day, QString::number(600000 + r), "100"}, DayLinesPerRequest,
                            r * DayLinesPerRequest, DayMaterials);
    db.commit();
}

struct Load {
    const char* name;
    int rows;
    QStringList MatNos; // of every line, in line order
    std::function<void(TWork_Frm&)> run;
    std::function<int(TWork_Frm&)> rowsLoaded;
};

struct Figures {
    double roundTripMs = 0;
    double loadMs = 0;
    double togetherMs = 0;   // the load's look-ups as it asks them
    double lineByLineMs = 0; // the same look-ups one at a time, as before
    int calls = 0;
    int togetherCalls = 0;
    int lineByLineCalls = 0;
    // This load with its look-ups made line by line: the load as it was.
    double beforeMs() const { return loadMs - togetherMs + lineByLineMs; }
};

Figures measure(quint16 port, const Load& load, CountingMethods& methods, int rounds) {
    Figures f;
    std::vector<double> trips, loads, together, sequential;
    ScriptedDialogs dialogs;
    TWork_Frm form;
    logOn(form, port);
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        form.DSSrv->GetServerVersion(false);
        trips.push_back(msSince(t));
    }
    // The first round warms the server up and prepares the commands, as a terminal's first
    // load after its logon does.
    for (int r = 0; r <= rounds; ++r) {
        form.ClearBtnClick(); // a loaded request locks its entry
        dialogs.Shown.clear();
        methods.take();
        QElapsedTimer t;
        t.start();
        load.run(form);
        loads.push_back(msSince(t));
        f.calls = methods.take();
        if (load.rowsLoaded(form) != load.rows || !dialogs.Shown.isEmpty())
            qFatal("%s: %d rows of %d, %lld dialogs", load.name, load.rowsLoaded(form), load.rows,
                   qint64(dialogs.Shown.size()));
        t.start();
        LineLookUps(*form.DSSrv, form.Session, [] {}).Fetch(load.MatNos);
        together.push_back(msSince(t));
        f.togetherCalls = methods.take();
        t.start();
        lineByLine(form, load.MatNos);
        sequential.push_back(msSince(t));
        f.lineByLineCalls = methods.take();
    }
    const auto measured = [](std::vector<double> v) {
        v.erase(v.begin());
        return median(v);
    };
    f.roundTripMs = median(trips);
    f.loadMs = measured(loads);
    f.togetherMs = measured(together);
    f.lineByLineMs = measured(sequential);
    return f;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString appserver = APPSERVER_PATH;
    QString work = QDir::temp().filePath("latency-bench");
    int delayUs = 2500;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--appserver")
            appserver = args[i + 1];
        else if (args[i] == "--work")
            work = args[i + 1];
        else if (args[i] == "--delay-us")
            delayUs = std::max(0, args[i + 1].toInt());
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    QDir().mkpath(work);
    const QString database = QDir(work).filePath("latency.fdb");
    ServerProcess::generate(appserver, database, 10000, 1000, 1, RequestLines);
    DbSettings settings;
    settings.location = database;
    auto db = std::make_shared<AppDatabase>(settings);
    const QDate day = QDate::currentDate().addDays(-30);
    addDay(*db, day);

    CountingMethods methods(makeMethodTable(db));
    rpc::Server server(loadCredentials(*db), methods.table(MethodNames));
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(server.errorString()));
    DelayRelay relay(server.serverPort(), std::chrono::microseconds(delayUs));

    Load request{"request",
                 RequestLines,
                 {},
                 [](TWork_Frm& form) {
                     form.DocNum->setText(RequestNumber);
                     form.DocNumExit();
                 },
                 [](TWork_Frm& form) { return form.TempCDS->RecordCount(); }};
    for (int l = 0; l < RequestLines; ++l)
        request.MatNos << generatedMaterial(l);
    Load dayLoad{"day",
                 DayRows,
                 {},
                 [day](TWork_Frm& form) {
                     DayLoadFlow(*form.DSSrv, form.Session, *form.TempCDS, form.DTSave_CDS,
                                 dialogs(), form)
                         .run(day.toString("ddMMyy") + "00000000");
                 },
                 [](TWork_Frm& form) { return form.DTSave_CDS.Get()->RecordCount(); }};
    for (int r = 0; r < DayRequests; ++r)
        for (int l = 0; l < DayLinesPerRequest; ++l)
            dayLoad.MatNos << generatedMaterial((r * DayLinesPerRequest + l) % DayMaterials);

    std::printf("machine shared with other work, so figures vary between runs; median of %d\n",
                rounds);
    for (const Load* load : {&request, &dayLoad}) {
        const Figures local = measure(server.serverPort(), *load, methods, rounds);
        const Figures far = measure(relay.port(), *load, methods, rounds);
        const int goalTrips = load == &request ? 15 : 30;
        // The server's own work (and the client's): the whole load over loopback.
        const double goalMs = goalTrips * far.roundTripMs + local.loadMs;
        std::printf("%s of %d rows: %d calls, %d of them look-ups (before: %d calls, %d look-ups "
                    "line by line)\n",
                    load->name, load->rows, far.calls, far.togetherCalls,
                    far.calls - far.togetherCalls + far.lineByLineCalls, far.lineByLineCalls);
        for (const Figures* f : {&local, &far}) {
            std::printf("  %-9s round trip %6.3f ms | load %8.1f ms = %6.1f round trips | "
                        "look-ups together %8.1f ms, line by line %8.1f ms | "
                        "load as before %8.1f ms = %7.1f round trips\n",
                        f == &local ? "loopback:" : "relay:", f->roundTripMs, f->loadMs,
                        f->loadMs / f->roundTripMs, f->togetherMs, f->lineByLineMs, f->beforeMs(),
                        f->beforeMs() / f->roundTripMs);
        }
        std::printf("  goal at %.1f ms a round trip: load < %d round trips + the loopback load = "
                    "%.1f ms: %s\n",
                    2 * delayUs / 1000.0, goalTrips, goalMs,
                    far.loadMs < goalMs ? "met" : "MISSED");
        std::printf("  goal on loopback: look-ups not slower than line by line: %s\n",
                    local.togetherMs <= local.lineByLineMs ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return 0;
}
