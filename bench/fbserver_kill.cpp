// Two application servers on one database of Firebird's server (scripts/firebird-server.sh);
// the first is killed (SIGKILL) several times while its terminals save, and started again on its
// port. Every terminal saves numbered documents in a loop (log-on, load, scans, save); after a
// save without answer it asks whether the number is stored before it saves it again, as the
// client does. Afterwards the database is asked how many documents are stored, partial or stored
// twice, and whether every save the terminals saw acknowledged is there.
//
// Usage: fbserver_kill [--terminals 4] [--seconds 40] [--kills 3] [--appserver PATH]
#include "appserver/AppDatabase.h"
#include "bench/PickingTerminal.h"
#include "tests/support/FirebirdDeployment.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Each terminal thread writes only its own TerminalResult, passed by reference as results[i], so
// the fields are plain ints; main reads and sums them only after every thread has been joined.
struct TerminalResult {
    int saved = 0;      // acknowledged
    int refused = 0;    // number taken: a fault here, every number is new
    int errors = 0;     // steps that failed (the server gone)
    // Counted together with saved as acknowledged in the final check, because a save that reached
    // the database but lost its answer still left a document.
    int foundAfter = 0; // saves without answer that turned out stored
    // Goal is above zero on the killed server's terminals, which shows they saved again once their
    // server came back.
    int savedAfterKill = 0;
};

void runTerminal(int id, quint16 port, const std::atomic<bool>& stop, const std::atomic<int>& kills,
                 TerminalResult& r) {
    PickingTerminal t(port, 1 + id % 2, QDate::currentDate());
    int n = 0;
    // Holds the number of the one save whose outcome is unknown; there is at most one, because it
    // is settled before any further save.
    std::optional<QString> unconfirmed;
    while (!stop) {
        // E.g. terminal 3 at n = 7 saves "K3-7". n only advances after an answered save or a
        // confirmed stored number, so a lost save that turns out not stored is tried again under
        // the same number.
        const QString number = QString("K%1-%2").arg(id).arg(n);
        // Set just before save, so a failure during log-on, load or scans never marks a number as
        // unconfirmed.
        bool sending = false;
        try {
            if (!t.loggedOn())
                t.logOn();
            if (unconfirmed) {
                const bool stored = t.stored(*unconfirmed);
                // Reset only once stored() has answered; if it throws, the number stays
                // unconfirmed and is asked again after the next log-on.
                unconfirmed.reset();
                if (stored) {
                    ++r.foundAfter;
                    ++n;
                    // Skips the save so a number that reached the database is never saved twice;
                    // the next round moves on to the next number.
                    continue;
                }
            }
            t.loadRequest();
            t.scanAll();
            sending = true;
            if (t.save(number)) {
                ++r.saved;
                // The bool adds 0 or 1, so only saves acknowledged after the first kill count.
                r.savedAfterKill += kills > 0;
            } else {
                ++r.refused;
            }
            ++n;
        } catch (const std::exception&) {
            ++r.errors;
            if (sending)
                unconfirmed = number;
            t.logOff();
            QThread::msleep(100);
        }
    }
    // After stop, a still unconfirmed number is checked once more so a save that landed still
    // counts in foundAfter; a failure there counts as an error.
    try {
        if (unconfirmed) {
            t.logOn();
            r.foundAfter += t.stored(*unconfirmed);
        }
    } catch (const std::exception&) {
        ++r.errors;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"terminals", "terminals per server", "n", "4"});
    parser.addOption({"seconds", "length of the run", "s", "40"});
    parser.addOption({"kills", "kills of the first server", "n", "3"});
    parser.addOption({"appserver", "the application server", "path", APPSERVER_PATH});
    parser.process(app);
    const int terminals = parser.value("terminals").toInt();
    const int seconds = parser.value("seconds").toInt();
    const int killCount = parser.value("kills").toInt();

    QTemporaryDir dir;
    FirebirdDeployment firebird(dir.path(), parser.value("appserver"));
    AppServerProcess killed(firebird, dir.filePath("killed.log"));
    AppServerProcess steady(firebird, dir.filePath("steady.log"));
    killed.start();
    steady.start();

    std::atomic<bool> stop{false};
    std::atomic<int> kills{0};
    // The first terminals threads talk to the server that gets killed, the rest to the steady one.
    std::vector<TerminalResult> results(2 * terminals);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2 * terminals; ++i) {
        const quint16 port = i < terminals ? killed.port() : steady.port();
        threads.emplace_back(runTerminal, i, port, std::cref(stop), std::cref(kills),
                             std::ref(results[i]));
    }

    QElapsedTimer clock;
    clock.start();
    QRandomGenerator random(QRandomGenerator::global()->generate());
    // E.g. 40 s and 3 kills give 10000 ms; each wait is 5000 ms plus a random part below 5000 ms,
    // so the kills spread over the run.
    const qint64 between = seconds * 1000 / (killCount + 1);
    for (int k = 0; k < killCount; ++k) {
        QThread::msleep(between / 2 + random.bounded(between / 2));
        killed.kill(); // SIGKILL, in the middle of whatever its terminals do
        ++kills;
        // The server stays down for one second, then restarts on its old port so its terminals'
        // fixed port reaches it again.
        QThread::msleep(1000);
        killed.start(killed.port());
    }
    // Runs out the rest of the time, but always at least 2 s after the last restart so its
    // terminals get a chance to save again.
    QThread::msleep(std::max<qint64>(2000, seconds * 1000 - clock.elapsed()));
    stop = true;
    for (std::thread& t : threads)
        t.join();
    killed.stop();
    steady.stop();

    // The "K%" pattern matches the numbers this run gives.
    const StoredTotals stored = storedTotals(firebird.settings(), "K%");
    TerminalResult onKilled;
    TerminalResult onSteady;
    for (int i = 0; i < 2 * terminals; ++i) {
        TerminalResult& sum = i < terminals ? onKilled : onSteady;
        sum.saved += results[i].saved;
        sum.refused += results[i].refused;
        sum.errors += results[i].errors;
        sum.foundAfter += results[i].foundAfter;
        sum.savedAfterKill += results[i].savedAfterKill;
    }
    // Every document stored should be one the terminals saw acknowledged or found after a lost
    // answer.
    const qint64 acknowledged =
        onKilled.saved + onKilled.foundAfter + onSteady.saved + onSteady.foundAfter;
    std::printf("\n%d + %d terminals for %.0f s; the first server killed %d times\n", terminals,
                terminals, clock.elapsed() / 1000.0, int(kills));
    std::printf("%-58s %10s %10s\n", "", "measured", "goal");
    std::printf("%-58s %10lld %10lld\n", "documents stored", stored.documents, acknowledged);
    std::printf("%-58s %10lld %10d\n", "partial documents", stored.partial, 0);
    std::printf("%-58s %10lld %10d\n", "numbers without document, documents without number",
                stored.unpaired, 0);
    std::printf("%-58s %10lld %10d\n", "numbers stored twice", stored.duplicates, 0);
    std::printf("%-58s %10lld %10d\n", "archive places given twice", stored.sharedPlaces, 0);
    std::printf("%-58s %10d %10s\n", "killed server's terminals: saves acknowledged",
                onKilled.saved, "");
    std::printf("%-58s %10d %10s\n", "  saves without answer found stored after the restart",
                onKilled.foundAfter, "");
    std::printf("%-58s %10d %10s\n", "  steps broken by the kills", onKilled.errors, "");
    std::printf("%-58s %10d %10s\n", "  saves after the first kill (recovery)",
                onKilled.savedAfterKill, "> 0");
    std::printf("%-58s %10d %10s\n", "other server's terminals: saves acknowledged", onSteady.saved,
                "");
    std::printf("%-58s %10d %10d\n", "  steps that failed", onSteady.errors, 0);
    std::printf("%-58s %10d %10d\n", "numbers refused (all are new)",
                onKilled.refused + onSteady.refused, 0);
    const bool ok = stored.documents == acknowledged && stored.partial == 0 &&
                    stored.unpaired == 0 && stored.duplicates == 0 && stored.sharedPlaces == 0 &&
                    onKilled.savedAfterKill > 0 && onSteady.errors == 0 &&
                    onKilled.refused + onSteady.refused == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
