// Fifty terminals at once against the real application server (a process of its own, on a
// generated database): each logs on with the client's transport and proxy, then scans, each
// scan being the look-ups of the scan path (the material, the lot's balance, the stock of the
// material's lots). Once without and once with think time between scans. Prints p50/p95/p99
// of the calls (each terminal's first call after log-on among them, and apart) and the
// server's resident memory idle, with the terminals logged on, and under load.
// Usage: terminals_bench [--appserver PATH] [--work DIR] [--terminals N] [--scans N]
#include "appserver/DemoData.h"
#include "bench/ServerProcess.h"
#include "dataset/ClientDataSet.h"
#include "server/ClientProxy_Un.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Wraps the number into four zero-padded digits: 12345 gives "2345" and 7 gives "0007".
QString material(int i) {
    return QString("%1").arg(i % 10000, 4, 10, QChar('0'));
}

// Builds the stock query for every lot of one material. Each side adds the opening column and one
// column per month up to today's month, so in March the first reads (DtNach+DtM1+DtM2+DtM3). The
// year is the current one.
QString stockSql(const QString& code) {
    const QDate today = QDate::currentDate();
    QString dt = "(DtNach";
    QString kt = "(KtNach";
    for (int i = 1; i <= today.month(); ++i) {
        dt += "+DtM" + QString::number(i);
        kt += "+KtM" + QString::number(i);
    }
    dt += ") ";
    kt += ") ";
    const QString y = QString::number(today.year());
    // Matches the code followed by a dot and any suffix; the code is always four digits from
    // `material()`.
    const QString like = "'" + code + ".%'";
    return "Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_A A Where (A.Godina=" + y +
           ")And(A.Smetka='302')And(A.An1='1')And(A.An2 like " + like +
           ")And(A.BelK=0)Union All Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_D D Where (D.Godina=" + y +
           ")And(D.Smetka='302')And(D.An1='1')And(D.An2 like " + like +
           ")And(D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 Group "
           "By AN2 having Sum(NalKol)>0";
}

// Shared by every terminal thread of one phase. `add` takes the lock, and only calls flagged as a
// terminal's first also go into `first`.
struct Samples {
    std::mutex mutex;
    std::vector<double> all;
    std::vector<double> first;
    void add(double ms, bool isFirst) {
        std::lock_guard lock(mutex);
        all.push_back(ms);
        if (isFirst)
            first.push_back(ms);
    }
};

// Takes the value at index size*p/100, clamped to the last one: with 500 samples, p95 is index 475
// and p100 the maximum. No samples give 0.
double percentile(std::vector<double> v, int p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * p / 100)];
}

// One simulated terminal with its own connection and proxy, used by one thread at a time.
class Terminal {
public:
    explicit Terminal(quint16 port, int number)
        : number_(number) {
        // Terminals alternate between the first two demo users by the parity of their number.
        const DemoUser& user = demo::users[number % 2];
        connection_.setParam("HostName", "127.0.0.1");
        connection_.setParam("Port", QString::number(port));
        connection_.setParam("DSAuthenticationUser", QString::number(user.number));
        connection_.setParam("DSAuthenticationPassword", QString::fromUtf8(user.password));
        // The server lets only so many log on at once; a terminal that is refused tries again.
        for (int attempt = 1;; ++attempt) {
            try {
                logOn(user);
                break;
            } catch (const rpc::RemoteError&) {
                // After the fiftieth refusal the error leaves the constructor and its thread,
                // which ends the program.
                if (attempt == 50)
                    throw;
                // The connection is closed before retrying, so the next `logOn` opens afresh.
                connection_.close();
                QThread::msleep(100);
            }
        }
        // Called once after logging on and not timed.
        proxy_->RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
    }

    // One scan: the three look-ups, each timed.
    void scan(int n, Samples& samples) {
        // Spreads the codes by two primes: terminal 1, scan 0 gives 7919, and terminal 0, scan 1
        // gives 104729, which is "4729".
        const QString code = material(number_ * 7919 + n * 104729);
        const QString lot = code + ".240101";
        const QDate today = QDate::currentDate();
        // Each of the three look-ups is timed and recorded as its own sample.
        time(samples, [&] {
            QString text;
            proxy_->NoToName("FBDATA", "MAT", "Text_AltText,FirstMr,StekMr,Gr", lot, text);
        });
        time(samples, [&] {
            proxy_->SaldoAN("302/1/" + lot, today.month(), true, false, "", false, today.year());
        });
        time(samples, [&] {
            std::unique_ptr<QIODevice> stream;
            qint64 size = 0;
            qint64 idx = 0;
            if (!proxy_->GetSQLResultTb(stockSql(code), stream, size, idx, 1))
                qFatal("stock query refused");
            MemTable table;
            table.LoadFromStream(*stream);
        });
    }

private:
    void logOn(const DemoUser& user) {
        connection_.open();
        proxy_ = std::make_unique<TServerMethods1Client>(connection_.dbxConnection(), false);
        QString session;
        int lang = 0, lastFid = 0, counter = 0, state = 0;
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        // `UserInit` reports the last firm id, which `FirmaLogin` then takes.
        proxy_->UserInit(QString::number(user.number), session, lang, lastFid, stream, size);
        QString msg;
        if (!proxy_->FirmaLogin(lastFid, stream, size, counter, state, msg))
            qFatal("firm log-in refused");
    }

    // `calls_` counts this terminal's timed calls across both phases, so only its first call of
    // the phase without think time is flagged as first.
    template <typename F> void time(Samples& samples, F call) {
        QElapsedTimer t;
        t.start();
        call();
        samples.add(double(t.nsecsElapsed()) / 1e6, calls_++ == 0);
    }

    int number_;
    int calls_ = 0;
    rpc::SqlConnection connection_;
    std::unique_ptr<TServerMethods1Client> proxy_;
};

void report(const char* phase, const Samples& s, double memory) {
    std::printf("%-20s calls %5zu  p50 %7.1f  p95 %7.1f  p99 %7.1f ms (goal p99 < 100) | server "
                "peak %5.1f MiB (goal < 60)\n",
                phase, s.all.size(), percentile(s.all, 50), percentile(s.all, 95),
                percentile(s.all, 99), memory);
    // Phases with no flagged first call skip this line; percentile 100 is the slowest first call.
    if (!s.first.empty())
        std::printf("%-20s first call after log-on of each terminal: p50 %7.1f  max %7.1f ms\n", "",
                    percentile(s.first, 50), percentile(s.first, 100));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QString appserver = APPSERVER_PATH;
    QString work = QDir::temp().filePath("request-load-bench");
    int terminals = 50;
    int scans = 10;
    const QStringList args = app.arguments();
    // Arguments are taken in pairs: an unknown flag skips its value, a trailing odd argument is
    // ignored, and a count that is not a number becomes 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--appserver")
            appserver = args[i + 1];
        else if (args[i] == "--work")
            work = args[i + 1];
        else if (args[i] == "--terminals")
            terminals = std::max(1, args[i + 1].toInt());
        else if (args[i] == "--scans")
            scans = std::max(1, args[i + 1].toInt());
    }
    QDir().mkpath(work);
    std::printf("server %s, %d terminals, %d scans each; machine shared with other work, so "
                "figures vary between runs\n",
                qPrintable(appserver), terminals, scans);
    const QString database = QDir(work).filePath("load-200.fdb");
    ServerProcess::generate(appserver, database, 10000, 100000, 1, 200);
    ServerProcess server(appserver, database);
    QThread::msleep(500);
    // Memory before any terminal logs on, the base for the per-terminal figure.
    const double idle = server.residentMiB();

    // One slot per terminal, written only by that terminal's own thread, so no lock is needed.
    std::vector<std::unique_ptr<Terminal>> all(terminals);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < terminals; ++i)
            threads.emplace_back([&, i] { all[i] = std::make_unique<Terminal>(server.port(), i); });
        for (std::thread& t : threads)
            t.join();
    }
    QThread::msleep(500);
    // Read after every log-on thread has joined; the growth over idle, divided by the terminal
    // count, gives the cost per terminal.
    const double loggedOn = server.residentMiB();
    std::printf("server memory: idle %.1f MiB, %d terminals logged on %.1f MiB (%.2f MiB each; "
                "goal well under 1)\n",
                idle, terminals, loggedOn, (loggedOn - idle) / terminals);

    // Both phases reuse the same logged-on terminals.
    for (const bool think : {false, true}) {
        Samples samples;
        std::atomic<double> peak{0};
        std::atomic<bool> running{true};
        // The watcher is the only writer of `peak`, sampling resident memory every 50 ms until
        // told to stop.
        std::thread watch([&] {
            while (running) {
                peak = std::max(peak.load(), server.residentMiB());
                QThread::msleep(50);
            }
        });
        std::vector<std::thread> threads;
        for (int i = 0; i < terminals; ++i)
            threads.emplace_back([&, i] {
                for (int n = 0; n < scans; ++n) {
                    // The phase with think time offsets the scan number by `scans`, so terminals
                    // ask for different materials than in the first phase.
                    all[i]->scan(n + (think ? scans : 0), samples);
                    if (think)
                        QThread::msleep(QRandomGenerator::global()->bounded(200, 1000));
                }
            });
        for (std::thread& t : threads)
            t.join();
        // The watcher stops only after every scanning thread has joined, so the peak covers the
        // whole phase.
        running = false;
        watch.join();
        report(think ? "with think time" : "without think time", samples, peak);
    }
    return 0;
}
