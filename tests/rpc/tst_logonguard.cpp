// Guessing passwords over the protocol: failed log-ons are answered later and later, then
// refused for a while; the log names user and address, never the password, on one line.
#include "rpc/Client.h"
#include "rpc/Wire.h"
#include "tests/rpc/TestMethods.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>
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

// Returns the lines so far and leaves the list empty, in one locked step.
QStringList takeLog() {
    std::lock_guard lock(logMutex);
    return std::exchange(logLines, {});
}

// Milliseconds until the answer to one log-on; the refusal's text in error.
qint64 logOn(quint16 port, const QString& user, const QString& password, QString* error) {
    SqlConnection c;
    c.setParam("HostName", "127.0.0.1");
    c.setParam("Port", QString::number(port));
    c.setParam("DSAuthenticationUser", user);
    c.setParam("DSAuthenticationPassword", password);
    QElapsedTimer timer;
    // Timing starts before open(), so the result includes any delay the server adds; only a
    // RemoteError is caught, and success clears error.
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
        // The test expects failed answers to take at least 200, 400, 800 and 1600 ms, doubling up
        // to 1600. After the fourth failure the right password must be refused without being
        // checked.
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
        QCOMPARE(log.filter("log-on refused for user").size(), 4);
        QCOMPARE(log.filter("log-on not tried for user").size(), 1);
        for (const QString& line : log) {
            QVERIFY(!line.contains("guess-"));
            QVERIFY(!line.contains("secret"));
        }
        // Five log-ons, four refused and one not tried, so at least five lines must name the
        // client address.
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

    // Silent connections that never log on cannot fill the server: the oldest are dropped
    // with an error frame, and a terminal still gets in.
    void silentConnectionsKeepNoTerminalOut() {
        // Default options, so only the server's default limits apply to connections that never log
        // on.
        Server server(makeTestCredentials(), makeTestMethods());
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < 200; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            silent.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
            // Each socket connects and then stays silent, never starting a log-on.
            QVERIFY(silent.back()->waitForConnected(2000));
        }
        QString error;
        // A real terminal must still log on while the 200 silent sockets are open.
        logOn(server.serverPort(), "7", "secret", &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        QTcpSocket& first = *silent.front();
        // Each frame starts with a 4-byte big-endian length, so the test first waits until those 4
        // bytes are buffered.
        QTRY_VERIFY(first.waitForReadyRead(50) || first.bytesAvailable() >= 4);
        // peek leaves the length unread, so this waits until the length plus that many payload
        // bytes are buffered, for example 4 + 30 = 34 bytes for a 30-byte payload.
        QTRY_VERIFY(first.waitForReadyRead(50) ||
                    first.bytesAvailable() >=
                        4 + qFromBigEndian<quint32>(first.peek(4).constData()));
        const quint32 size = qFromBigEndian<quint32>(first.read(4).constData());
        // Only the payload after the length goes to decodePayload.
        const wire::Message frame = wire::decodePayload(first.read(size));
        QCOMPARE(frame.type(), QString("error"));
        QVERIFY(frame.value(QLatin1String("text")).toString().contains("waiting to log on"));
    }

    void aFullServerAnswersWithAnError() {
        ServerOptions options;
        // Two open connections reach the limit, so a third terminal must be answered with an
        // error.
        options.maxConnections = 2;
        Server server(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        std::vector<std::unique_ptr<SqlConnection>> terminals;
        for (int i = 0; i < 2; ++i) {
            terminals.push_back(std::make_unique<SqlConnection>());
            terminals.back()->setParam("HostName", "127.0.0.1");
            terminals.back()->setParam("Port", QString::number(server.serverPort()));
            terminals.back()->setParam("DSAuthenticationUser", "7");
            terminals.back()->setParam("DSAuthenticationPassword", "secret");
            // Both terminals must log on; open() is not wrapped in a try here.
            terminals.back()->open();
        }
        QString error;
        logOn(server.serverPort(), "7", "secret", &error);
        QVERIFY2(error.contains("Too many connections"), qPrintable(error));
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
#include "tst_logonguard.moc"
