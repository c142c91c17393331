// Several calls on their way together on one connection: every answer reaches its own call,
// also with large values both ways (neither end may wait for the other to read), over TLS
// and through a delaying network.
#include "bench/DelayRelay.h"
#include "rpc/Client.h"
#include "tests/rpc/TestMethods.h"

#include <QBuffer>
#include <QFile>
#include <QSslKey>
#include <QTest>

using namespace rpc;

namespace {

// Directory of the test server's certificate and key, taken from the TLS_DIR macro.
const QString Tls = QStringLiteral(TLS_DIR);

QSslConfiguration serverTls() {
    QFile certificate(Tls + "/server-cert.pem");
    QFile key(Tls + "/server-key.pem");
    // qFatal stops the whole test process if either file cannot be opened.
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("test certificate missing");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certificate));
    // The key file is read as an RSA key in PEM form.
    config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    return config;
}

// The test methods, served plain or over TLS, reached directly or through a delaying relay.
struct Endpoint {
    Endpoint(bool tls, int delayUs) {
        ServerOptions options;
        if (tls)
            options.tls = serverTls();
        server = std::make_unique<Server>(makeTestCredentials(), makeTestMethods(), options);
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        // Only a positive delay puts a DelayRelay between client and server; the client then
        // connects to the relay's port.
        if (delayUs > 0)
            relay = std::make_unique<DelayRelay>(server->serverPort(),
                                                 std::chrono::microseconds(delayUs));
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(relay ? relay->port() : server->serverPort()));
        connection.setParam("DSAuthenticationUser", "7");
        connection.setParam("DSAuthenticationPassword", "secret");
        if (tls)
            connection.setParam("ServerCertificate", Tls + "/server-cert.pem");
        connection.open();
    }

    std::unique_ptr<Command> prepared(const QString& method, const Signature& signature) {
        auto command = connection.dbxConnection()->createCommand();
        command->setCommandType("DataSnap.ServerMethod");
        command->setText("TServerMethods1." + method);
        // Preparing takes a round trip of its own, so it also reads whatever answers are already
        // waiting on the connection.
        command->prepare(signature);
        return command;
    }

    // Members are destroyed in reverse order, so the connection closes and the relay stops before
    // the server goes.
    std::unique_ptr<Server> server;
    std::unique_ptr<DelayRelay> relay;
    SqlConnection connection;
};

// Returns the id that receive() and forget() take for this call; an even number sets the flag,
// giving '+' in the result.
quint64 sendEcho(Command& echo, const QString& text, int number, const QByteArray& data) {
    QBuffer stream;
    stream.setData(data);
    stream.open(QIODevice::ReadOnly);
    echo.parameter(0).setWideString(text);
    echo.parameter(1).setInt32(number);
    echo.parameter(2).setStream(&stream);
    // The int64 var starts at 0; Echo overwrites it with the stream size or -1.
    echo.parameter(3).setInt64(0);
    echo.parameter(4).setBoolean(number % 2 == 0);
    return echo.send();
}

QByteArray payload(int i, int bytes) {
    // The fill letter cycles with i and the first byte is i mod 256, so each call's data differs
    // and a mixed-up answer fails the comparison; for i = 27 the data is 'b' bytes with a first
    // byte of 27.
    QByteArray data(bytes, char('a' + i % 26));
    if (bytes > 0)
        data[0] = char(i % 256);
    return data;
}

// Gives either the slept milliseconds or the server's error text as a string, so that results and
// failures compare alike.
QString takeSleep(Command& sleep, quint64 call) {
    try {
        sleep.receive(call);
        return QString::number(sleep.parameter(1).getInt32());
    } catch (const RemoteError& e) {
        return e.message();
    }
}

} // namespace

class PipelineTest : public QObject {
    Q_OBJECT

private slots:
    void everyAnswerReachesItsCall_data();
    void everyAnswerReachesItsCall();
    void answersTakenInAnyOrder();
    void serverErrorFailsOnlyItsCall();
    void forgottenAnswersAreDropped();
    void lostConnectionFailsEveryCallOnItsWay_data();
    void lostConnectionFailsEveryCallOnItsWay();
};

void PipelineTest::everyAnswerReachesItsCall_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("delayUs");
    QTest::addColumn<int>("calls");
    QTest::addColumn<int>("bytes");
    QTest::newRow("small, plain") << false << 0 << 500 << 16;
    QTest::newRow("small, TLS") << true << 0 << 500 << 16;
    // The delayed row sends fewer calls, as each answer is held back by the relay.
    QTest::newRow("small, delayed") << false << 2000 << 300 << 16;
    // 40 MB each way: far more than the sockets hold while nobody reads.
    QTest::newRow("large, plain") << false << 0 << 200 << 200000;
    QTest::newRow("large, TLS") << true << 0 << 200 << 200000;
}

void PipelineTest::everyAnswerReachesItsCall() {
    QFETCH(bool, tls);
    QFETCH(int, delayUs);
    QFETCH(int, calls);
    QFETCH(int, bytes);
    Endpoint endpoint(tls, delayUs);
    auto echo = endpoint.prepared("Echo", EchoSignature);
    std::vector<quint64> sent;
    // Every call goes out before any answer is taken, so answers build up at both ends while
    // sending goes on.
    for (int i = 0; i < calls; ++i)
        sent.push_back(sendEcho(*echo, QString::number(i), i, payload(i, bytes)));
    for (int i = 0; i < calls; ++i) {
        echo->receive(sent[i]);
        QCOMPARE(echo->parameter(0).getWideString(), QString::number(i) + "!");
        QCOMPARE(echo->parameter(1).getInt32(), 2 * i);
        QByteArray reversed = payload(i, bytes);
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(echo->parameter(2).getStream()->readAll(), reversed);
        // Index 5 is the result: user "7", the text, and '+' for even i.
        QCOMPARE(echo->parameter(5).getWideString(),
                 "7:" + QString::number(i) + (i % 2 == 0 ? "+" : "-"));
    }
    // Many calls at once must not cost the connection.
    QVERIFY(endpoint.connection.connected());
}

void PipelineTest::answersTakenInAnyOrder() {
    Endpoint endpoint(false, 0);
    auto sleep = endpoint.prepared("Sleep", SleepSignature);
    // The first call sleeps 30 ms and the second 1 ms, and the second is taken first.
    sleep->parameter(0).setInt32(30);
    const quint64 first = sleep->send();
    sleep->parameter(0).setInt32(1);
    const quint64 second = sleep->send();
    // A command prepared (a round trip of its own) while both are on their way.
    auto echo = endpoint.prepared("Echo", EchoSignature);
    // Number 4 comes back doubled as 8 in parameter 1.
    const quint64 third = sendEcho(*echo, "x", 4, {});
    QCOMPARE(takeSleep(*sleep, second), "1");
    echo->receive(third);
    QCOMPARE(echo->parameter(1).getInt32(), 8);
    QCOMPARE(takeSleep(*sleep, first), "30");
    // An answer is taken once.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, sleep->receive(first));
}

void PipelineTest::serverErrorFailsOnlyItsCall() {
    Endpoint endpoint(false, 0);
    auto echo = endpoint.prepared("Echo", EchoSignature);
    auto fail = endpoint.prepared("Fail", FailSignature);
    // Echo calls sent before and after the failing one must still get their own answers.
    const quint64 before = sendEcho(*echo, "before", 1, {});
    fail->parameter(0).setWideString("MAT");
    fail->parameter(1).setInt32(5);
    const quint64 failing = fail->send();
    const quint64 after = sendEcho(*echo, "after", 2, {});

    echo->receive(before);
    QCOMPARE(echo->parameter(0).getWideString(), "before!");
    try {
        fail->receive(failing);
        QFAIL("the server's error was not raised");
    } catch (const RemoteError& e) {
        QCOMPARE(e.className(), "EDatabaseError");
        // The message ends in "changed" because Fail builds it after overwriting parameter 0 on
        // the server.
        QCOMPARE(e.message(), "Table not found: changed");
    }
    QCOMPARE(fail->parameter(0).getWideString(), "MAT"); // nothing overwritten
    echo->receive(after);
    QCOMPARE(echo->parameter(0).getWideString(), "after!");
    QVERIFY(endpoint.connection.connected());
}

void PipelineTest::forgottenAnswersAreDropped() {
    Endpoint endpoint(false, 0);
    auto echo = endpoint.prepared("Echo", EchoSignature);
    const quint64 taken = sendEcho(*echo, "taken", 1, {});
    const quint64 arrived = sendEcho(*echo, "arrived", 2, {});
    const quint64 forgotten = sendEcho(*echo, "forgotten", 3, {});
    echo->receive(taken);
    // Forgotten before its answer arrived.
    echo->forget(forgotten);
    auto sleep = endpoint.prepared("Sleep", SleepSignature); // reads both answers on its way
    // Forgotten after the Sleep prepare above has read its answer.
    echo->forget(arrived);
    // A new call on the same command still gets its own answer after both dropped ones.
    echo->receive(sendEcho(*echo, "next", 4, {}));
    QCOMPARE(echo->parameter(0).getWideString(), "next!");
    QVERIFY_THROWS_EXCEPTION(std::logic_error, echo->receive(arrived));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, echo->receive(forgotten));
}

void PipelineTest::lostConnectionFailsEveryCallOnItsWay_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("plain") << false;
    QTest::newRow("TLS") << true;
}

void PipelineTest::lostConnectionFailsEveryCallOnItsWay() {
    QFETCH(bool, tls);
    // A 1000 µs relay delay, and the relay gives the test a connection it can cut.
    Endpoint endpoint(tls, 1000);
    auto sleep = endpoint.prepared("Sleep", SleepSignature);
    std::vector<quint64> sent;
    for (int i = 0; i < 5; ++i) {
        // Each call sleeps 100 ms, so the four later calls are still on their way when the relay
        // is cut.
        sleep->parameter(0).setInt32(100);
        sent.push_back(sleep->send());
    }
    QCOMPARE(takeSleep(*sleep, sent[0]), "100");
    endpoint.relay->cutConnections();
    QStringList errors;
    for (std::size_t i = 1; i < sent.size(); ++i)
        errors << takeSleep(*sleep, sent[i]);
    QVERIFY2(errors[0].startsWith("Socket error (10060): "), qPrintable(errors[0]));
    // All four remaining calls must fail with the same text, and the connection must report itself
    // closed.
    QCOMPARE(errors, QStringList(4, errors[0]));
    QVERIFY(!endpoint.connection.connected());
}

QTEST_GUILESS_MAIN(PipelineTest)
#include "tst_pipeline.moc"
