#pragma once

#include "rpc/Scram.h"
#include "rpc/Types.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace rpc {

// Every failure of the client side. Transport failures carry the socket error
// number in parentheses, e.g. "Socket error (10061): Connection refused.";
// a server method's exception carries the server's class name and text.
class RemoteError : public std::runtime_error {
public:
    explicit RemoteError(const QString& message, const QString& className = QString());
    const QString& message() const { return message_; }
    const QString& className() const { return className_; } // empty unless from the server
    // The transport failed: the server was not reached or the connection is lost or closed.
    bool isSocketError() const;

private:
    QString message_;
    QString className_;
};

class Channel;
class DbxConnection;

// One value of a prepared command, addressed by ordinal. Setters and getters
// throw RemoteError when the type does not match the server's signature.
class Parameter {
public:
    Parameter(ParamType type, Direction direction, int ordinal, bool isResult);
    ParamType type() const { return type_; }
    Direction direction() const { return direction_; }
    bool isResult() const { return isResult_; }

    void setWideString(const QString& value);
    void setInt32(qint32 value);
    void setBoolean(bool value);
    void setInt64(qint64 value);
    // The stream is lent: its whole content from the start is copied now and
    // the caller keeps the object. Null sends the parameter empty.
    void setStream(QIODevice* stream);

    QString getWideString() const;
    qint32 getInt32() const;
    bool getBoolean() const;
    qint64 getInt64() const;
    double getDouble() const;
    // A new stream positioned at its start, owned by the caller; null when the
    // server sent none.
    std::unique_ptr<QIODevice> getStream() const;

    // Transport side.
    bool hasValue() const { return value_.has_value(); }
    const QVariant& value() const { return *value_; }
    void assign(QVariant value) { value_ = std::move(value); }

private:
    void set(ParamType type, QVariant value);
    const QVariant& get(ParamType type) const;

    ParamType type_;
    Direction direction_;
    int ordinal_;
    bool isResult_;
    std::optional<QVariant> value_;
};

// A server method command: type "DataSnap.ServerMethod", text "TServerMethods1.<Name>".
class Command {
public:
    explicit Command(std::shared_ptr<Channel> channel);
    ~Command();
    void setCommandType(const QString& type) { commandType_ = type; }
    const QString& commandType() const { return commandType_; }
    void setText(const QString& text) { text_ = text; }
    const QString& text() const { return text_; }

    // Round trip: the server returns a handle and its signature for text().
    // Throws RemoteError if the method is unknown or its signature differs
    // from the expected one.
    void prepare(const Signature& expected);
    bool isPrepared() const { return handle_ >= 0; }
    const Signature& signature() const { return signature_; }

    // Ordinals 0..params, the last being the result.
    Parameter& parameter(int ordinal);
    int parameterCount() const { return int(parameters_.size()); }

    // Sends every in and var value, then overwrites var values and the result
    // with the reply. On any error nothing is overwritten.
    void executeUpdate();

    // executeUpdate in two halves, so that several calls (of this command or others on the
    // same connection) can be on their way at once. send() returns the call's number;
    // receive() takes that call's answer as executeUpdate does, whatever the order in which
    // answers are taken. A call whose answer will not be taken is forgotten. A lost
    // connection fails every call on its way with the same error.
    quint64 send();
    void receive(quint64 call);
    void forget(quint64 call);

private:
    std::shared_ptr<Channel> channel_;
    QString commandType_;
    QString text_;
    qint64 handle_ = -1;
    Signature signature_;
    std::vector<Parameter> parameters_;
};

// The link of a SqlConnection; commands are created on it. Its address stays
// the same for the life of the SqlConnection, so holders of a pointer to it
// never dangle; commands created before a reconnect stay bound to the old link.
class DbxConnection {
public:
    DbxConnection();
    ~DbxConnection();
    DbxConnection(const DbxConnection&) = delete;
    DbxConnection& operator=(const DbxConnection&) = delete;

    std::unique_ptr<Command> createCommand();
    int prepareCount() const; // prepare round trips made on the current link
    // Whether the link is known lost, or the server closed it (or said farewell) since its last
    // answer; a lost link is closed. Nothing is sent, so a call that finds the link lost here
    // can go out on a new one. While calls are on their way only a known loss counts.
    bool lostBetweenCalls();

private:
    friend class SqlConnection;
    std::shared_ptr<Channel> channel_;
};

// The connection component. Parameters are "Name=Value" entries; for a name
// given twice the later entry counts. The password serves one log-on attempt and is then
// removed; what a successful log-on leaves is the SCRAM keys, held in memory only, with which
// open() logs the same user on again after the connection was lost.
class SqlConnection {
public:
    SqlConnection();
    ~SqlConnection();

    QString driverName() const { return QStringLiteral("Datasnap"); }
    bool loginPrompt() const { return false; }

    QStringList& params() { return params_; }
    const QStringList& params() const { return params_; }
    QString param(const QString& name) const;                 // last entry for the name, or empty
    void setParam(const QString& name, const QString& value); // replaces or appends

    int connectTimeoutMs() const { return connectTimeoutMs_; }
    void setConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }
    int callTimeoutMs() const { return callTimeoutMs_; }
    void setCallTimeoutMs(int ms) { callTimeoutMs_ = ms; }
    qint64 maxFrameBytes() const { return maxFrameBytes_; }
    void setMaxFrameBytes(qint64 bytes) { maxFrameBytes_ = bytes; }

    // Connects to HostName (default this machine) at Port (default 211) and
    // logs on with DSAuthenticationUser/-Password. With ServerCertificate (a PEM file of the
    // server's certificate or of its CA) the connection runs over TLS and a server that
    // cannot be verified is refused; without it, plain TCP. Opening an open connection
    // does nothing. Throws RemoteError; a refused log-on names no socket error.
    void open();
    void close();
    bool connected() const;
    // Null until opened and after close().
    DbxConnection* dbxConnection();

private:
    QStringList params_;
    int connectTimeoutMs_ = 15000;
    int callTimeoutMs_ = 300000;
    qint64 maxFrameBytes_ = 256 * 1024 * 1024;
    DbxConnection dbx_;
    QString keptUser_;
    std::optional<ScramClientKeys> keptKeys_;
};

} // namespace rpc
