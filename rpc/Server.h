#pragma once

#include "rpc/LogOnThrottle.h"
#include "rpc/Scram.h"
#include "rpc/Types.h"

#include <QHostAddress>
#include <QIODevice>
#include <QSslConfiguration>
#include <QString>
#include <QVariant>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace rpc {

// Thrown by a method handler; reaches the client as class name + text.
// Any other std::exception travels with the class name "Exception" and its what().
class MethodError : public std::runtime_error {
public:
    MethodError(const QString& className, const QString& message);
    const QString& className() const { return className_; }
    const QString& message() const { return message_; }

private:
    QString className_;
    QString message_;
};

// Whatever the method implementations keep per connection (open card arrays,
// a database connection...). Destroyed on the connection's thread when it ends.
class SessionState {
public:
    virtual ~SessionState() = default;
};

// One authenticated connection. Lives on, and is used only by, its connection's thread.
class Session {
public:
    Session(quint64 id, QString userName, QHostAddress peer);
    ~Session();
    quint64 id() const { return id_; }                    // unique within one server run
    const QString& userName() const { return userName_; } // as authenticated by SCRAM
    const QHostAddress& peerAddress() const { return peer_; }
    SessionState* state() const { return state_.get(); }
    void setState(std::unique_ptr<SessionState> state);

private:
    quint64 id_;
    QString userName_;
    QHostAddress peer_;
    std::unique_ptr<SessionState> state_;
};

// One execution of a method. In and var values are read by ordinal; var values
// and the result (ordinal signature().resultOrdinal()) are written by ordinal.
// A var value the handler does not write goes back as it came; an unwritten
// result goes back as the type's empty value (empty text, 0, false, no stream).
// Reading or writing with the wrong type or ordinal throws std::logic_error.
class Call {
public:
    Call(Session& session, const QString& commandText, const Signature& signature,
         std::vector<QVariant> values);
    Session& session() { return session_; }
    const QString& commandText() const { return commandText_; }
    const Signature& signature() const { return signature_; }

    QString text(int ordinal) const;
    qint32 int32(int ordinal) const;
    bool boolean(int ordinal) const;
    qint64 int64(int ordinal) const;
    double number(int ordinal) const;
    // The stream sent in (null when sent empty); ownership passes to the handler.
    std::unique_ptr<QIODevice> takeStream(int ordinal);

    void setText(int ordinal, const QString& value);
    void setInt32(int ordinal, qint32 value);
    void setBoolean(int ordinal, bool value);
    void setInt64(int ordinal, qint64 value);
    void setDouble(int ordinal, double value);
    // Read whole from its start when the reply is sent; null sends no stream.
    void setStream(int ordinal, std::unique_ptr<QIODevice> stream);

    // Used by the transport: values of var ordinals and the result, in ordinal order.
    std::vector<QVariant> takeReply();

private:
    const QVariant& in(int ordinal, ParamType type) const;
    QVariant& out(int ordinal, ParamType type);

    Session& session_;
    QString commandText_;
    const Signature& signature_;
    std::vector<QVariant> values_; // stream values hold QByteArray or are null
};

using Handler = std::function<void(Call&)>;

struct Method {
    QString commandText;
    Signature signature;
    Handler handler;
};

// Filled before the server starts, read-only afterwards (shared by all connections).
class MethodTable {
public:
    // commandText as the client sends it, e.g. "TServerMethods1.GetNastrX".
    // Throws std::invalid_argument if the text is already registered.
    void add(const QString& commandText, Signature signature, Handler handler);
    const Method* find(const QString& commandText) const;

private:
    std::map<QString, Method> methods_;
};

struct ServerOptions {
    qint64 maxFrameBytes = 256 * 1024 * 1024;
    int maxConnections = 200;
    // Connections that have not logged on yet: past a limit the oldest is dropped (with an
    // error frame), so that silent connections cannot keep terminals out.
    int maxPendingLogOns = 128;
    int maxPendingLogOnsPerAddress = 32; // terminals behind one NAT log on together
    int authTimeoutMs = 5000;            // for each message of the log-on
    int idleTimeoutMs = 0;               // 0: a connection may stay idle for ever
    LogOnThrottle::Policy throttle;
    // Certificate and private key set: every connection runs over TLS, and a client that
    // speaks plain frames gets a plain error frame. Nothing: plain TCP.
    std::optional<QSslConfiguration> tls;
};

// TCP server. Threads: one accept thread, plus one thread per connection, on
// which that connection's log-on, every one of its handler calls and the
// destruction of its SessionState run. Handlers of different connections run
// at the same time; calls of one connection run one after the other.
// Needs no event loop in the creating thread.
class Server {
public:
    Server(std::shared_ptr<const CredentialStore> credentials,
           std::shared_ptr<const MethodTable> methods, ServerOptions options = {});
    ~Server(); // close()

    // False on failure; errorString() says why. Port 0 picks a free port.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;
    // Stops accepting, closes every connection and waits for their threads
    // (a handler that is running is waited for).
    void close();
    int connectionCount() const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace rpc
