// Guessing passwords over the protocol: failed log-ons are answered later and later, then
// refused for a while; the log names user and address, never the password, on one line.
#include "TestMethods.h"
#include "rpc/Client.h"

#include <QElapsedTimer>
#include <QTest>
#include <mutex>

using namespace rpc;

namespace {

// The installed handler appends every message here; the mutex keeps appends and takeLog from
// overlapping if the server logs from another thread.
std::mutex logMutex;
QStringList logLines;

void collect(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(logMutex);
    logLines << text;
}

QStringList takeLog() {
    std::lock_guard lock(logMutex);
    // Returns the lines so far and leaves the list empty, in one locked step.
    return std::exchange(logLines, {});
}

// Milliseconds until the answer to one log-on; the refusal's text in error.
qint64 logOn(quint16 port, const QString& user, const QString& password, QString* error) {
    SqlConnection c;
    c.setParam("HostName", "127.0.0.1");
    c.setParam("Port", QString::number(port));
    c.setParam("DSAuthenticationUser", user);
    c.setParam("DSAuthenticationPassword", password);
    // Timing starts before open(), so the result includes any delay the server adds before
    // answering; only a RemoteError is caught, and success clears error.
    QElapsedTimer timer;
    timer.start();
    try {
        c.open();
        error->clear();
    } catch (const RemoteError& e) {
        *error = QString::fromUtf8(e.what());
    }
    return timer.elapsed();
}

} // namespace

class LogOnGuardTest : public QObject {
    Q_OBJECT

private slots:
    // Each test slot logs into logLines, and cleanup puts the default handler back.
    void init() { qInstallMessageHandler(collect); }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void guessingIsSlowedThenRefused() {
        ServerOptions options;
        // The test expects failed answers to take at least 200, 400, 800 and 1600 ms in turn,
        // doubling up to 1600. After the fourth failure it expects the right password to be
        // refused without being checked.
        options.throttle = {200, 1600, 4, 100};
        Server server(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Drops lines logged while the server started, so the counts below see only the log-ons.
        takeLog();

        QString error;
        const int least[] = {200, 400, 800, 1600};
        for (int i = 0; i < 4; ++i) {
            const QString guess = QString("guess-%1").arg(i);
            QVERIFY(logOn(server.serverPort(), "7", guess, &error) >= least[i]);
            QVERIFY(!error.isEmpty());
        }
        // The right password no longer gets a try within the minute.
        logOn(server.serverPort(), "7", "secret", &error);
        QVERIFY2(error.contains("Too many failed log-ons"), qPrintable(error));

        const QStringList log = takeLog();
        // Four guesses are refused and the fifth log-on is not tried, and no line may carry a
        // password.
        QCOMPARE(log.filter("log-on refused for user").size(), 4);
        QCOMPARE(log.filter("log-on not tried for user").size(), 1);
        for (const QString& line : log) {
            QVERIFY(!line.contains("guess-"));
            QVERIFY(!line.contains("secret"));
        }
        // At least one line per log-on must name the client address.
        QVERIFY(log.filter("127.0.0.1").size() >= 5);
    }

    void aRightPasswordClearsTheUsersCount() {
        ServerOptions options;
        // With the third value at 2, the two wrong guesses would add up to it unless the right
        // password in between resets the user's count.
        options.throttle = {1, 1, 2, 100};
        Server server(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QString error;
        logOn(server.serverPort(), "7", "wrong", &error);
        logOn(server.serverPort(), "7", "secret", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        logOn(server.serverPort(), "7", "wrong", &error);
        logOn(server.serverPort(), "7", "secret", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void aUserNameCannotForgeLogLines() {
        ServerOptions options;
        options.throttle = {1, 1, 10, 100};
        Server server(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        takeLog();
        QString error;
        // Written as it is, the newline in the user name would start a second, made-up log line.
        logOn(server.serverPort(), "7\nappserver: all fine", "wrong", &error);
        const QStringList log = takeLog().filter("log-on refused");
        QCOMPARE(log.size(), 1);
        QVERIFY(!log[0].contains('\n'));
        // The first literal matches two backslashes before n, the second a single one; either
        // escaped form passes.
        QVERIFY(log[0].contains("7\\\\nappserver: all fine") || log[0].contains("7\\nappserver"));
    }
};

QTEST_GUILESS_MAIN(LogOnGuardTest)
#include "tst_logon_guard.moc"
