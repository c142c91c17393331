/*
 * Runs TServerMethods1Client against a local rpc Server whose method table maps every entry of
 * methods::All to answer, a handler that records the arguments it received and writes predictable
 * values back into Var parameters and results. ProxyServer gives each test a fresh server and
 * logged-on connection. RestartingServer puts a DelayRelay in front, can stop and restart the
 * server on the same port, can cut the link after a call ran, and counts the proxy's reconnect
 * callbacks. Tests cover argument round trips, command preparation, server errors, batches, and
 * which calls are repeated after a lost connection: look-ups are, saves are not.
 */
#include "bench/DelayRelay.h"
#include "rpc/Server.h"
#include "server/ClientProxy_Un.h"
#include "server/ServerMethodList.h"

#include <QBuffer>
#include <QTest>
#include <mutex>

using namespace rpc;

namespace {

// One-letter aliases for the parameter types keep the switches in answer short.
constexpr auto T = ParamType::Text;
constexpr auto I = ParamType::Int32;
constexpr auto B = ParamType::Boolean;
constexpr auto L = ParamType::Int64;
constexpr auto D = ParamType::Double;
constexpr auto S = ParamType::Stream;

// What the last call brought to the server, by ordinal (streams as bytes, or invalid for none).
struct Received {
    // Guards the other fields, which the server's handler writes and the test reads.
    std::mutex mutex;
    QString method;
    QVariantList values;
    // When set, the handler records the call and then throws MethodError, so the client sees a
    // server failure.
    bool fail = false;
};

// Var values come back changed in a way each test can predict: text "<x>", integers + 1,
// int64 + 1000, a stream reversed with "!" appended (no stream: "new").
void answer(Call& call, Received& received) {
    // Reads every parameter below the result ordinal in order, so values[i] holds the value of
    // ordinal i as it arrived.
    QVariantList values;
    const Signature& sig = call.signature();
    for (int i = 0; i < sig.resultOrdinal(); ++i) {
        switch (sig.params[i].type) {
        case T:
            values << call.text(i);
            break;
        case I:
            values << call.int32(i);
            break;
        case B:
            values << call.boolean(i);
            break;
        case L:
            values << call.int64(i);
            break;
        case D:
            values << call.number(i);
            break;
        case S: {
            // Taking the stream gives the handler ownership; a null device means the client sent
            // none and is recorded as an invalid QVariant.
            std::unique_ptr<QIODevice> s = call.takeStream(i);
            values << (s ? QVariant(s->readAll()) : QVariant());
            break;
        }
        }
    }
    {
        // The call is recorded before any throw, so a failing call still shows its arguments; the
        // lock is released as the exception leaves the scope.
        std::lock_guard lock(received.mutex);
        received.method = call.commandText();
        received.values = values;
        if (received.fail)
            throw MethodError("EDatabaseError", "Lock conflict on " + call.commandText());
    }
    // Only Var parameters are written back; Boolean and Double ones are left as they came, and
    // parameters of any other direction are skipped.
    for (int i = 0; i < sig.resultOrdinal(); ++i) {
        if (sig.params[i].direction != Direction::Var)
            continue;
        const QVariant& v = values[i];
        switch (sig.params[i].type) {
        case T:
            call.setText(i, "<" + v.toString() + ">");
            break;
        case I:
            call.setInt32(i, v.toInt() + 1);
            break;
        case L:
            call.setInt64(i, v.toLongLong() + 1000);
            break;
        case S: {
            // An absent stream answers "new"; a present one is reversed and gets "!": "abc"
            // becomes "cba!", and an empty stream becomes "!".
            QByteArray bytes = v.isValid() ? v.toByteArray() : QByteArray("new");
            if (v.isValid()) {
                std::reverse(bytes.begin(), bytes.end());
                bytes += '!';
            }
            auto out = std::make_unique<QBuffer>();
            out->setData(bytes);
            call.setStream(i, std::move(out));
            break;
        }
        case B:
        case D:
            break;
        }
    }
    // The result slot follows the parameters; Int64 and Stream results are left unset, and the
    // fixed 4711 and 12.375 let tests see that the result came from here.
    const int r = sig.resultOrdinal();
    switch (sig.result) {
    case T:
        call.setText(r, "result of " + call.commandText());
        break;
    case I:
        call.setInt32(r, 4711);
        break;
    case B:
        call.setBoolean(r, true);
        break;
    case D:
        call.setDouble(r, 12.375);
        break;
    case L:
    case S:
        break;
    }
}

std::unique_ptr<QBuffer> bufferOf(const QByteArray& bytes) {
    auto b = std::make_unique<QBuffer>();
    b->setData(bytes);
    // Opened read-write at position 0, so the proxy and bytesOf can read it from the start.
    b->open(QIODevice::ReadWrite);
    return b;
}

QByteArray bytesOf(const std::unique_ptr<QIODevice>& d) {
    return d ? d->readAll() : QByteArray("<none>");
}

struct ProxyServer {
    // Builds a server whose every method from methods::All calls answer, then opens a connection
    // logged on as user "12".
    ProxyServer() {
        auto credentials = std::make_shared<MemoryCredentialStore>();
        credentials->set("12", makeVerifier("pass"));
        auto table = std::make_shared<MethodTable>();
        // The handlers capture this, so a ProxyServer must stay where it was built while its
        // server runs.
        for (const ServerMethod* method : methods::All)
            table->add(method->commandText(), method->signature(),
                       [this](Call& call) { answer(call, received); });
        server = std::make_unique<Server>(credentials, table);
        // Port 0 lets the system choose; serverPort then tells the connection which port was
        // taken.
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(server->serverPort()));
        connection.setParam("DSAuthenticationUser", "12");
        connection.setParam("DSAuthenticationPassword", "pass");
        connection.open();
    }
    QString method() {
        std::lock_guard lock(received.mutex);
        // Strips the 16-character "TServerMethods1." prefix: "TServerMethods1.NoToName" gives
        // "NoToName".
        return received.method.mid(int(strlen("TServerMethods1.")));
    }
    QVariantList values() {
        std::lock_guard lock(received.mutex);
        return received.values;
    }

    // Members are destroyed in reverse order, so the connection closes first and the server, whose
    // handlers use received, goes before received does.
    Received received;
    std::unique_ptr<Server> server;
    SqlConnection connection;
};

using ProxyCase = std::function<void(TServerMethods1Client&, ProxyServer&)>;

// A server that can be stopped and started again on its port, reached through a relay that can
// cut the connection while the server carries out a call, so that the call's answer is lost. The
// proxy reconnects by opening the connection again and initialising the user.
struct RestartingServer {
    // Registers handle for every method, starts the server, then puts a relay with no delay in
    // front and connects through it, so the relay can cut connections while the server keeps its
    // port.
    RestartingServer() {
        credentials->set("12", makeVerifier("pass"));
        for (const ServerMethod* method : methods::All)
            this->methods->add(method->commandText(), method->signature(),
                               [this](Call& call) { handle(call); });
        start();
        relay = std::make_unique<DelayRelay>(port, std::chrono::microseconds(0));
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(relay->port()));
        connection.setParam("DSAuthenticationUser", "12");
        connection.setParam("DSAuthenticationPassword", "pass");
        connection.open();
        proxy = std::make_unique<TServerMethods1Client>(connection.dbxConnection(), false);
        // The reconnect callback counts the attempt before reopening, so an attempt that then
        // fails still counts, as serverDownThenBack expects; its UserInit goes through handle and
        // is recorded like any other call.
        proxy->SetReconnect([this](TServerMethods1Client& again) {
            ++reconnects;
            connection.close();
            connection.open();
            QString session;
            int lang = 0, lastFid = 0;
            std::unique_ptr<QIODevice> firms;
            qint64 size = 0;
            again.UserInit("12", session, lang, lastFid, firms, size);
        });
    }
    ~RestartingServer() {
        // Tears down from the client toward the server, all before received, lose and called,
        // which the server's handlers use.
        proxy.reset();
        connection.close();
        relay.reset();
        server.reset();
    }

    void start() {
        // The first start listens on port 0 and stores the chosen port; later starts listen on
        // that stored port, the one the relay was built with.
        server = std::make_unique<Server>(credentials, methods);
        if (!server->listen(QHostAddress::LocalHost, port))
            qFatal("cannot listen: %s", qPrintable(server->errorString()));
        port = server->serverPort();
    }
    // Dropping the Server stops it; port is kept for the next start.
    void stop() { server.reset(); }
    // The next call of the method is carried out, and its answer lost.
    void loseAnswerOf(const QString& method) {
        // Set under the mutex because handle reads and clears it while carrying out calls.
        std::lock_guard lock(received.mutex);
        lose = method;
    }
    QStringList calls() {
        std::lock_guard lock(received.mutex);
        return called;
    }

    void handle(Call& call) {
        // Names are recorded without the prefix, matching the strings passed to loseAnswerOf.
        const QString method = call.commandText().mid(int(strlen("TServerMethods1.")));
        bool cut = false;
        {
            std::lock_guard lock(received.mutex);
            called << method;
            cut = method == lose;
            // Clearing lose makes only the next call of that method lose its answer.
            if (cut)
                lose.clear();
        }
        answer(call, received);
        // The cut comes after answer has run and before the handler returns, so the call was
        // carried out but its answer does not reach the client.
        if (cut)
            relay->cutConnections();
    }

    // Kept as shared pointers so each Server built by start uses the same credentials and method
    // table.
    std::shared_ptr<MemoryCredentialStore> credentials = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<MethodTable> methods = std::make_shared<MethodTable>();
    std::unique_ptr<Server> server;
    quint16 port = 0;
    std::unique_ptr<DelayRelay> relay;
    SqlConnection connection;
    std::unique_ptr<TServerMethods1Client> proxy;
    // Counts calls of the reconnect callback.
    int reconnects = 0;
    Received received;
    QString lose;
    QStringList called;
};

// One call through the proxy; true when its answer came back as the server gave it.
using ProxyCall = std::function<bool(TServerMethods1Client&)>;

bool LookUp(TServerMethods1Client& proxy) {
    // NoToName with an empty Var text comes back as "<>" once answer has run, so true shows the
    // answer came from the handler.
    QString text;
    return proxy.NoToName("FBDATA", "MAT", "Text", "1", text) && text == "<>";
}

bool Save(TServerMethods1Client& proxy) {
    auto document = bufferOf("document");
    // answer adds 1000 to Sar1, so Sar1 == 1000 shows the reply arrived.
    qint64 Sar1 = 0, Sar2 = 0;
    return proxy.SOBRA(document.get(), 8, 1, 301, Sar1, Sar2, 0, "13.12.2026", 0, 0, nullptr, 0,
                       false, 0, "13.12.2026 08:00:00") &&
           Sar1 == 1000;
}

// Waits until the client has seen the server close the connection, as it has long before the
// storekeeper's next action after a restart.
void WaitForClose(RestartingServer& s) {
    // QTRY_VERIFY keeps processing events and retrying until the connection reports the link lost
    // between calls, or its timeout runs out.
    QTRY_VERIFY(s.connection.dbxConnection()->lostBetweenCalls());
}

} // namespace

// Registering the function types lets them serve as QTest data columns.
Q_DECLARE_METATYPE(ProxyCase)
Q_DECLARE_METATYPE(ProxyCall)

class ClientProxyTest : public QObject {
    Q_OBJECT

private slots:
    void emptyConnection();
    void methodRoundTrip_data();
    void methodRoundTrip();
    void commandsPreparedOnceAndReused();
    void serverExceptionLeavesVarVariables();
    void batchTakesAnswersInOrder();
    void batchAnswersCarryTheServersError();
    void batchDroppedBeforeRunLeavesProxyUsable();

    void passwordGoneAfterLogOn();
    void callsAfterServerRestart_data();
    void callsAfterServerRestart();
    void lookUpWhoseAnswerWasLostIsMadeAgain();
    void saveWhoseAnswerWasLostIsNotSentAgain();
    void serverDownThenBack();
};

void ClientProxyTest::emptyConnection() {
    const QString text = "Connection cannot be nil.  Make sure the connection has been opened.";
    // Both constructors must throw on a null connection, with the same message.
    for (bool owner : {false, true}) {
        try {
            owner ? TServerMethods1Client(nullptr) : TServerMethods1Client(nullptr, false);
            QFAIL("created on nothing");
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromUtf8(e.what()), text);
        }
    }
    // A connection never opened must also be refused.
    SqlConnection closed;
    QVERIFY_THROWS_EXCEPTION(std::exception, TServerMethods1Client(closed.dbxConnection(), false));
}

void ClientProxyTest::methodRoundTrip_data() {
    QTest::addColumn<ProxyCase>("check");
    // Each row's tag is the method name, which methodRoundTrip compares with what the server
    // received.
    QTest::newRow("GetServerVersion") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QCOMPARE(p.GetServerVersion(true), "result of TServerMethods1.GetServerVersion");
        QCOMPARE(s.values(), QVariantList({true}));
    });
    QTest::newRow("UserInit") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QString session = "s";
        int lang = 3, lastFid = -1;
        std::unique_ptr<QIODevice> stream = bufferOf("");
        qint64 size = 0;
        // 4711 is answer's Int32 result; lang 3 becomes 4, lastFid -1 becomes 0, the empty stream
        // comes back "!" and size 0 becomes 1000.
        QCOMPARE(p.UserInit("12", session, lang, lastFid, stream, size), 4711);
        QCOMPARE(s.values(), QVariantList({"12", "s", 3, -1, QByteArray(""), qint64(0)}));
        QCOMPARE(session, "<s>");
        QCOMPARE(lang, 4);
        QCOMPARE(lastFid, 0);
        QCOMPARE(bytesOf(stream), "!");
        QCOMPARE(size, 1000);
    });
    QTest::newRow("FirmaLogin") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        std::unique_ptr<QIODevice> prava; // no stream: sent empty
        qint64 pravaSize = 0;
        int arh = 7, dbState = 8;
        QString msg;
        QVERIFY(p.FirmaLogin(2, prava, pravaSize, arh, dbState, msg));
        // The absent stream arrives as an invalid value and returns as "new"; arh 7 and dbState 8
        // each gain one.
        QCOMPARE(s.values(), QVariantList({2, QVariant(), qint64(0), 7, 8, ""}));
        QCOMPARE(bytesOf(prava), "new");
        QCOMPARE(pravaSize, 1000);
        QCOMPARE(arh, 8);
        QCOMPARE(dbState, 9);
        QCOMPARE(msg, "<>");
    });
    QTest::newRow("GetNastrX") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QCOMPARE(p.GetNastrX(1, 2, 3, 4), "result of TServerMethods1.GetNastrX");
        QCOMPARE(s.values(), QVariantList({1, 2, 3, 4}));
    });
    QTest::newRow("ExtractDocument") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        int usr = 5;
        std::unique_ptr<QIODevice> doc;
        qint64 size = 0, idx = 9;
        QVERIFY(p.ExtractDocument(2024, 11, 3001, 17, 18, true, usr, doc, size, idx, false,
                                  "05.11.2024", "20,22"));
        QCOMPARE(s.values(), QVariantList({2024, 11, 3001, 17, 18, true, 5, QVariant(), qint64(0),
                                           qint64(9), false, "05.11.2024", "20,22"}));
        // usr 5 becomes 6, idx 9 becomes 1009, and the absent document comes back "new".
        QCOMPARE(usr, 6);
        QCOMPARE(bytesOf(doc), "new");
        QCOMPARE(size, 1000);
        QCOMPARE(idx, 1009);
    });
    QTest::newRow("SOBRA") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        auto sm = bufferOf("packet");
        sm->seek(3); // the whole stream travels, wherever it stands
        qint64 sar1 = 1, sar2 = -2;
        // qint64(1) << 40 checks an Int64 argument beyond 32 bits; the nullptr stream arrives as
        // an invalid value.
        QVERIFY(p.SOBRA(sm.get(), 6, 30, 31, sar1, sar2, 0, "01.02.2025", qint64(1) << 40, 0,
                        nullptr, 0, false, 1, "01.02.2025 10:11:12"));
        QCOMPARE(s.values(),
                 QVariantList({QByteArray("packet"), qint64(6), 30, 31, qint64(1), qint64(-2), 0,
                               "01.02.2025", qint64(1) << 40, qint64(0), QVariant(), qint64(0),
                               false, 1, "01.02.2025 10:11:12"}));
        // sar1 1 + 1000 = 1001 and sar2 -2 + 1000 = 998.
        QCOMPARE(sar1, 1001);
        QCOMPARE(sar2, 998);
        QCOMPARE(sm->pos(), 3); // the caller's stream stays the caller's, untouched
    });
    QTest::newRow("GetSQLResultTb") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        std::unique_ptr<QIODevice> res = bufferOf("abc");
        qint64 size = 3, idx = 0;
        QVERIFY(p.GetSQLResultTb("select 1 from rdb$database", res, size, idx, 1));
        QCOMPARE(s.values(), QVariantList({"select 1 from rdb$database", QByteArray("abc"),
                                           qint64(3), qint64(0), 1}));
        // The stream "abc" comes back reversed with "!", size 3 becomes 1003 and idx 0 becomes
        // 1000.
        QCOMPARE(bytesOf(res), "cba!");
        QCOMPARE(size, 1003);
        QCOMPARE(idx, 1000);
    });
    QTest::newRow("GetSQLResultFields") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QString res = "old";
        QVERIFY(p.GetSQLResultFields("select", "A,B", res, 1));
        QCOMPARE(s.values(), QVariantList({"select", "A,B", "old", 1}));
        QCOMPARE(res, "<old>");
    });
    QTest::newRow("NoToName") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        // The embedded NUL must survive both ways, inside the brackets that answer adds.
        QString text = QString("a") + QChar(0) + "b";
        QVERIFY(p.NoToName("FBDATA", "F_ZAIAVKI", "Sar1,Sar2", "NDoc=5", text));
        QCOMPARE(s.values(), QVariantList({"FBDATA", "F_ZAIAVKI", "Sar1,Sar2", "NDoc=5",
                                           QString("a") + QChar(0) + "b"}));
        QCOMPARE(text, QString("<a") + QChar(0) + "b>");
    });
    QTest::newRow("SaldoAN") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        // 12.375 is answer's Double result and exact in binary, so an exact comparison is fair.
        QCOMPARE(p.SaldoAN("304", 12, true, false, "100.5", true, 2025), 12.375);
        QCOMPARE(s.values(), QVariantList({"304", 12, true, false, "100.5", true, 2025}));
    });
    QTest::newRow("RemKartArray_OpenKart")
        << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
               QCOMPARE(p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false), 4711);
               QCOMPARE(s.values(), QVariantList({"@DbKart", "Mrka_Metro", false}));
           });
    QTest::newRow("RemKartArray_FindKey")
        << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
               QString res;
               // The key holds a control character and a trailing NUL, which must arrive
               // unchanged.
               const QString key = QChar(18) + QString("M1") + QChar(0);
               QVERIFY(p.RemKartArray_FindKey(5, key, 1, "K", res, false));
               QCOMPARE(s.values(), QVariantList({5, key, 1, "K", "", false}));
               QCOMPARE(res, "<>");
           });
    QTest::newRow("RemoteBorrowTable") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QString index;
        std::unique_ptr<QIODevice> cds;
        qint64 size = 0, idx = 0;
        QVERIFY(p.RemoteBorrowTable("Sprem", index, cds, size, idx));
        QCOMPARE(s.values(), QVariantList({"Sprem", "", QVariant(), qint64(0), qint64(0)}));
        QCOMPARE(index, "<>");
        QCOMPARE(bytesOf(cds), "new");
        QCOMPARE(size, 1000);
        QCOMPARE(idx, 1000);
    });
    QTest::newRow("FindNumDocument") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QVERIFY(p.FindNumDocument("MPre", "0012", "FBDATA", "304"));
        QCOMPARE(s.values(), QVariantList({"MPre", "0012", "FBDATA", "304"}));
    });
    QTest::newRow("RemoteLogMessage") << ProxyCase([](TServerMethods1Client& p, ProxyServer& s) {
        QVERIFY(p.RemoteLogMessage("RemoteMsg", "15min. no User Action - Disconnecting"));
        QCOMPARE(s.values(), QVariantList({"RemoteMsg", "15min. no User Action - Disconnecting"}));
    });
}

void ClientProxyTest::methodRoundTrip() {
    QFETCH(ProxyCase, check);
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection(), false);
    QVERIFY(!proxy.InstanceOwner());
    check(proxy, server);
    // A failed QCOMPARE inside check returns only from the lambda, so the test must stop here
    // itself.
    if (QTest::currentTestFailed())
        return;
    // The row name must match the called method exactly, once the prefix is stripped.
    QCOMPARE(server.method(), QString::fromLatin1(QTest::currentDataTag()));
}

void ClientProxyTest::commandsPreparedOnceAndReused() {
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection());
    DbxConnection* link = server.connection.dbxConnection();
    // Nothing is prepared before the first call of a method.
    QCOMPARE(link->prepareCount(), 0);
    QString text;
    for (int round = 1; round <= 3; ++round) {
        proxy.GetNastrX(1, 1, 1, round);
        // The first GetNastrX prepares one command and the first NoToName the second; later rounds
        // reuse both, so the count stays at 2.
        QCOMPARE(link->prepareCount(), round == 1 ? 1 : 2);
        QCOMPARE(server.values().last(), round);
        QVERIFY(proxy.NoToName("FBDATA", "Mat", "Name", "1", text));
        QCOMPARE(link->prepareCount(), 2);
    }
    // Each round wraps the kept text once more: "" becomes "<>", then "<<>>", then "<<<>>>".
    QCOMPARE(text, "<<<>>>");
}

void ClientProxyTest::serverExceptionLeavesVarVariables() {
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection(), false);
    server.received.fail = true;

    QString text = "before";
    QVERIFY_THROWS_EXCEPTION(RemoteError, proxy.NoToName("FBDATA", "Mat", "Name", "1", text));
    // A call that threw leaves the Var text as it was.
    QCOMPARE(text, "before");

    auto original = bufferOf("keep");
    QIODevice* const originalAddress = original.get();
    std::unique_ptr<QIODevice> res = std::move(original);
    qint64 size = 4, idx = 2;
    try {
        proxy.GetSQLResultTb("select", res, size, idx, 1);
        QFAIL("no exception");
    } catch (const RemoteError& e) {
        QCOMPARE(e.message(), "Lock conflict on TServerMethods1.GetSQLResultTb");
    }
    // The same device object stays in res, with its content, and size and idx are untouched.
    QCOMPARE(res.get(), originalAddress);
    QCOMPARE(bytesOf(res), "keep");
    QCOMPARE(size, 4);
    QCOMPARE(idx, 2);

    server.received.fail = false;
    // Once the server succeeds again the proxy works, and size 4 becomes 1004.
    QVERIFY(proxy.GetSQLResultTb("select", res, size, idx, 1));
    QCOMPARE(size, 1004);
}

void ClientProxyTest::batchTakesAnswersInOrder() {
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection(), false);
    QStringList answered;
    const auto record = [&answered](const QString& name) {
        // QVERIFY inside the callback returns only from it, but still marks the test failed.
        return [&answered, name](const TServerMethods1Client::Batch::Answer& a) {
            QVERIFY(!a.Error);
            answered << name + "=" + a.Text + (a.Result ? "+" : "-");
        };
    };
    TServerMethods1Client::Batch batch(proxy);
    batch.NoToName("FBDATA", "MAT", "Text", "1", record("mat 1"));
    // Its command is prepared, a round trip of its own, while the first call is on its way.
    batch.RemKartArray_FindKey(3, "key", 2, "K", false, record("coefficient"));
    batch.NoToName("FBDATA", "MAT", "Text", "2", record("mat 2"));
    QCOMPARE(batch.Size(), 3);
    // Run must deliver each answer to its callback in the order the calls were queued.
    batch.Run();
    QCOMPARE(answered, QStringList({"mat 1=<>+", "coefficient=<>+", "mat 2=<>+"}));
    QCOMPARE(server.method(), "NoToName");
    QCOMPARE(server.values(), QVariantList({"FBDATA", "MAT", "Text", "2", ""}));
    // One prepared command each for NoToName and RemKartArray_FindKey, though NoToName is queued
    // twice.
    QCOMPARE(server.connection.dbxConnection()->prepareCount(), 2);
}

void ClientProxyTest::batchAnswersCarryTheServersError() {
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection(), false);
    server.received.fail = true;
    QStringList errors;
    TServerMethods1Client::Batch batch(proxy);
    for (const char* key : {"1", "2"})
        batch.NoToName("FBDATA", "MAT", "Text", key,
                       [&errors](const TServerMethods1Client::Batch::Answer& a) {
                           // Each answer must carry the server's error message instead of a
                           // result.
                           errors << (a.Error ? a.Error->message() : QString("no error"));
                       });
    batch.Run();
    QCOMPARE(errors, QStringList(2, "Lock conflict on TServerMethods1.NoToName"));
    server.received.fail = false;
    QString text;
    // After a batch whose calls failed, the proxy still serves single calls.
    QVERIFY(proxy.NoToName("FBDATA", "MAT", "Text", "3", text));
    QCOMPARE(text, "<>");
}

void ClientProxyTest::batchDroppedBeforeRunLeavesProxyUsable() {
    ProxyServer server;
    TServerMethods1Client proxy(server.connection.dbxConnection(), false);
    bool called = false;
    {
        TServerMethods1Client::Batch batch(proxy);
        batch.NoToName("FBDATA", "MAT", "Text", "1",
                       [&called](const TServerMethods1Client::Batch::Answer&) { called = true; });
    }
    // The batch was dropped without Run, so its callback must never run, and the proxy must still
    // answer: "x" becomes "<x>".
    QString text = "x";
    QVERIFY(proxy.NoToName("FBDATA", "MAT", "Text", "2", text));
    QCOMPARE(text, "<x>");
    QVERIFY(!called);
}

void ClientProxyTest::passwordGoneAfterLogOn() {
    RestartingServer s;
    // Once opened, the password parameter is emptied and no parameter holds it.
    QVERIFY(s.connection.param("DSAuthenticationPassword").isEmpty());
    QVERIFY(!s.connection.params().join(';').contains("pass"));
    // The kept keys open the connection again without it.
    s.connection.close();
    s.connection.open();
    QVERIFY(s.connection.connected());
}

void ClientProxyTest::callsAfterServerRestart_data() {
    QTest::addColumn<ProxyCall>("call");
    QTest::addColumn<QString>("method");
    QTest::newRow("look-up") << ProxyCall(LookUp) << "NoToName";
    QTest::newRow("save") << ProxyCall(Save) << "SOBRA";
}

void ClientProxyTest::callsAfterServerRestart() {
    QFETCH(ProxyCall, call);
    QFETCH(QString, method);
    RestartingServer s;
    // The restarted server listens on the same port behind the same relay, so only the old
    // connection is gone.
    s.stop();
    s.start();
    WaitForClose(s);
    QVERIFY(call(*s.proxy));
    QCOMPARE(s.reconnects, 1);
    // The link was found lost before the call went out: it went out once, on the new link.
    QCOMPARE(s.calls(), QStringList({"UserInit", method}));
    // The new link holds, so the second call needs no reconnect.
    QVERIFY(call(*s.proxy));
    QCOMPARE(s.reconnects, 1);
}

void ClientProxyTest::lookUpWhoseAnswerWasLostIsMadeAgain() {
    RestartingServer s;
    // NoToName is carried out but its answer is cut off; as a look-up it is sent again after the
    // reconnect, so the server sees it twice.
    s.loseAnswerOf("NoToName");
    QVERIFY(LookUp(*s.proxy));
    QCOMPARE(s.reconnects, 1);
    QCOMPARE(s.calls(), QStringList({"NoToName", "UserInit", "NoToName"}));
}

void ClientProxyTest::saveWhoseAnswerWasLostIsNotSentAgain() {
    RestartingServer s;
    s.loseAnswerOf("SOBRA");
    try {
        // The lost answer surfaces as a socket error: SOBRA is neither repeated nor followed by a
        // reconnect.
        Save(*s.proxy);
        QFAIL("the save's answer was lost, yet it succeeded");
    } catch (const RemoteError& e) {
        QVERIFY2(e.isSocketError(), qPrintable(e.message()));
    }
    QCOMPARE(s.calls(), QStringList({"SOBRA"}));
    QCOMPARE(s.reconnects, 0);
    // The next call finds the link lost and reconnects before it goes out.
    QVERIFY(LookUp(*s.proxy));
    QCOMPARE(s.reconnects, 1);
    QCOMPARE(s.calls(), QStringList({"SOBRA", "UserInit", "NoToName"}));
}

void ClientProxyTest::serverDownThenBack() {
    RestartingServer s;
    s.stop();
    WaitForClose(s);
    // With the server gone the reconnect callback runs once, but the call still fails with a
    // socket error.
    try {
        LookUp(*s.proxy);
        QFAIL("a call without a server succeeded");
    } catch (const RemoteError& e) {
        QVERIFY2(e.isSocketError(), qPrintable(e.message()));
    }
    QCOMPARE(s.reconnects, 1);
    s.start();
    // After the restart the next call reconnects again; the failed attempt never reached the
    // server, so only UserInit and NoToName appear.
    QVERIFY(LookUp(*s.proxy));
    QCOMPARE(s.reconnects, 2);
    QCOMPARE(s.calls(), QStringList({"UserInit", "NoToName"}));
}

QTEST_GUILESS_MAIN(ClientProxyTest)
#include "tst_clientproxy.moc"
