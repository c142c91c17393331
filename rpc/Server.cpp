/*
 * Runs an RPC server over TCP, with optional TLS. An accept thread turns each incoming descriptor
 * into a ConnectionSlot and a thread of its own, or refuses it when the connection and
 * pending-log-on limits leave no room. Each thread sets up TLS if configured, runs a SCRAM log-on
 * under the LogOnThrottle, and then answers "prepare" messages with handles into its own list of
 * methods and "execute" messages by checking the values against the signature, running the handler
 * through a Call and encoding the var values and result. Impl's mutex guards the tracked slots,
 * the thread list, the port and the error; stop flags are atomics that blocking waits poll.
 */
#include "rpc/Server.h"

#include "rpc/LogText.h"
#include "rpc/Wire.h"

#include <QBuffer>
#include <QCborArray>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <future>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcRpcServer, "pick.rpc.server")

namespace rpc {

using wire::WireError;

namespace {

const QString CommandType = QStringLiteral("DataSnap.ServerMethod");
// Limit for sending each prepare or execute answer; a client that does not read within it ends its
// connection through a WireError.
constexpr int ReplyTimeoutMs = 60000;
constexpr int FarewellTimeoutMs = 1000;
// Frame cap until log-on succeeds, and for refusal frames; serve() lowers the configured
// maxFrameBytes to this and restores it after admission.
constexpr qint64 LogOnFrameBytes = 16 * 1024;
constexpr int RefusalTimeoutMs = 200;
// Step for polls and TLS waits, so a stop flag is noticed within about this long.
constexpr int StopPollMs = 100;

QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// Returns the device's whole content. A QBuffer gives its entire buffer whatever its position; any
// other device is opened read-only if closed (throwing if that fails), rewound when random-access,
// and read to its end.
QByteArray readWhole(QIODevice& device) {
    if (auto* buffer = qobject_cast<QBuffer*>(&device))
        return buffer->buffer(); // shared, not copied
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly))
        throw std::runtime_error("Result stream cannot be opened.");
    if (!device.isSequential())
        device.seek(0);
    return device.readAll();
}

// A message of the client that does not fit the protocol; ends the connection.
struct ProtocolError {
    // Sent to the client as the text of an EProtocolError farewell, and logged.
    QString text;
};

} // namespace

// what() yields the message as a std::string; the class name is kept only for the error frame.
MethodError::MethodError(const QString& className, const QString& message)
    : std::runtime_error(message.toStdString())
    , className_(className)
    , message_(message) {}

Session::Session(quint64 id, QString userName, QHostAddress peer)
    : id_(id)
    , userName_(std::move(userName))
    , peer_(std::move(peer)) {}

Session::~Session() = default;

// Replacing the state destroys the previous one at once, on the calling (connection) thread.
void Session::setState(std::unique_ptr<SessionState> state) {
    state_ = std::move(state);
}

Call::Call(Session& session, const QString& commandText, const Signature& signature,
           std::vector<QVariant> values)
    : session_(session)
    , commandText_(commandText)
    , signature_(signature)
    , values_(std::move(values)) {
    // One slot per parameter plus a last slot for the result. With two parameters values_ has
    // three entries and values_[2] is the result; missing trailing values stay invalid QVariants,
    // and any value passed for the result slot is cleared.
    values_.resize(signature_.params.size() + 1);
    values_.back() = QVariant();
}

const QVariant& Call::in(int ordinal, ParamType type) const {
    // Only parameter ordinals below the result ordinal whose declared type matches pass; direction
    // is not checked, so var parameters can be read as well.
    if (ordinal < 0 || ordinal >= signature_.resultOrdinal() ||
        signature_.params[ordinal].type != type)
        throw std::logic_error(QStringLiteral("%1: parameter %2 is not %3")
                                   .arg(commandText_)
                                   .arg(ordinal)
                                   .arg(typeName(type))
                                   .toStdString());
    return values_[ordinal];
}

QVariant& Call::out(int ordinal, ParamType type) {
    const bool isResult = ordinal == signature_.resultOrdinal();
    // An in parameter can never be written; only a var parameter of the requested type or the
    // result of that type qualifies.
    const bool isVar = ordinal >= 0 && ordinal < signature_.resultOrdinal() &&
                       signature_.params[ordinal].direction == Direction::Var &&
                       signature_.params[ordinal].type == type;
    if (!(isResult && signature_.result == type) && !isVar)
        throw std::logic_error(QStringLiteral("%1: ordinal %2 is no %3 var parameter or result")
                                   .arg(commandText_)
                                   .arg(ordinal)
                                   .arg(typeName(type))
                                   .toStdString());
    return values_[ordinal];
}

QString Call::text(int ordinal) const {
    return in(ordinal, ParamType::Text).toString();
}

qint32 Call::int32(int ordinal) const {
    return in(ordinal, ParamType::Int32).toInt();
}

bool Call::boolean(int ordinal) const {
    return in(ordinal, ParamType::Boolean).toBool();
}

qint64 Call::int64(int ordinal) const {
    return in(ordinal, ParamType::Int64).toLongLong();
}

double Call::number(int ordinal) const {
    return in(ordinal, ParamType::Double).toDouble();
}

std::unique_ptr<QIODevice> Call::takeStream(int ordinal) {
    in(ordinal, ParamType::Stream); // checks the ordinal and type
    // Stream values are held as QByteArray. The bytes go into a fresh read-only QBuffer and the
    // slot is cleared, so a second take returns null and a var stream that is taken and not set
    // again goes back empty.
    QVariant& value = values_[ordinal];
    if (!value.isValid())
        return nullptr;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(value.toByteArray());
    buffer->open(QIODevice::ReadOnly);
    value = QVariant();
    return buffer;
}

void Call::setText(int ordinal, const QString& value) {
    out(ordinal, ParamType::Text) = value;
}

void Call::setInt32(int ordinal, qint32 value) {
    out(ordinal, ParamType::Int32) = value;
}

void Call::setBoolean(int ordinal, bool value) {
    out(ordinal, ParamType::Boolean) = value;
}

void Call::setInt64(int ordinal, qint64 value) {
    out(ordinal, ParamType::Int64) = value;
}

void Call::setDouble(int ordinal, double value) {
    out(ordinal, ParamType::Double) = value;
}

void Call::setStream(int ordinal, std::unique_ptr<QIODevice> stream) {
    QVariant& slot = out(ordinal, ParamType::Stream);
    // The device is read now, not later; the unique_ptr is destroyed when this call returns, so
    // the handler must not keep using it.
    slot = stream ? QVariant(readWhole(*stream)) : QVariant();
}

// Moves out the var values in ordinal order and then the result. For parameters (in Text, var
// Int32, var Stream) the reply is [values_[1], values_[2], result]. Calling it twice yields
// moved-from values.
std::vector<QVariant> Call::takeReply() {
    std::vector<QVariant> reply;
    for (int i = 0; i < signature_.resultOrdinal(); ++i) {
        if (signature_.params[i].direction == Direction::Var)
            reply.push_back(std::move(values_[i]));
    }
    QVariant result = std::move(values_.back());
    // An unwritten result becomes the type's zero value; a stream result stays invalid, which
    // means no stream.
    if (!result.isValid() && signature_.result != ParamType::Stream) {
        switch (signature_.result) {
        case ParamType::Text:
            result = QString();
            break;
        case ParamType::Int32:
            result = qint32(0);
            break;
        case ParamType::Boolean:
            result = false;
            break;
        case ParamType::Int64:
            result = qint64(0);
            break;
        case ParamType::Double:
            result = 0.0;
            break;
        case ParamType::Stream:
            break;
        }
    }
    reply.push_back(std::move(result));
    return reply;
}

void MethodTable::add(const QString& commandText, Signature signature, Handler handler) {
    // Command texts are matched exactly, case included, as std::map keys.
    if (methods_.count(commandText))
        throw std::invalid_argument("method registered twice: " + commandText.toStdString());
    methods_.emplace(commandText, Method{commandText, std::move(signature), std::move(handler)});
}

const Method* MethodTable::find(const QString& commandText) const {
    const auto it = methods_.find(commandText);
    // The pointer stays valid while the table is not changed, since std::map nodes do not move;
    // connections keep such pointers in prepared_.
    return it == methods_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------

namespace {

// Calls back on the accept thread for every accepted socket.
class Acceptor : public QTcpServer {
public:
    // Overriding incomingConnection means Qt creates no QTcpSocket and queues no pending
    // connection; the raw descriptor goes straight to the callback, which runs on the thread
    // calling waitForNewConnection.
    explicit Acceptor(std::function<void(qintptr)> onIncoming)
        : onIncoming_(std::move(onIncoming)) {}

protected:
    void incomingConnection(qintptr descriptor) override { onIncoming_(descriptor); }

private:
    std::function<void(qintptr)> onIncoming_;
};

// What the accept thread keeps of each connection, guarded by the server's mutex.
struct ConnectionSlot {
    // Peer address as text; pending log-ons are counted and dropped per address by comparing this
    // string.
    QString address;
    std::atomic<bool> stop{false}; // the server stops, or the connection is dropped
    // Set only by dropOldestPending, together with stop; lets serve() tell a drop (EServerBusy
    // farewell) apart from a server shutdown (silent close).
    std::atomic<bool> dropped{false};
    // Set by the admit callback once log-on succeeds; slots with it set no longer count as pending
    // and can no longer be dropped.
    bool loggedOn = false;
};

// Serves one connection on its own thread, start to end.
class Connection {
public:
    // Holds references only; socket, slot, throttle and the server's shared objects must outlive
    // the connection. The FrameIO gets a pointer to slot.stop so that blocking receives end when
    // it is set.
    Connection(QTcpSocket& socket, const CredentialStore& credentials, const MethodTable& methods,
               const ServerOptions& options, const QByteArray& mockSecret, ConnectionSlot& slot,
               std::function<bool()> admit, quint64 sessionId, LogOnThrottle& throttle)
        : socket_(socket)
        , io_(socket, options.maxFrameBytes, &slot.stop)
        , stop_(slot.stop)
        , slot_(slot)
        , admit_(std::move(admit))
        , throttle_(throttle)
        , credentials_(credentials)
        , methods_(methods)
        , options_(options)
        , mockSecret_(mockSecret)
        , sessionId_(sessionId) {}

    void serve();

private:
    std::unique_ptr<Session> logOn();
    void prepare(const wire::Message& message);
    void execute(Session& session, const wire::Message& message);
    void farewell(const QString& className, const QString& text);

    void holdBack(int delayMs);

    QTcpSocket& socket_;
    wire::FrameIO io_;
    const std::atomic<bool>& stop_;
    ConnectionSlot& slot_;
    std::function<bool()> admit_; // false when the connection was dropped meanwhile
    LogOnThrottle& throttle_;
    const CredentialStore& credentials_;
    const MethodTable& methods_;
    const ServerOptions& options_;
    // The server-wide random secret passed to each ScramServer.
    const QByteArray& mockSecret_;
    quint64 sessionId_;
    std::vector<const Method*> prepared_; // index = handle
};

// Order matters: small frame cap, log-on, admission under the server mutex, full frame cap, then
// the message loop, which ends only by exception. If admit_() fails because the slot was dropped
// during log-on, the connection ends without a farewell even though a welcome may have been sent.
void Connection::serve() {
    const QString peer = socket_.peerAddress().toString();
    try {
        // Nobody unknown gets the server to hold a large frame.
        io_.setMaxFrameBytes(qMin<qint64>(LogOnFrameBytes, options_.maxFrameBytes));
        const std::unique_ptr<Session> session = logOn();
        if (!session || !admit_())
            return;
        io_.setMaxFrameBytes(options_.maxFrameBytes);
        for (;;) {
            const wire::Message message =
                io_.receive(options_.idleTimeoutMs > 0 ? options_.idleTimeoutMs : -1);
            const QString type = message.value(key("t")).toString();
            if (type == u"prepare")
                prepare(message);
            else if (type == u"execute")
                execute(*session, message);
            else
                throw ProtocolError{QStringLiteral("Unknown message '%1'.").arg(type)};
        }
    } catch (const ProtocolError& e) {
        qCWarning(lcRpcServer) << "closing connection from" << peer << ":" << logText(e.text);
        farewell(QStringLiteral("EProtocolError"), e.text);
    } catch (const WireError& e) {
        using K = WireError::Kind;
        // Malformed or oversized frames get an EProtocolError farewell; a timeout gets ETimeout
        // without a log line.
        if (e.kind() == K::Malformed || e.kind() == K::TooLarge) {
            qCWarning(lcRpcServer) << "closing connection from" << peer << ":" << logText(e.text());
            farewell(QStringLiteral("EProtocolError"), e.text());
        } else if (e.kind() == K::Timeout) {
            farewell(QStringLiteral("ETimeout"), e.text());
        } else if (e.kind() == K::Stopped && slot_.dropped) {
            farewell(QStringLiteral("EServerBusy"),
                     QStringLiteral("Too many connections are waiting to log on; try again."));
        } else if (e.kind() != K::Closed && e.kind() != K::Stopped) {
            qCWarning(lcRpcServer) << "connection from" << peer << "failed:" << logText(e.text());
        }
    } catch (const std::exception& e) {
        // Out of memory for a frame, say: this connection ends, the server goes on.
        qCWarning(lcRpcServer) << "closing connection from" << peer << ":" << logText(e.what());
        farewell(QStringLiteral("EServerError"), QString::fromUtf8(e.what()));
    }
}

// Best effort: the error frame gets one second and send failures are swallowed, then the socket is
// closed and waited for up to one more second. Callers return right after, so the connection ends.
void Connection::farewell(const QString& className, const QString& text) {
    try {
        io_.send(wire::errorMessage(className, text), FarewellTimeoutMs);
    } catch (const WireError&) {
        // The peer is gone or not reading; closing is all that is left.
    }
    socket_.disconnectFromHost();
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.waitForDisconnected(FarewellTimeoutMs);
}

// Returns null after sending its own farewell on a version mismatch, a bad first SCRAM message, a
// throttle refusal or a failed proof; a wrong message type throws ProtocolError instead. Each
// receive and send of the exchange has its own authTimeoutMs.
std::unique_ptr<Session> Connection::logOn() {
    const QString failed = QStringLiteral("EAuthenticationError");
    const wire::Message hello = io_.receive(options_.authTimeoutMs);
    if (hello.value(key("t")).toString() != u"hello")
        throw ProtocolError{QStringLiteral("Log-on expected.")};
    if (hello.value(key("v")).toInteger(-1) != wire::ProtocolVersion) {
        farewell(failed, QStringLiteral("Unsupported protocol version %1; the server speaks %2.")
                             .arg(hello.value(key("v")).toInteger(-1))
                             .arg(wire::ProtocolVersion));
        return nullptr;
    }
    // Each log-on attempt gets a fresh ScramServer; the mock secret is handed over with the
    // credential store.
    ScramServer scram(credentials_, mockSecret_);
    const auto challenge = scram.serverFirst(hello.value(key("scram")).toString().toUtf8());
    if (!challenge) {
        farewell(failed, scram.error());
        return nullptr;
    }
    const QString peer = socket_.peerAddress().toString();
    // The throttle is consulted only after serverFirst, since the user name is known only then; a
    // refused pair is told so before any proof is exchanged.
    if (const auto refusal = throttle_.refusal(scram.userName(), peer)) {
        qCWarning(lcRpcServer) << "log-on not tried for user" << logText(scram.userName()) << "from"
                               << peer << ":" << *refusal;
        farewell(failed, *refusal);
        return nullptr;
    }
    io_.send(QCborMap{{key("t"), QStringLiteral("challenge")},
                      {key("v"), wire::ProtocolVersion},
                      {key("scram"), QString::fromUtf8(*challenge)}},
             options_.authTimeoutMs);
    const wire::Message proof = io_.receive(options_.authTimeoutMs);
    if (proof.value(key("t")).toString() != u"proof")
        throw ProtocolError{QStringLiteral("Log-on proof expected.")};
    const auto final = scram.serverFinal(proof.value(key("scram")).toString().toUtf8());
    if (!final) {
        // failed() records the failure and returns how long to hold back the answer; success below
        // lets the throttle forget this user's failures via succeeded().
        const int delayMs = throttle_.failed(scram.userName(), peer);
        qCWarning(lcRpcServer) << "log-on refused for user" << logText(scram.userName()) << "from"
                               << peer << "; answer held back" << delayMs << "ms";
        holdBack(delayMs);
        farewell(failed, scram.error());
        return nullptr;
    }
    throttle_.succeeded(scram.userName());
    io_.send(QCborMap{{key("t"), QStringLiteral("welcome")},
                      {key("scram"), QString::fromUtf8(*final)},
                      {key("session"), qint64(sessionId_)}},
             options_.authTimeoutMs);
    // The session id comes from the server counter when the connection thread was created, so it
    // also names the thread.
    return std::make_unique<Session>(sessionId_, scram.userName(), socket_.peerAddress());
}

void Connection::holdBack(int delayMs) {
    // Sleeps in steps of at most 50 ms so a server stop or drop cuts the wait short; a 120 ms
    // delay sleeps 50, 50 and 20 ms.
    QDeadlineTimer until(delayMs);
    while (!until.hasExpired() && !stop_.load())
        QThread::msleep(quint64(qMin<qint64>(until.remainingTime(), 50)));
}

void Connection::prepare(const wire::Message& message) {
    const QString type = message.value(key("type")).toString();
    const QString text = message.value(key("text")).toString();
    // An unsupported type or unknown method gets an error frame but keeps the connection open, as
    // does a bad handle in execute().
    if (type != CommandType) {
        io_.send(wire::errorMessage(QStringLiteral("EUnsupportedCommand"),
                                    QStringLiteral("Unsupported command type '%1'.").arg(type)),
                 ReplyTimeoutMs);
        return;
    }
    const Method* method = methods_.find(text);
    if (!method) {
        io_.send(wire::errorMessage(QStringLiteral("EMethodNotFound"),
                                    QStringLiteral("Server method '%1' not found.").arg(text)),
                 ReplyTimeoutMs);
        return;
    }
    QCborArray params;
    // Each parameter is described to the client as a two-element array [type, direction], using
    // the enums' integer values.
    for (const Param& p : method->signature.params)
        params.append(QCborArray{int(p.type), int(p.direction)});
    // Handles are indices into prepared_ and are never reused or freed; preparing the same method
    // twice gives two handles.
    prepared_.push_back(method);
    io_.send(QCborMap{{key("t"), QStringLiteral("prepared")},
                      {key("handle"), qint64(prepared_.size() - 1)},
                      {key("params"), params},
                      {key("result"), int(method->signature.result)}},
             ReplyTimeoutMs);
}

void Connection::execute(Session& session, const wire::Message& message) {
    const QCborValue handle = message.value(key("handle"));
    const QCborValue params = message.value(key("params"));
    // Structurally broken execute messages close the connection, while an out-of-range handle only
    // gets an EInvalidHandle answer.
    if (!handle.isInteger() || !params.isArray())
        throw ProtocolError{QStringLiteral("Malformed execute message.")};
    if (handle.toInteger() < 0 || handle.toInteger() >= qint64(prepared_.size())) {
        io_.send(
            wire::errorMessage(QStringLiteral("EInvalidHandle"),
                               QStringLiteral("Command %1 was not prepared on this connection.")
                                   .arg(handle.toInteger())),
            ReplyTimeoutMs);
        return;
    }
    const Method& method = *prepared_[handle.toInteger()];
    const Signature& signature = method.signature;

    // Every value must match the signature before the handler sees it.
    const QCborArray values = params.toArray(); // type, direction, value per parameter
    std::vector<QVariant> decoded;
    QString mismatch;
    // Parameters arrive as flat triples. With two parameters six values are expected; parameter 1
    // uses values 3, 4 and 5.
    if (values.size() != 3 * signature.params.size())
        mismatch = QStringLiteral("%1 values sent for %2 parameters")
                       .arg(values.size())
                       .arg(signature.params.size());
    // Stops at the first bad parameter, so the error names only that one.
    for (qsizetype i = 0; mismatch.isEmpty() && i < signature.params.size(); ++i) {
        const Param& expected = signature.params[i];
        const auto type = wire::decodeType(values.at(3 * i));
        const auto direction = wire::decodeDirection(values.at(3 * i + 1));
        const auto value =
            type ? wire::decodeValue(*type, values.at(3 * i + 2), message) : std::nullopt;
        if (type != expected.type || direction != expected.direction || !value)
            mismatch = QStringLiteral("parameter %1 is not %2 %3")
                           .arg(i)
                           .arg(typeName(expected.type),
                                expected.direction == Direction::Var ? u"var" : u"in");
        else
            decoded.push_back(*value);
    }
    if (!mismatch.isEmpty()) {
        io_.send(wire::errorMessage(QStringLiteral("EParameterMismatch"),
                                    QStringLiteral("%1: %2 (%3).")
                                        .arg(method.commandText, mismatch, describe(signature))),
                 ReplyTimeoutMs);
        return;
    }

    // The Call borrows the method's signature; handler exceptions become error replies and do not
    // end the connection.
    Call call(session, method.commandText, signature, std::move(decoded));
    wire::Message reply;
    try {
        method.handler(call);
        QCborArray out;
        const std::vector<QVariant> outValues = call.takeReply();
        qsizetype next = 0;
        // Emits a triple (ordinal, type, value) for each var parameter and then for the result;
        // with parameters (in, var) the array is [1, t1, v1, 2, tr, r]. outValues is consumed in
        // the same order that takeReply produced it.
        for (int i = 0; i <= signature.resultOrdinal(); ++i) {
            const bool isResult = i == signature.resultOrdinal();
            if (!isResult && signature.params[i].direction != Direction::Var)
                continue;
            const ParamType type = isResult ? signature.result : signature.params[i].type;
            out.append(i);
            out.append(int(type));
            // Encoding runs inside the try, so an exception while encoding is also answered as an
            // "Exception" error.
            out.append(wire::encodeValue(type, outValues[next++], reply));
        }
        reply.map = QCborMap{{key("t"), QStringLiteral("reply")}, {key("values"), out}};
    } catch (const MethodError& e) {
        reply = wire::errorMessage(e.className(), e.message());
    } catch (const std::exception& e) {
        reply = wire::errorMessage(QStringLiteral("Exception"), QString::fromUtf8(e.what()));
    } catch (...) {
        reply = wire::errorMessage(QStringLiteral("Exception"), QStringLiteral("Unknown error."));
    }
    // A failed send throws a WireError out to serve(), which ends the connection.
    io_.send(reply, ReplyTimeoutMs);
}

} // namespace

class Server::Impl {
public:
    Impl(std::shared_ptr<const CredentialStore> credentials,
         std::shared_ptr<const MethodTable> methods, ServerOptions options)
        : credentials(std::move(credentials))
        , methods(std::move(methods))
        , options(options)
        , throttle(options.throttle) {
        // 32 random bytes per server run, one per call to the system generator, truncated to char.
        mockSecret.resize(32);
        for (char& c : mockSecret)
            c = char(QRandomGenerator::system()->generate());
    }

    void acceptLoop(QHostAddress address, quint16 port, std::promise<void> started);
    void startConnection(qintptr descriptor);
    void reapFinished();
    bool dropOldestPending(const QString& address); // any address when empty; under mutex
    bool startTls(QSslSocket& socket, qintptr descriptor, const ConnectionSlot& slot);
    void refuse(qintptr descriptor, const QString& text);

    std::shared_ptr<const CredentialStore> credentials;
    std::shared_ptr<const MethodTable> methods;
    ServerOptions options;
    QByteArray mockSecret;
    LogOnThrottle throttle;
    // Set by close() and cleared by listen(); the accept loop checks it every 100 ms.
    std::atomic<bool> stop{false};
    // Connection threads started and not yet at their end. Incremented before start and
    // decremented last, so a dropped connection still counts until its thread exits.
    std::atomic<int> active{0};
    std::atomic<quint64> nextSessionId{1};

    std::unique_ptr<QThread> acceptThread;
    mutable std::mutex mutex; // guards the fields below
    quint16 port = 0;
    QString error;
    std::list<std::unique_ptr<QThread>> connections;
    // Arrival order, so the first pending match in dropOldestPending is the oldest; entries are
    // removed by their own thread.
    std::list<std::shared_ptr<ConnectionSlot>> tracked; // in the order they came
};

void Server::Impl::acceptLoop(QHostAddress address, quint16 wantedPort,
                              std::promise<void> started) {
    // The QTcpServer is created and listens on the accept thread, so its socket lives and is
    // closed there when this function returns.
    Acceptor acceptor([this](qintptr descriptor) { startConnection(descriptor); });
    const bool ok = acceptor.listen(address, wantedPort);
    {
        std::lock_guard lock(mutex);
        port = ok ? acceptor.serverPort() : 0;
        error = ok ? QString() : acceptor.errorString();
    }
    // Port and error are stored under the mutex before the promise is set, so listen() reads them
    // only after they are final.
    started.set_value();
    if (!ok)
        return;
    while (!stop.load()) {
        acceptor.waitForNewConnection(100);
        // Finished connection threads are joined here at least once per 100 ms poll.
        reapFinished();
    }
}

// Reads the peer straight from the descriptor, before any Qt socket owns it; on failure it returns
// a null address, whose text is empty.
QHostAddress peerOf(qintptr descriptor) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address));
}

// The caller holds the mutex. The chosen connection's thread sees stop through its FrameIO or its
// TLS wait and ends with EServerBusy. Returns false when no matching connection is pending.
bool Server::Impl::dropOldestPending(const QString& address) {
    for (const auto& slot : tracked) {
        if (slot->loggedOn || slot->dropped || (!address.isEmpty() && slot->address != address))
            continue;
        qCWarning(lcRpcServer) << "dropping a connection from" << slot->address
                               << "that has not logged on: too many are waiting";
        slot->dropped = true;
        slot->stop = true;
        return true;
    }
    return false;
}

// Runs on the accept thread, so accepting pauses for up to the 200 ms refusal timeout; the
// temporary socket closes the descriptor when it is destroyed.
void Server::Impl::refuse(qintptr descriptor, const QString& text) {
    QTcpSocket refused;
    refused.setSocketDescriptor(descriptor);
    qCWarning(lcRpcServer) << "connection from" << refused.peerAddress().toString()
                           << "refused:" << text;
    wire::FrameIO io(refused, LogOnFrameBytes);
    try {
        io.send(wire::errorMessage(QStringLiteral("EServerBusy"), text), RefusalTimeoutMs);
    } catch (const WireError&) {
        // The peer does not read; closing is all that is left.
    }
    refused.disconnectFromHost();
}

// The first byte of a TLS handshake record; a plain frame starts with its length.
constexpr unsigned char TlsHandshakeRecord = 0x16;

// One deadline of authTimeoutMs covers both waiting for the first byte and the handshake. The byte
// is peeked, not consumed, so the TLS library or the plain error path still sees it. Returns false
// on stop, timeout, close, non-TLS data or handshake failure.
bool Server::Impl::startTls(QSslSocket& socket, qintptr descriptor, const ConnectionSlot& slot) {
    const QDeadlineTimer deadline(options.authTimeoutMs);
    pollfd waiting{int(descriptor), POLLIN, 0};
    while (::poll(&waiting, 1, StopPollMs) == 0)
        if (slot.stop || deadline.hasExpired())
            return false;
    unsigned char first = 0;
    // recv returns 0 when the peer closed and -1 on error; both end the connection.
    if (slot.stop || ::recv(int(descriptor), &first, 1, MSG_PEEK) != 1)
        return false;
    // Plain frames begin with a length, so a client without TLS gets a readable error frame
    // instead of a failed handshake.
    if (first != TlsHandshakeRecord) {
        qCWarning(lcRpcServer) << "connection from" << slot.address << "refused: not TLS";
        wire::FrameIO io(socket, LogOnFrameBytes);
        try {
            io.send(wire::errorMessage(
                        QStringLiteral("ETlsRequired"),
                        QStringLiteral("The server accepts TLS connections only; the client "
                                       "needs the server's certificate (ServerCertificate).")),
                    RefusalTimeoutMs);
        } catch (const WireError&) {
            // The peer does not read; closing is all that is left.
        }
        socket.disconnectFromHost();
        return false;
    }
    socket.setSslConfiguration(*options.tls);
    socket.startServerEncryption();
    while (!socket.isEncrypted()) {
        if (slot.stop || deadline.hasExpired() ||
            socket.state() != QAbstractSocket::ConnectedState) {
            qCWarning(lcRpcServer) << "TLS handshake with" << slot.address
                                   << "failed:" << logText(socket.errorString());
            return false;
        }
        socket.waitForEncrypted(StopPollMs);
    }
    return true;
}

// Admission, under the mutex. With the per-address limit at 32, a 33rd pending connection from one
// address drops that address's oldest pending one; otherwise reaching maxPendingLogOns drops the
// oldest pending anywhere. At maxConnections a new connection gets in only if some pending one was
// or can be dropped; otherwise it is refused.
void Server::Impl::startConnection(qintptr descriptor) {
    reapFinished();
    auto slot = std::make_shared<ConnectionSlot>();
    slot->address = peerOf(descriptor).toString();
    {
        std::lock_guard lock(mutex);
        // Counts exclude the new connection itself, which is not yet tracked.
        int pending = 0;
        int pendingHere = 0;
        for (const auto& s : tracked) {
            if (s->loggedOn || s->dropped)
                continue;
            ++pending;
            pendingHere += s->address == slot->address;
        }
        bool dropped = false;
        if (pendingHere >= options.maxPendingLogOnsPerAddress)
            dropped = dropOldestPending(slot->address);
        else if (pending >= options.maxPendingLogOns)
            dropped = dropOldestPending({});
        if (active.load() >= options.maxConnections && !dropped && !dropOldestPending({})) {
            slot.reset();
        } else {
            tracked.push_back(slot);
        }
    }
    if (!slot) {
        refuse(descriptor, QStringLiteral("Too many connections; try again later."));
        return;
    }
    ++active;
    const quint64 sessionId = nextSessionId++;
    // The lambda keeps the slot alive through its shared_ptr; the connection object and socket are
    // scoped in an inner block so the socket is closed before the slot is untracked and active is
    // decremented.
    std::unique_ptr<QThread> thread(QThread::create([this, descriptor, sessionId, slot] {
        {
            QSslSocket socket; // plain TCP until encryption starts
            if (socket.setSocketDescriptor(descriptor) &&
                (!options.tls || startTls(socket, descriptor, *slot))) {
                socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // A client that vanishes without a word is found out in the end.
                socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
                // Taking the mutex makes admission and dropOldestPending exclusive: a connection
                // either is dropped or becomes logged on, never both.
                const auto admit = [this, slot] {
                    std::lock_guard lock(mutex);
                    slot->loggedOn = !slot->dropped;
                    return slot->loggedOn;
                };
                Connection(socket, *credentials, *methods, options, mockSecret, *slot, admit,
                           sessionId, throttle)
                    .serve();
            }
        }
        {
            std::lock_guard lock(mutex);
            tracked.remove(slot);
        }
        --active;
    }));
    thread->setObjectName(QStringLiteral("rpc-connection-%1").arg(sessionId));
    thread->start();
    std::lock_guard lock(mutex);
    // The thread may already be finished when added; the next reapFinished() joins it.
    connections.push_back(std::move(thread));
}

// Joins and deletes finished threads only; wait() returns at once for them.
void Server::Impl::reapFinished() {
    std::lock_guard lock(mutex);
    connections.remove_if([](const std::unique_ptr<QThread>& t) {
        if (!t->isFinished())
            return false;
        t->wait();
        return true;
    });
}

Server::Server(std::shared_ptr<const CredentialStore> credentials,
               std::shared_ptr<const MethodTable> methods, ServerOptions options)
    : d(std::make_unique<Impl>(std::move(credentials), std::move(methods), options)) {}

Server::~Server() {
    close();
}

bool Server::listen(const QHostAddress& address, quint16 port) {
    // Only one accept thread at a time; after close() resets it, listen can be called again.
    if (d->acceptThread)
        return false;
    d->stop = false;
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> ready = started->get_future();
    d->acceptThread.reset(QThread::create(
        [this, address, port, started] { d->acceptLoop(address, port, std::move(*started)); }));
    d->acceptThread->setObjectName(QStringLiteral("rpc-accept"));
    d->acceptThread->start();
    // Blocks until the accept thread has tried to listen, so serverPort() and errorString() are
    // set on return.
    ready.wait();
    std::lock_guard lock(d->mutex);
    // The port is 0 only when listening failed, since a successful listen on port 0 reports the
    // port chosen.
    if (d->port == 0) {
        d->acceptThread->wait();
        d->acceptThread.reset();
        return false;
    }
    return true;
}

quint16 Server::serverPort() const {
    std::lock_guard lock(d->mutex);
    return d->port;
}

QString Server::errorString() const {
    std::lock_guard lock(d->mutex);
    return d->error;
}

void Server::close() {
    // Stopping and joining the accept thread first means no connection thread is added after the
    // list is swapped out below.
    d->stop = true;
    if (d->acceptThread) {
        d->acceptThread->wait();
        d->acceptThread.reset();
    }
    std::list<std::unique_ptr<QThread>> remaining;
    {
        std::lock_guard lock(d->mutex);
        // Ends every connection's blocking waits; threads then finish their farewell and wait for
        // any running handler before they exit.
        for (const auto& slot : d->tracked)
            slot->stop = true;
        remaining.swap(d->connections);
        d->port = 0;
    }
    for (auto& thread : remaining)
        thread->wait();
}

int Server::connectionCount() const {
    // Includes connections still negotiating TLS or logging on, and dropped ones whose threads
    // have not ended.
    return d->active.load();
}

} // namespace rpc
