/*
 * Implements the remote-call client over one TCP connection, with TLS when certificates are
 * pinned. SqlConnection keeps name=value parameters, opens a Channel with a SCRAM log-on and
 * shares that Channel through DbxConnection with every Command. A Command prepares a server
 * method, checks its signature and holds typed Parameters. It then posts execute calls and later
 * takes their replies, writing back result and Var values. The Channel numbers calls as it sends
 * them and matches answers by counting, since the server answers in order. Any transport failure
 * breaks the Channel for good, and later calls throw its stored reason.
 */
#include "rpc/Client.h"

#include "rpc/Scram.h"
#include "rpc/Wire.h"

#include <QBuffer>
#include <QCborArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <map>
#include <set>

namespace rpc {

using wire::WireError;

namespace {

constexpr quint16 DefaultPort = 211;
const QString DefaultHost = QStringLiteral("localhost");

// Builds CBOR map keys from string literals.
QLatin1String key(const char* name) {
    return QLatin1String(name);
}

// The numbers are those the logon looks for; see docs/remote-calls.md.
RemoteError socketError(int code, const QString& text) {
    return RemoteError(QStringLiteral("Socket error (%1): %2").arg(code).arg(text));
}

// Turns the socket's error after a failed connect into a message with a code, with Qt's own text
// for any other error.
RemoteError connectError(const QTcpSocket& socket, const QString& host, quint16 port) {
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return socketError(10061,
                           QStringLiteral("Connection refused by %1:%2.").arg(host).arg(port));
    case QAbstractSocket::SocketTimeoutError:
        return socketError(10060,
                           QStringLiteral("Connection to %1:%2 timed out.").arg(host).arg(port));
    case QAbstractSocket::HostNotFoundError:
        return socketError(10051,
                           QStringLiteral("Network is unreachable: host %1 not found.").arg(host));
    default:
        return socketError(10051,
                           QStringLiteral("Network is unreachable: %1.").arg(socket.errorString()));
    }
}

QString valueTypeError(int ordinal, ParamType expected, ParamType used) {
    return QStringLiteral("Parameter %1 is %2, not %3.")
        .arg(ordinal)
        .arg(typeName(expected), typeName(used));
}

} // namespace

// The message is kept both as what() text and as a QString. className is empty for errors raised
// on the client side.
RemoteError::RemoteError(const QString& message, const QString& className)
    : std::runtime_error(message.toStdString())
    , message_(message)
    , className_(className) {}

// Only client-side errors count here: a server error carries a class name, so it never qualifies
// even if its text starts the same way.
bool RemoteError::isSocketError() const {
    return className_.isEmpty() && message_.startsWith(u"Socket error (");
}

// One TCP connection after log-on. A transport failure breaks it for good.
class Channel {
public:
    // io_ wraps socket_, which is declared before it and so is built first.
    Channel(qint64 maxFrameBytes, int callTimeoutMs)
        : io_(socket_, maxFrameBytes)
        , callTimeoutMs_(callTimeoutMs) {}

    // Over TLS when the server's certificate (or its CA) is pinned, else plain TCP.
    void connectAndLogOn(const QString& host, quint16 port, const QList<QSslCertificate>& pinned,
                         ScramClient& scram, int timeoutMs);
    // Sends a call without waiting for its answer and returns the call's number. The server
    // answers in the order of sending; answers that come before their caller asks are kept.
    quint64 post(const wire::Message& request);
    // The answer to call number `call`. An "error" answer is thrown as the server's error and
    // leaves the channel usable; a transport failure fails this call and every later one.
    wire::Message take(quint64 call);
    // Nobody will take that answer: it is dropped when it comes.
    void forget(quint64 call);
    // Answers to earlier posted calls that arrive first are kept for their callers or dropped if
    // forgotten.
    wire::Message roundTrip(const wire::Message& request) { return take(post(request)); }
    void close(const QString& reason);
    // Open exactly when no breaking reason is stored. A new Channel starts with one, so it refuses
    // calls until log-on clears it.
    bool isOpen() const { return broken_.isEmpty(); }
    // With no call on its way the server sends nothing but a farewell before it closes.
    bool lostSinceLastAnswer();
    // Raised once for each successful prepare on this channel, by Command::prepare.
    int prepareCount = 0;

private:
    [[noreturn]] void fail(const WireError& e);
    wire::Message exchange(const wire::Message& request, int timeoutMs);
    wire::Message checked(wire::Message reply);

    void startTls(const QString& host, quint16 port, const QList<QSslCertificate>& pinned,
                  int timeoutMs);

    QSslSocket socket_; // plain TCP unless encryption is started
    wire::FrameIO io_;
    int callTimeoutMs_;
    // Calls are numbered from 1 in the order sent; received_ counts answers read, so the next
    // answer belongs to call received_ + 1.
    quint64 sent_ = 0;
    quint64 received_ = 0;
    std::map<quint64, wire::Message> early_; // answered, not taken yet
    std::set<quint64> forgotten_;            // not answered yet, never to be taken
    QString broken_ = QStringLiteral("Socket error (10057): The connection is not open.");
};

// Trusts only the pinned certificates as authorities, replacing the default set. A host name
// mismatch is waived for those certificates alone. On failure the handshake errors, or else the
// socket's error, go into the message and the socket is aborted.
void Channel::startTls(const QString& host, quint16 port, const QList<QSslCertificate>& pinned,
                       int timeoutMs) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(pinned);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_.setSslConfiguration(config);
    // A pinned certificate stands for its server under any host name or address.
    QList<QSslError> pinnedNames;
    for (const QSslCertificate& certificate : pinned)
        pinnedNames.append(QSslError(QSslError::HostNameMismatch, certificate));
    socket_.ignoreSslErrors(pinnedNames);
    socket_.startClientEncryption();
    if (socket_.waitForEncrypted(timeoutMs))
        return;
    QStringList reasons;
    for (const QSslError& e : socket_.sslHandshakeErrors())
        reasons << e.errorString();
    if (reasons.isEmpty())
        reasons << socket_.errorString();
    socket_.abort();
    throw RemoteError(QStringLiteral("The server at %1:%2 could not be verified (%3); check the "
                                     "server certificate named in pick.ini (ServerCertificate).")
                          .arg(host)
                          .arg(port)
                          .arg(reasons.join(QStringLiteral("; "))));
}

// Connects, optionally starts TLS, then logs on in two exchanges: hello with the protocol version
// and the client's first SCRAM message, expecting a challenge; then the proof, expecting a welcome
// whose server proof must verify. Any other answer closes the channel and throws, with the SCRAM
// error when there is one.
void Channel::connectAndLogOn(const QString& host, quint16 port,
                              const QList<QSslCertificate>& pinned, ScramClient& scram,
                              int timeoutMs) {
    socket_.connectToHost(host, port);
    if (!socket_.waitForConnected(timeoutMs)) {
        // The message is built from the socket's error before abort() drops the connection.
        const RemoteError error = connectError(socket_, host, port);
        socket_.abort();
        throw error;
    }
    if (!pinned.isEmpty())
        startTls(host, port, pinned, timeoutMs);
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Must come before the log-on exchanges, which refuse to run on a channel that is not open.
    broken_.clear();

    const wire::Message challenge =
        exchange(QCborMap{{key("t"), QStringLiteral("hello")},
                          {key("v"), wire::ProtocolVersion},
                          {key("scram"), QString::fromUtf8(scram.clientFirst())}},
                 timeoutMs);
    // Any answer other than a challenge leaves no client-final message and falls into the error
    // branch below.
    const auto clientFinal =
        challenge.value(key("t")).toString() == u"challenge"
            ? scram.clientFinal(challenge.value(key("scram")).toString().toUtf8())
            : std::nullopt;
    if (!clientFinal) {
        close(QString());
        throw RemoteError(scram.error().isEmpty() ? QStringLiteral("Unexpected log-on answer.")
                                                  : scram.error());
    }
    const wire::Message welcome =
        exchange(QCborMap{{key("t"), QStringLiteral("proof")},
                          {key("scram"), QString::fromUtf8(*clientFinal)}},
                 timeoutMs);
    if (welcome.value(key("t")).toString() != u"welcome" ||
        !scram.verifyServerFinal(welcome.value(key("scram")).toString().toUtf8())) {
        close(QString());
        throw RemoteError(scram.error().isEmpty() ? QStringLiteral("Unexpected log-on answer.")
                                                  : scram.error());
    }
}

// A blocking send-and-receive with its own timeout, used for log-on. It does not touch the call
// counters, so log-on messages are never taken as call answers.
wire::Message Channel::exchange(const wire::Message& request, int timeoutMs) {
    if (!isOpen())
        throw RemoteError(broken_);
    wire::Message reply;
    try {
        io_.send(request, timeoutMs);
        reply = io_.receive(timeoutMs);
    } catch (const WireError& e) {
        fail(e);
    }
    return checked(std::move(reply));
}

// An error answer is thrown with the server's class name. Only the four classes listed also close
// the channel; for others the channel stays usable.
wire::Message Channel::checked(wire::Message reply) {
    if (reply.value(key("t")).toString() == u"error") {
        const QString text = reply.value(key("text")).toString();
        const QString className = reply.value(key("class")).toString();
        if (className == u"EProtocolError" || className == u"EAuthenticationError" ||
            className == u"ETimeout" || className == u"EServerError")
            close(QString()); // the server closes after these
        throw RemoteError(text, className);
    }
    return reply;
}

// The number only advances after the frame is handed over. A failed send closes the channel and
// throws through fail().
quint64 Channel::post(const wire::Message& request) {
    if (!isOpen())
        throw RemoteError(broken_);
    try {
        io_.post(request);
    } catch (const WireError& e) {
        fail(e);
    }
    return ++sent_;
}

// Checks answers that arrived early first. A call already answered, never sent or forgotten is a
// caller error, not a transport one. Otherwise answers are read in order and numbered by counting.
// For example, with calls 1, 2 and 3 sent, 2 forgotten and 3 taken, answer 1 is kept, 2 dropped
// and 3 returned.
wire::Message Channel::take(quint64 call) {
    if (const auto early = early_.find(call); early != early_.end()) {
        wire::Message reply = std::move(early->second);
        early_.erase(early);
        return checked(std::move(reply));
    }
    if (call <= received_ || call > sent_ || forgotten_.count(call))
        throw std::logic_error("No answer is owed to this call.");
    if (!isOpen())
        throw RemoteError(broken_);
    for (;;) {
        wire::Message reply;
        try {
            // Each read waits up to the call timeout. A timeout breaks the channel, since the
            // count of answers can no longer be trusted.
            reply = io_.receive(callTimeoutMs_);
        } catch (const WireError& e) {
            fail(e);
        }
        const quint64 answered = ++received_;
        if (answered == call)
            return checked(std::move(reply));
        if (forgotten_.erase(answered) == 0)
            early_.emplace(answered, std::move(reply));
    }
}

// An answer that already came is discarded now; one still owed is marked to be dropped on arrival.
// Calls already taken or never sent are ignored.
void Channel::forget(quint64 call) {
    if (early_.erase(call) == 0 && call > received_ && call <= sent_)
        forgotten_.insert(call);
}

// Always closes with a reason fitting the failure kind and then throws it. Timeouts and lost
// connections give socket-error texts; oversized or malformed frames do not.
void Channel::fail(const WireError& e) {
    using K = WireError::Kind;
    switch (e.kind()) {
    case K::Timeout:
        close(QStringLiteral("Socket error (10060): Connection timed out."));
        break;
    case K::Closed:
    case K::Socket:
    case K::Stopped:
        close(QStringLiteral("Socket error (10060): Connection to the server was lost (%1)")
                  .arg(e.text()));
        break;
    case K::TooLarge:
    case K::Malformed:
        close(QStringLiteral("Invalid answer from the server: %1").arg(e.text()));
        break;
    }
    throw RemoteError(broken_);
}

// Meaningful only with no call outstanding; otherwise incoming bytes could be answers, so it
// returns false. It polls without waiting, and any bytes or a dropped connection count as lost and
// close the channel.
bool Channel::lostSinceLastAnswer() {
    if (!isOpen())
        return true;
    if (received_ != sent_)
        return false;
    if (socket_.bytesAvailable() == 0 && socket_.state() == QAbstractSocket::ConnectedState)
        socket_.waitForReadyRead(0);
    if (socket_.bytesAvailable() == 0 && socket_.state() == QAbstractSocket::ConnectedState)
        return false;
    close(QStringLiteral("Socket error (10060): Connection to the server was lost (%1)")
              .arg(socket_.state() == QAbstractSocket::ConnectedState
                       ? QStringLiteral("the server said farewell")
                       : socket_.errorString()));
    return true;
}

// An empty reason gives a generic closed text. abort() drops the socket at once, and every later
// call throws the reason.
void Channel::close(const QString& reason) {
    broken_ = reason.isEmpty() ? QStringLiteral("Socket error (10057): The connection is closed.")
                               : reason;
    socket_.abort();
}

// ---------------------------------------------------------------------------

Parameter::Parameter(ParamType type, Direction direction, int ordinal, bool isResult)
    : type_(type)
    , direction_(direction)
    , ordinal_(ordinal)
    , isResult_(isResult) {}

// The result parameter cannot be set, and the type must match the prepared one exactly. Setting an
// invalid QVariant still counts as a value.
void Parameter::set(ParamType type, QVariant value) {
    if (isResult_)
        throw RemoteError(
            QStringLiteral("Ordinal %1 is the result; it cannot be set.").arg(ordinal_));
    if (type != type_)
        throw RemoteError(valueTypeError(ordinal_, type_, type));
    value_ = std::move(value);
}

// Throws on a type mismatch or when nothing was ever set, so a prepared but unset parameter cannot
// be read.
const QVariant& Parameter::get(ParamType type) const {
    if (type != type_)
        throw RemoteError(valueTypeError(ordinal_, type_, type));
    if (!value_)
        throw RemoteError(QStringLiteral("Parameter %1 has no value.").arg(ordinal_));
    return *value_;
}

void Parameter::setWideString(const QString& value) {
    set(ParamType::Text, value);
}

void Parameter::setInt32(qint32 value) {
    set(ParamType::Int32, value);
}

void Parameter::setBoolean(bool value) {
    set(ParamType::Boolean, value);
}

void Parameter::setInt64(qint64 value) {
    set(ParamType::Int64, value);
}

// A null stream stores an invalid value, which getStream turns back into nullptr. A QBuffer gives
// its whole byte array whatever its position. A sequential device gives only what is left to read.
// Any other device is read from the start, and its position is restored.
void Parameter::setStream(QIODevice* stream) {
    if (!stream) {
        set(ParamType::Stream, QVariant());
        return;
    }
    if (auto* buffer = qobject_cast<QBuffer*>(stream)) {
        set(ParamType::Stream, buffer->buffer()); // shared, not copied
        return;
    }
    if (!stream->isReadable())
        throw RemoteError(QStringLiteral("Stream of parameter %1 is not readable.").arg(ordinal_));
    if (stream->isSequential()) {
        set(ParamType::Stream, stream->readAll());
        return;
    }
    const qint64 position = stream->pos();
    stream->seek(0);
    const QByteArray content = stream->readAll();
    stream->seek(position);
    set(ParamType::Stream, content);
}

QString Parameter::getWideString() const {
    return get(ParamType::Text).toString();
}

qint32 Parameter::getInt32() const {
    return get(ParamType::Int32).toInt();
}

bool Parameter::getBoolean() const {
    return get(ParamType::Boolean).toBool();
}

qint64 Parameter::getInt64() const {
    return get(ParamType::Int64).toLongLong();
}

double Parameter::getDouble() const {
    return get(ParamType::Double).toDouble();
}

// Returns a new buffer the caller owns, holding the bytes and open for reading and writing at
// position 0.
std::unique_ptr<QIODevice> Parameter::getStream() const {
    const QVariant& value = get(ParamType::Stream);
    if (!value.isValid())
        return nullptr;
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(value.toByteArray());
    buffer->open(QIODevice::ReadWrite);
    return buffer;
}

// ---------------------------------------------------------------------------

Command::Command(std::shared_ptr<Channel> channel)
    : channel_(std::move(channel)) {}

Command::~Command() = default;

// Asks the server to prepare the method text and rejects a reply that is not "prepared", lacks an
// integer handle or a params array, or has any type or direction that cannot be decoded. The
// server's signature must then equal the expected one. Every throw comes before any member
// changes, so a failed prepare leaves the earlier preparation as it was.
void Command::prepare(const Signature& expected) {
    const wire::Message reply = channel_->roundTrip(QCborMap{
        {key("t"), QStringLiteral("prepare")}, {key("type"), commandType_}, {key("text"), text_}});
    ++channel_->prepareCount;
    const QCborValue handle = reply.value(key("handle"));
    const auto result = wire::decodeType(reply.value(key("result")));
    Signature got;
    bool wellFormed = reply.value(key("t")).toString() == u"prepared" && handle.isInteger() &&
                      reply.value(key("params")).isArray() && result;
    for (const QCborValue& entry : reply.value(key("params")).toArray()) {
        const auto type = wire::decodeType(entry.toArray().at(0));
        const auto direction = wire::decodeDirection(entry.toArray().at(1));
        wellFormed = wellFormed && type && direction;
        if (wellFormed)
            got.params.append(Param{*type, *direction, QString()});
    }
    if (!wellFormed)
        throw RemoteError(
            QStringLiteral("Invalid answer from the server to preparing %1.").arg(text_));
    got.result = *result;
    if (!(got == expected))
        throw RemoteError(
            QStringLiteral("Server method %1 has the signature (%2); the client expects (%3).")
                .arg(text_, describe(got), describe(expected)));

    signature_ = expected; // keeps the names
    parameters_.clear();
    // One parameter per declared argument, numbered from 0, then the result parameter at the
    // result ordinal.
    for (int i = 0; i < signature_.resultOrdinal(); ++i)
        parameters_.emplace_back(signature_.params[i].type, signature_.params[i].direction, i,
                                 false);
    parameters_.emplace_back(signature_.result, Direction::Var, signature_.resultOrdinal(), true);
    handle_ = handle.toInteger();
}

// Ordinals run from 0 to parameterCount() - 1. The message notes when the command was never
// prepared.
Parameter& Command::parameter(int ordinal) {
    if (ordinal < 0 || ordinal >= parameterCount())
        throw RemoteError(QStringLiteral("%1 has no parameter %2%3.")
                              .arg(text_)
                              .arg(ordinal)
                              .arg(isPrepared() ? QString() : QStringLiteral(" (not prepared)")));
    return parameters_[ordinal];
}

void Command::executeUpdate() {
    receive(send());
}

// Every non-result parameter needs a value, Var ones included. Each is sent as a triple of type,
// direction and value. The returned call number is later passed to receive or forget.
quint64 Command::send() {
    if (!isPrepared())
        throw RemoteError(QStringLiteral("%1 is not prepared.").arg(text_));
    wire::Message request;
    QCborArray params;
    for (int i = 0; i < signature_.resultOrdinal(); ++i) {
        const Parameter& p = parameters_[i];
        if (!p.hasValue())
            throw RemoteError(QStringLiteral("%1: parameter %2 has no value.").arg(text_).arg(i));
        params.append(int(p.type()));
        params.append(int(p.direction()));
        params.append(wire::encodeValue(p.type(), p.value(), request));
    }
    request.map = QCborMap{
        {key("t"), QStringLiteral("execute")}, {key("handle"), handle_}, {key("params"), params}};
    return channel_->post(request);
}

void Command::forget(quint64 call) {
    channel_->forget(call);
}

// Validates the whole reply before writing anything back. It must be a reply of ordinal, type,
// value triples. Each ordinal must be in range and come at most once, belong to the result or a
// Var parameter, carry that parameter's type and decode. An invalid reply closes the channel and
// throws, leaving every parameter unchanged.
void Command::receive(quint64 call) {
    const wire::Message reply = channel_->take(call);

    // Check the whole reply before anything is overwritten.
    const QCborArray values = reply.value(key("values")).toArray(); // ordinal, type, value
    std::vector<QVariant> decoded(parameters_.size());
    std::vector<bool> seen(parameters_.size(), false);
    bool wellFormed = reply.value(key("t")).toString() == u"reply" && values.size() % 3 == 0;
    for (qsizetype i = 0; wellFormed && i < values.size(); i += 3) {
        const qint64 ordinal = values.at(i).toInteger(-1);
        if (ordinal < 0 || ordinal >= qint64(parameters_.size()) || seen[ordinal]) {
            wellFormed = false;
            break;
        }
        const Parameter& p = parameters_[ordinal];
        const auto value = wire::decodeValue(p.type(), values.at(i + 2), reply);
        wellFormed = (p.isResult() || p.direction() == Direction::Var) &&
                     wire::decodeType(values.at(i + 1)) == p.type() && value;
        if (wellFormed) {
            decoded[ordinal] = *value;
            seen[ordinal] = true;
        }
    }
    // Every result and Var parameter must be present. For example, with a Var parameter at 1 and
    // the result at 2, a reply that carries only ordinal 1 is rejected.
    for (std::size_t i = 0; wellFormed && i < parameters_.size(); ++i)
        wellFormed =
            seen[i] == (parameters_[i].isResult() || parameters_[i].direction() == Direction::Var);
    if (!wellFormed) {
        channel_->close(QStringLiteral("Invalid answer from the server to %1.").arg(text_));
        throw RemoteError(QStringLiteral("Invalid answer from the server to %1.").arg(text_));
    }
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (seen[i])
            parameters_[i].assign(std::move(decoded[i]));
    }
}

// ---------------------------------------------------------------------------

DbxConnection::DbxConnection() = default;
DbxConnection::~DbxConnection() = default;

// Commands share the channel, so they keep it alive after SqlConnection::close drops its
// reference. From then on their calls throw the closed reason.
std::unique_ptr<Command> DbxConnection::createCommand() {
    if (!channel_)
        throw RemoteError(QStringLiteral("Socket error (10057): The connection is not open."));
    return std::make_unique<Command>(channel_);
}

int DbxConnection::prepareCount() const {
    return channel_ ? channel_->prepareCount : 0;
}

// True with no channel, or when the channel reports it was lost.
bool DbxConnection::lostBetweenCalls() {
    return !channel_ || channel_->lostSinceLastAnswer();
}

// ---------------------------------------------------------------------------

SqlConnection::SqlConnection()
    : params_{QStringLiteral("CommunicationProtocol=tcp/ip"),
              QStringLiteral("DatasnapContext=datasnap/"), QStringLiteral("Filters={}")} {}

// The kept log-on keys are overwritten before the object goes.
SqlConnection::~SqlConnection() {
    close();
    if (keptKeys_) {
        keptKeys_->clientKey.fill('\0');
        keptKeys_->serverKey.fill('\0');
    }
}

// Names match without regard to case, and the last matching entry wins. A missing name gives a
// null string.
QString SqlConnection::param(const QString& name) const {
    const QString prefix = name + u'=';
    for (auto it = params_.crbegin(); it != params_.crend(); ++it) {
        if (it->startsWith(prefix, Qt::CaseInsensitive))
            return it->mid(prefix.size());
    }
    return QString();
}

// Replaces the last entry with that name, the one param() reads, or appends a new entry.
void SqlConnection::setParam(const QString& name, const QString& value) {
    const QString prefix = name + u'=';
    for (auto it = params_.rbegin(); it != params_.rend(); ++it) {
        if (it->startsWith(prefix, Qt::CaseInsensitive)) {
            *it = prefix + value;
            return;
        }
    }
    params_.append(prefix + value);
}

// Does nothing when already connected. Every password entry is removed from the parameters before
// connecting, so a later open without a new password can only log on with the kept keys.
void SqlConnection::open() {
    if (connected())
        return;
    const QString user = param(QStringLiteral("DSAuthenticationUser"));
    const QString password = param(QStringLiteral("DSAuthenticationPassword"));
    params_.removeIf([](const QString& entry) {
        return entry.startsWith(u"DSAuthenticationPassword=", Qt::CaseInsensitive);
    });
    const QString host = param(QStringLiteral("HostName")).trimmed();
    const QString portText = param(QStringLiteral("Port")).trimmed();
    quint16 port = DefaultPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint number = portText.toUInt(&ok);
        // An empty port means the default port. "8080" gives 8080, while "0", "70000" or text that
        // is not a number throw.
        if (!ok || number == 0 || number > 65535)
            throw RemoteError(QStringLiteral("Invalid port '%1'.").arg(portText));
        port = quint16(number);
    }
    QList<QSslCertificate> pinned;
    const QString certificateFile = param(QStringLiteral("ServerCertificate")).trimmed();
    if (!certificateFile.isEmpty()) {
        pinned = QSslCertificate::fromPath(certificateFile, QSsl::Pem,
                                           QSslCertificate::PatternSyntax::FixedString);
        if (pinned.isEmpty())
            throw RemoteError(
                QStringLiteral("Cannot read the server certificate '%1'.").arg(certificateFile));
    }
    // Without a new password the same user logs on again with the keys of the last log-on.
    std::optional<ScramClient> scram;
    // Kept keys serve only the same user with no new password; otherwise the password is used.
    if (password.isEmpty() && keptKeys_ && keptUser_ == user)
        scram.emplace(user, *keptKeys_);
    else
        scram.emplace(user, password);
    auto channel = std::make_shared<Channel>(maxFrameBytes_, callTimeoutMs_);
    channel->connectAndLogOn(host.isEmpty() ? DefaultHost : host, port, pinned, *scram,
                             connectTimeoutMs_);
    // The channel, user and keys replace the old ones only after log-on succeeds, so a failed open
    // keeps them.
    dbx_.channel_ = std::move(channel);
    keptUser_ = user;
    keptKeys_ = scram->keys();
}

// Closing the channel makes calls from commands that still hold it throw the closed reason.
void SqlConnection::close() {
    if (dbx_.channel_) {
        dbx_.channel_->close(QString());
        dbx_.channel_.reset();
    }
}

bool SqlConnection::connected() const {
    return dbx_.channel_ && dbx_.channel_->isOpen();
}

// Null before the first successful open and after close. A broken but not closed channel still
// gives the connection.
DbxConnection* SqlConnection::dbxConnection() {
    return dbx_.channel_ ? &dbx_ : nullptr;
}

} // namespace rpc
