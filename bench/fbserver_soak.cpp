// Fifty terminals for ten minutes across two application servers on one database of Firebird's
// server (scripts/firebird-server.sh). Each terminal loops: log on, load demo request 1001, scan
// its lines, save a new document, read it back, log off. Prints the errors, the documents stored
// and whether each is whole, and the servers' resident memory per minute: at the end within 10%
// of what it was after the first minute.
//
// Usage: fbserver_soak [--terminals 50] [--minutes 10] [--think-ms 200] [--appserver PATH]
#include "bench/PickingTerminal.h"
#include "tests/support/FirebirdDeployment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Shared by all terminals: the counters are atomic and the message list is guarded by the mutex.
struct Counts {
    std::atomic<int> rounds{0};
    std::atomic<int> saved{0};
    std::atomic<int> refused{0};
    std::atomic<int> errors{0};
    std::mutex mutex;
    QStringList firstErrors;

    // Every error is counted, but only the first five messages are kept for the report.
    void error(const QString& what) {
        ++errors;
        std::lock_guard lock(mutex);
        if (firstErrors.size() < 5)
            firstErrors << what;
    }
};

void runTerminal(int id, quint16 port, int thinkMs, const std::atomic<bool>& stop, Counts& counts) {
    PickingTerminal t(port, 1 + id % 2, QDate::currentDate());
    const auto think = [thinkMs] { QThread::msleep(thinkMs); };
    // n advances every round, even a failed one, so a number is never saved again and a refusal is
    // always a fault.
    for (int n = 0; !stop; ++n) {
        try {
            t.logOn();
            think();
            t.loadRequest();
            think();
            t.scanAll();
            think();
            if (t.save(QString("S%1-%2").arg(id).arg(n)))
                ++counts.saved;
            else
                ++counts.refused;
            ++counts.rounds;
        } catch (const std::exception& e) {
            counts.error(QString("terminal %1: %2").arg(id).arg(e.what()));
        }
        // Runs after failed rounds too, so every round starts with a fresh log-on.
        t.logOff();
        think();
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"terminals", "terminals, half on each server", "n", "50"});
    parser.addOption({"minutes", "length of the run", "min", "10"});
    parser.addOption({"think-ms", "pause between a terminal's steps", "ms", "200"});
    parser.addOption({"appserver", "the application server", "path", APPSERVER_PATH});
    parser.process(app);
    const int terminals = parser.value("terminals").toInt();
    const double minutes = parser.value("minutes").toDouble();
    const int thinkMs = parser.value("think-ms").toInt();

    QTemporaryDir dir;
    FirebirdDeployment firebird(dir.path(), parser.value("appserver"));
    // Both servers share the one deployment's database; each writes its own log.
    AppServerProcess servers[] = {{firebird, dir.filePath("first.log")},
                                  {firebird, dir.filePath("second.log")}};
    for (AppServerProcess& s : servers)
        s.start();
    std::printf("%d terminals for %.1f min on two servers; resident memory (MiB):\n", terminals,
                minutes);
    std::printf("%8s %10s %10s %8s %8s\n", "minute", "first", "second", "saves", "errors");

    Counts counts;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // Even ids go to the first server, odd to the second.
    for (int i = 0; i < terminals; ++i)
        threads.emplace_back(runTerminal, i, servers[i % 2].port(), thinkMs, std::cref(stop),
                             std::ref(counts));

    QElapsedTimer clock;
    clock.start();
    const qint64 length = qint64(minutes * 60000);
    // -1 marks a reading not taken; if the run ends before any reading, the memory check fails.
    double afterFirst[2] = {-1, -1};
    double end[2] = {-1, -1};
    // Each pass sleeps a minute or whatever is left, e.g. 2.5 minutes gives 60000, 60000 and 30000
    // ms, three rows.
    for (int minute = 1; clock.elapsed() < length; ++minute) {
        QThread::msleep(std::min<qint64>(60000, length - clock.elapsed()));
        for (int s = 0; s < 2; ++s) {
            // end keeps the latest reading; afterFirst is taken only on the first pass.
            end[s] = servers[s].residentMiB();
            if (minute == 1)
                afterFirst[s] = end[s];
        }
        std::printf("%8.1f %10.1f %10.1f %8d %8d\n", clock.elapsed() / 60000.0, end[0], end[1],
                    int(counts.saved), int(counts.errors));
        std::fflush(stdout);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    // Taken after the join, so saves per second divides by the whole run including the last
    // rounds.
    const double seconds = clock.elapsed() / 1000.0;
    for (AppServerProcess& s : servers)
        s.stop();

    const StoredTotals stored = storedTotals(firebird.settings(), "S%");
    std::printf("\n%-50s %12s %12s\n", "", "measured", "goal");
    std::printf("%-50s %12d %12s\n", "rounds (log-on, load, scans, save)", int(counts.rounds), "");
    std::printf("%-50s %12.1f %12s\n", "saves per second", counts.saved / seconds, "");
    std::printf("%-50s %12d %12d\n", "errors", int(counts.errors), 0);
    std::printf("%-50s %12d %12d\n", "numbers refused (all are new)", int(counts.refused), 0);
    std::printf("%-50s %12lld %12d\n", "documents stored", stored.documents, int(counts.saved));
    std::printf("%-50s %12lld %12d\n", "partial documents", stored.partial, 0);
    std::printf("%-50s %12lld %12d\n", "numbers without document, documents without number",
                stored.unpaired, 0);
    std::printf("%-50s %12lld %12d\n", "numbers stored twice", stored.duplicates, 0);
    std::printf("%-50s %12lld %12d\n", "archive places given twice", stored.sharedPlaces, 0);
    bool flat = true;
    for (int s = 0; s < 2; ++s) {
        // E.g. 100 MiB after minute one and 108 MiB at the end give 8%, within the 10% goal.
        const double growth = afterFirst[s] > 0 ? (end[s] / afterFirst[s] - 1) * 100 : 0;
        flat = flat && afterFirst[s] > 0 && growth <= 10;
        std::printf("%-50s %11.1f%% %12s\n",
                    qPrintable(QString("server %1 memory: end against minute one (%2 -> %3 MiB)")
                                   .arg(s + 1)
                                   .arg(afterFirst[s], 0, 'f', 1)
                                   .arg(end[s], 0, 'f', 1)),
                    growth, "<= 10%");
    }
    for (const QString& e : counts.firstErrors)
        std::printf("  %s\n", qPrintable(e));
    // PASS needs no errors or refusals, exactly the saved documents stored and whole, and flat
    // memory on both servers.
    const bool ok = counts.errors == 0 && counts.refused == 0 && stored.documents == counts.saved &&
                    stored.partial == 0 && stored.unpaired == 0 && stored.duplicates == 0 &&
                    stored.sharedPlaces == 0 && flat;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
