/*
 * Exercises the rpc client and server over TCP: connection parameters, value round trips through
 * Echo, refused log-ons, timeouts, a killed server process, malformed frames, server-side
 * parameter checks, concurrent clients and the lifetime of per-session state. Many cases start a
 * TestServer, open an SqlConnection built by connection(), prepare a TServerMethods1 method
 * against a Signature and call executeUpdate, then read results back from the same parameter
 * slots. Other cases bypass the client and speak the framed CBOR protocol directly through
 * QTcpSocket or wire::FrameIO. After a failure, most cases check that the same connection or
 * server still answers a well-formed call.
 */
#include "rpc/Client.h"
#include "rpc/Wire.h"
#include "tests/rpc/TestMethods.h"

#include <QBuffer>
#include <QCborArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <csignal>
#include <mutex>
#include <thread>

using namespace rpc;

namespace {

// The default user 7 with password "secret" is the pair the refusal test falls back to as the
// working log-on.
std::unique_ptr<SqlConnection> connection(quint16 port, const QString& user = "7",
                                          const QString& password = "secret") {
    auto c = std::make_unique<SqlConnection>();
    c->setParam("HostName", "127.0.0.1");
    c->setParam("Port", QString::number(port));
    c->setParam("DSAuthenticationUser", user);
    c->setParam("DSAuthenticationPassword", password);
    return c;
}

// Prepare compares the given signature with the server's method, and it throws RemoteError on a
// mismatch, as prepareChecksSignature shows.
std::unique_ptr<Command> prepared(SqlConnection& c, const QString& method,
                                  const Signature& signature) {
    auto command = c.dbxConnection()->createCommand();
    command->setCommandType("DataSnap.ServerMethod");
    command->setText("TServerMethods1." + method);
    command->prepare(signature);
    return command;
}

// Parameter 0 carries the milliseconds in and parameter 1 brings the result out; the tests expect
// the input back, for example sleepCall(c, 3) returns 3.
int sleepCall(SqlConnection& c, int ms) {
    auto command = prepared(c, "Sleep", SleepSignature);
    command->parameter(0).setInt32(ms);
    command->executeUpdate();
    return command->parameter(1).getInt32();
}

// The probe stops listening when it is destroyed on return, so the port is free with nothing
// listening on it.
quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Transport failures the logon tells apart by these numbers; a refused log-on names none.
bool namesSocketNumber(const QString& text) {
    // Refusal checks pass only when none of these three numbers appears in the text.
    return text.contains("10060") || text.contains("10061") || text.contains("10051");
}

// Prefixes the payload with its length as four big-endian bytes, not counting the header; a 3-byte
// payload gets the header 00 00 00 03.
QByteArray frame(const QByteArray& payload) {
    QByteArray header(4, 0);
    qToBigEndian(quint32(payload.size()), header.data());
    return header + payload;
}

// Waits in 50 ms steps so the socket processes the server's close. Returns true once the socket
// has left the connected state, or false if ms ran out first.
bool waitClosed(QTcpSocket& socket, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < ms)
        socket.waitForReadyRead(50);
    return socket.state() != QAbstractSocket::ConnectedState;
}

} // namespace

class TransportTest : public QObject {
    Q_OBJECT

private slots:
    void connectionParameters();
    void varValuesRoundTrip_data();
    void varValuesRoundTrip();
    void openingAnOpenConnectionDoesNothing();
    void refusedLogOnNamesNoSocketError_data();
    void refusedLogOnNamesNoSocketError();
    void connectionRefused();
    void serverExceptionLeavesValuesAndConnection();
    void prepareChecksSignature_data();
    void prepareChecksSignature();
    void callTimeOut();
    void serverKilledMidCall();
    void badFrameClosesOnlyThatConnection_data();
    void badFrameClosesOnlyThatConnection();
    void serverChecksEveryParameter_data();
    void serverChecksEveryParameter();
    void slowCallDoesNotBlockOtherClient();
    void closedConnection();
    void sessionStateEndsWithItsConnection();
    void silentClientIsDroppedBeforeLogOn();
};

void TransportTest::connectionParameters() {
    SqlConnection c;
    QCOMPARE(c.driverName(), "Datasnap");
    QVERIFY(!c.loginPrompt());
    // A fresh connection holds only these three fixed entries, with no HostName or Port.
    QCOMPARE(c.params(), QStringList({"CommunicationProtocol=tcp/ip", "DatasnapContext=datasnap/",
                                      "Filters={}"}));
    c.setParam("HostName", "a");
    c.setParam("HostName", "b");
    // The second setParam replaces the first, so only one entry is added to the three.
    QCOMPARE(c.params().size(), 4);
    QCOMPARE(c.param("HostName"), "b");
    // Appending through params() changes later lookups, so params() gives access to the stored
    // list itself.
    c.params().append("HostName=c"); // a later entry replaces an earlier one
    QCOMPARE(c.param("HostName"), "c");
    QCOMPARE(c.param("Port"), QString());
    QVERIFY(!c.connected());
    QVERIFY(!c.dbxConnection());
}

void TransportTest::varValuesRoundTrip_data() {
    QTest::addColumn<bool>("withStream");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("no stream") << false << QByteArray() << QString();
    QTest::newRow("empty stream") << true << QByteArray() << "abc";
    QTest::newRow("bytes and cyrillic") << true << QByteArray("\x00\x01\xff", 3) << "Заявка";
    // 2 << 20 is 2 MiB, which checks that a large stream survives framing in both directions.
    QTest::newRow("2 MB") << true << QByteArray(2 << 20, 'q') << "big";
}

void TransportTest::varValuesRoundTrip() {
    QFETCH(bool, withStream);
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    TestServer server;
    auto c = connection(server.port());
    c->open();
    QVERIFY(c->connected());
    auto echo = prepared(*c, "Echo", EchoSignature);
    QBuffer stream;
    stream.setData(data);
    stream.open(QIODevice::ReadOnly);
    echo->parameter(0).setWideString(text);
    echo->parameter(1).setInt32(-21);
    echo->parameter(2).setStream(withStream ? &stream : nullptr);
    echo->parameter(3).setInt64(123);
    echo->parameter(4).setBoolean(true);
    echo->executeUpdate();

    // As these checks show, Echo appends "!" to the text and doubles the int (-21 becomes -42). It
    // returns the stream reversed and rewound, and sets the size to the stream length, or -1 when
    // no stream was sent. Its result is "7:" plus the text plus "+", where 7 is the logged-on
    // user.
    QCOMPARE(echo->parameter(0).getWideString(), text + "!");
    QCOMPARE(echo->parameter(1).getInt32(), -42);
    std::unique_ptr<QIODevice> back = echo->parameter(2).getStream();
    QCOMPARE(bool(back), withStream);
    if (back) {
        QByteArray reversed = data;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(back->pos(), 0);
        QCOMPARE(back->readAll(), reversed);
    }
    QCOMPARE(echo->parameter(3).getInt64(), withStream ? data.size() : -1);
    QCOMPARE(echo->parameter(5).getWideString(), "7:" + text + "+");
    // Slot 5 is the read-only result, a text cannot be set on an int32 slot, and index 6 lies past
    // the five parameters plus the result.
    QVERIFY_THROWS_EXCEPTION(RemoteError, echo->parameter(5).setWideString("result"));
    QVERIFY_THROWS_EXCEPTION(RemoteError, echo->parameter(1).setWideString("not a number"));
    QVERIFY_THROWS_EXCEPTION(RemoteError, echo->parameter(6));
}

void TransportTest::openingAnOpenConnectionDoesNothing() {
    TestServer server;
    auto c = connection(server.port());
    c->open();
    DbxConnection* link = c->dbxConnection();
    QVERIFY(link);
    // One call is made first so that the prepare count is already 1 before the second open.
    QCOMPARE(sleepCall(*c, 0), 0);
    c->open();
    QCOMPARE(c->dbxConnection(), link);
    QCOMPARE(link->prepareCount(), 1); // the same link, no new log-on
    QCOMPARE(server.server->connectionCount(), 1);
}

void TransportTest::refusedLogOnNamesNoSocketError_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("wrong password") << "7"
                                    << "Secret";
    QTest::newRow("unknown user") << "8"
                                  << "secret";
    QTest::newRow("empty") << ""
                           << "";
}

void TransportTest::refusedLogOnNamesNoSocketError() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    TestServer server;
    auto c = connection(server.port(), user, password);
    try {
        c->open();
        QFAIL("log-on accepted");
    } catch (const RemoteError& e) {
        QVERIFY2(!namesSocketNumber(e.message()), qPrintable(e.message()));
        // An empty password is contained in every string, so the no-leak check only applies to
        // non-empty passwords.
        QVERIFY(!e.message().contains(password) || password.isEmpty());
    }
    // A refused open leaves the component closed with no link, and it can be reused after its
    // params are corrected.
    QVERIFY(!c->connected());
    QVERIFY(!c->dbxConnection());
    // A new attempt with the right password on the same component works.
    c->setParam("DSAuthenticationUser", "7");
    c->setParam("DSAuthenticationPassword", "secret");
    c->open();
    QCOMPARE(sleepCall(*c, 1), 1);
}

void TransportTest::connectionRefused() {
    auto c = connection(unusedPort());
    try {
        c->open();
        QFAIL("connected to nothing");
    } catch (const RemoteError& e) {
        // indexOf > 0 requires the number in parentheses to follow some leading text rather than
        // start the message.
        QVERIFY2(e.message().indexOf("(10061)") > 0, qPrintable(e.message()));
    }
    QVERIFY(!c->connected());
}

void TransportTest::serverExceptionLeavesValuesAndConnection() {
    TestServer server;
    auto c = connection(server.port());
    c->open();
    auto fail = prepared(*c, "Fail", FailSignature);
    fail->parameter(0).setWideString("Sprem");
    fail->parameter(1).setInt32(5);
    try {
        fail->executeUpdate();
        QFAIL("no exception");
    } catch (const RemoteError& e) {
        // The server's exception class and message arrive unchanged in the RemoteError.
        QCOMPARE(e.message(), "Table not found: changed");
        QCOMPARE(e.className(), "EDatabaseError");
    }
    // Values set before the failed call are kept. Slot 2 was never set, so reading it still
    // throws.
    QCOMPARE(fail->parameter(0).getWideString(), "Sprem");
    QCOMPARE(fail->parameter(1).getInt32(), 5);
    QVERIFY_THROWS_EXCEPTION(RemoteError, fail->parameter(2).getBoolean()); // never set
    QVERIFY(c->connected());
    QCOMPARE(sleepCall(*c, 2), 2);
}

void TransportTest::prepareChecksSignature_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<Signature>("signature");
    // Each row changes one thing in Sleep's signature: the direction of its input, the result
    // type, or the number of parameters. The first row names a method the server lacks.
    Signature wrongDirection = SleepSignature;
    wrongDirection.params[0].direction = Direction::Var;
    Signature wrongResult = SleepSignature;
    wrongResult.result = ParamType::Int64;
    Signature extra = SleepSignature;
    extra.params.append({ParamType::Text, Direction::In, "X"});
    QTest::newRow("unknown method") << "Nope" << SleepSignature;
    QTest::newRow("direction") << "Sleep" << wrongDirection;
    QTest::newRow("result") << "Sleep" << wrongResult;
    QTest::newRow("count") << "Sleep" << extra;
}

void TransportTest::prepareChecksSignature() {
    QFETCH(QString, method);
    QFETCH(Signature, signature);
    TestServer server;
    auto c = connection(server.port());
    c->open();
    auto command = c->dbxConnection()->createCommand();
    command->setCommandType("DataSnap.ServerMethod");
    command->setText("TServerMethods1." + method);
    QVERIFY_THROWS_EXCEPTION(RemoteError, command->prepare(signature));
    // A failed prepare leaves the command unprepared, so executing it throws too, while the
    // connection stays usable.
    QVERIFY(!command->isPrepared());
    QVERIFY_THROWS_EXCEPTION(RemoteError, command->executeUpdate());
    QCOMPARE(sleepCall(*c, 3), 3); // the connection goes on
}

void TransportTest::callTimeOut() {
    TestServer server;
    auto c = connection(server.port());
    // A 200 ms limit against a 1500 ms sleep; the elapsed < 1400 check shows the call ended on the
    // timeout rather than after the sleep.
    c->setCallTimeoutMs(200);
    c->open();
    auto sleep = prepared(*c, "Sleep", SleepSignature);
    sleep->parameter(0).setInt32(1500);
    QElapsedTimer timer;
    timer.start();
    try {
        sleep->executeUpdate();
        QFAIL("no time-out");
    } catch (const RemoteError& e) {
        QVERIFY2(e.message().indexOf("(10060)") > 0, qPrintable(e.message()));
    }
    QVERIFY(timer.elapsed() < 1400);
    // The late answer must not be taken for the next call's.
    QVERIFY(!c->connected());
    QVERIFY_THROWS_EXCEPTION(RemoteError, sleep->executeUpdate());
    c->setCallTimeoutMs(5000);
    c->open();
    QCOMPARE(sleepCall(*c, 4), 4);
}

void TransportTest::serverKilledMidCall() {
    QProcess process;
    // RPC_TEST_SERVER is a build-time path to a separate server program that prints its listening
    // port as its first output line.
    process.start(RPC_TEST_SERVER);
    QVERIFY(process.waitForStarted(5000));
    QVERIFY(process.waitForReadyRead(10000));
    const quint16 port = process.readLine().trimmed().toUShort();
    QVERIFY(port != 0);

    auto c = connection(port);
    c->open();
    auto sleep = prepared(*c, "Sleep", SleepSignature);
    sleep->parameter(0).setInt32(20000);
    const qint64 pid = process.processId();
    // Kills the server 300 ms into a 20 s call; the call must fail with the (10060) text within 5
    // s instead of waiting out the sleep.
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid_t(pid), SIGKILL);
    });
    QElapsedTimer timer;
    timer.start();
    QString message;
    try {
        sleep->executeUpdate();
    } catch (const RemoteError& e) {
        message = e.message();
    }
    killer.join();
    process.waitForFinished(5000);
    QVERIFY2(message.indexOf("(10060)") > 0, qPrintable(message));
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY(!c->connected());
}

void TransportTest::badFrameClosesOnlyThatConnection_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Each row breaks one framing or protocol rule. "two maps" packs a hello and a second CBOR
    // item into one frame, and "command before log-on" sends a well-formed prepare with no hello
    // first.
    QTest::newRow("not CBOR") << frame("\xff\xff\xff\xff");
    QTest::newRow("CBOR but no map") << frame(QCborValue(42).toCbor());
    QTest::newRow("two maps") << frame(QCborMap{{"t", "hello"}}.toCborValue().toCbor() +
                                       QCborMap{}.toCborValue().toCbor());
    QTest::newRow("map without type") << frame(QCborMap{{"v", 1}}.toCborValue().toCbor());
    QTest::newRow("unknown message") << frame(QCborMap{{"t", "shutdown"}}.toCborValue().toCbor());
    QTest::newRow("command before log-on") << frame(QCborMap{
        {"t", "prepare"}, {"type", "DataSnap.ServerMethod"}, {"text", "TServerMethods1.Sleep"}}
                                                        .toCborValue()
                                                        .toCbor());
    // Declares a length of 0xffffffff but sends only 1024 bytes, so the server must close the
    // connection from the header alone, without waiting for the rest.
    QTest::newRow("oversized") << QByteArray("\xff\xff\xff\xff", 4) + QByteArray(1024, 'a');
}

void TransportTest::badFrameClosesOnlyThatConnection() {
    QFETCH(QByteArray, bytes);
    TestServer server;
    auto good = connection(server.port());
    // The good client logs on before the bad bytes arrive, to show an existing session survives;
    // another shows that new log-ons are still accepted.
    good->open();

    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(bad.waitForConnected(5000));
    bad.write(bytes);
    QVERIFY(bad.waitForBytesWritten(5000));
    QVERIFY(waitClosed(bad, 5000));
    QCOMPARE(sleepCall(*good, 5), 5);
    auto another = connection(server.port());
    another->open();
    QCOMPARE(sleepCall(*another, 6), 6);
}

void TransportTest::serverChecksEveryParameter_data() {
    QTest::addColumn<QCborArray>("params");
    // Each row departs from the accepted array {1, 0, 7} used at the end of the test, by count or
    // by one element.
    QTest::newRow("missing") << QCborArray{};
    QTest::newRow("too many") << QCborArray{1, 0, 5, 1, 0, 5};
    QTest::newRow("incomplete") << QCborArray{1, 0};
    QTest::newRow("wrong type") << QCborArray{0, 0, "5"};
    QTest::newRow("wrong direction") << QCborArray{1, 1, 5};
    QTest::newRow("value of another kind") << QCborArray{1, 0, "5"};
    QTest::newRow("int32 out of range") << QCborArray{1, 0, qint64(1) << 40};
    QTest::newRow("type not a number") << QCborArray{"1", 0, 5};
}

// The client always sends what its signature says; a foreign client may not.
void TransportTest::serverChecksEveryParameter() {
    QFETCH(QCborArray, params);
    TestServer server;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(socket.waitForConnected(5000));
    // Frames are limited to 1 << 20 bytes (1 MiB) on this hand-driven connection.
    wire::FrameIO io(socket, 1 << 20);
    // Performs the SCRAM log-on by hand: hello carries client-first, the reply carries the
    // server's data, and clientFinal returns an optional proof, which is empty when that data
    // cannot be used. The server then answers the proof with welcome.
    ScramClient scram("7", "secret");
    io.send(QCborMap{{"t", "hello"}, {"v", 1}, {"scram", QString::fromUtf8(scram.clientFirst())}},
            5000);
    const auto proof = scram.clientFinal(io.receive(5000).map.value("scram").toString().toUtf8());
    QVERIFY(proof);
    io.send(QCborMap{{"t", "proof"}, {"scram", QString::fromUtf8(*proof)}}, 5000);
    QCOMPARE(io.receive(5000).map.value("t").toString(), "welcome");
    io.send(QCborMap{{"t", "prepare"},
                     {"type", "DataSnap.ServerMethod"},
                     {"text", "TServerMethods1.Sleep"}},
            5000);
    const QCborMap prepared = io.receive(5000).map;
    QCOMPARE(prepared.value("t").toString(), "prepared");
    // The handle returned by prepared names the prepared command in each execute.
    const QCborMap execute{
        {"t", "execute"}, {"handle", prepared.value("handle")}, {"params", params}};

    io.send(execute, 5000);
    const QCborMap reply = io.receive(5000).map;
    // A mismatch gets an error reply of class EParameterMismatch instead of a closed connection,
    // unlike the bad frames above.
    QCOMPARE(reply.value("t").toString(), "error");
    QCOMPARE(reply.value("class").toString(), "EParameterMismatch");
    // A well-formed call on the same connection still works.
    io.send(QCborMap{{"t", "execute"},
                     {"handle", prepared.value("handle")},
                     {"params", QCborArray{1, 0, 7}}},
            5000);
    QCOMPARE(io.receive(5000).map.value("values").toArray(), QCborArray({1, 1, 7}));
}

void TransportTest::slowCallDoesNotBlockOtherClient() {
    TestServer server;
    int slowResult = 0;
    // The slow client runs on its own thread and starts 200 ms ahead, so its 1500 ms Sleep is in
    // progress while the second client logs on and calls. slowResult is read only after join.
    std::thread slowClient([&] {
        auto c = connection(server.port());
        c->open();
        slowResult = sleepCall(*c, 1500);
    });
    QTest::qWait(200);
    auto c = connection(server.port());
    QElapsedTimer timer;
    timer.start();
    c->open();
    QCOMPARE(sleepCall(*c, 0), 0);
    const qint64 quick = timer.elapsed();
    slowClient.join();
    QCOMPARE(slowResult, 1500);
    // The quick client's time includes its own log-on and must stay under 1000 ms, well below the
    // slow call.
    QVERIFY2(quick < 1000, qPrintable(QString::number(quick)));
}

void TransportTest::closedConnection() {
    TestServer server;
    auto c = connection(server.port());
    c->open();
    auto sleep = prepared(*c, "Sleep", SleepSignature);
    // The command outlives the closed connection, so executing it throws instead of reaching the
    // server.
    c->close();
    QVERIFY(!c->connected());
    QVERIFY(!c->dbxConnection());
    sleep->parameter(0).setInt32(1);
    QVERIFY_THROWS_EXCEPTION(RemoteError, sleep->executeUpdate());
    c->close(); // closing twice is harmless
}

namespace {

// Tells on which thread each call ran and on which thread the state was destroyed.
struct Traces {
    // Guards every field, because the handler writes from server threads and the destructor may
    // run there too.
    std::mutex mutex;
    QList<Qt::HANDLE> callThreads;
    QList<quint64> sessionIds;
    Qt::HANDLE destroyedOn = nullptr;
    int destroyed = 0;
};

// Records the thread it is destroyed on and counts destructions; calls counts the calls made
// within one session.
struct TracedState : SessionState {
    explicit TracedState(Traces& t)
        : traces(t) {}
    ~TracedState() override {
        std::lock_guard lock(traces.mutex);
        traces.destroyedOn = QThread::currentThreadId();
        ++traces.destroyed;
    }
    Traces& traces;
    int calls = 0;
};

} // namespace

void TransportTest::sessionStateEndsWithItsConnection() {
    Traces traces;
    auto methods = std::make_shared<MethodTable>();
    // Creates the state on the session's first call, then increments calls and returns the count
    // in slot 1. Three calls return 1, 2 and 3 only if the same state persists across calls.
    methods->add("TServerMethods1.Count", SleepSignature, [&traces](Call& call) {
        if (!call.session().state())
            call.session().setState(std::make_unique<TracedState>(traces));
        auto* state = static_cast<TracedState*>(call.session().state());
        std::lock_guard lock(traces.mutex);
        traces.callThreads << QThread::currentThreadId();
        traces.sessionIds << call.session().id();
        call.setInt32(1, ++state->calls);
    });
    Server server(makeTestCredentials(), methods);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    auto c = connection(server.serverPort());
    c->open();
    auto count = prepared(*c, "Count", SleepSignature);
    count->parameter(0).setInt32(0);
    for (int expected = 1; expected <= 3; ++expected) {
        count->executeUpdate();
        QCOMPARE(count->parameter(1).getInt32(), expected);
    }
    c->close();
    // Waits until the server has dropped the connection, since the state is destroyed on the
    // server side after close.
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 5000);

    std::lock_guard lock(traces.mutex);
    QCOMPARE(traces.destroyed, 1);
    QCOMPARE(traces.callThreads.size(), 3);
    // All three calls ran on one thread other than the test thread, the state was destroyed
    // exactly once on that same thread, and all calls saw one session id.
    QVERIFY(traces.callThreads[0] != QThread::currentThreadId());
    QCOMPARE(traces.callThreads.count(traces.callThreads[0]), 3);
    QCOMPARE(traces.destroyedOn, traces.callThreads[0]);
    QCOMPARE(traces.sessionIds.count(traces.sessionIds[0]), 3);
}

void TransportTest::silentClientIsDroppedBeforeLogOn() {
    ServerOptions options;
    // The client never sends anything; closing in under 3000 ms shows the 300 ms log-on limit
    // applied, rather than waitClosed's own 5 s limit.
    options.authTimeoutMs = 300;
    Server server(makeTestCredentials(), makeTestMethods(), options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket silent;
    silent.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(silent.waitForConnected(5000));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(waitClosed(silent, 5000));
    QVERIFY(timer.elapsed() < 3000);
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, 5000);
}

QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
