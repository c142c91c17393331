#pragma once

// Frames and values as they travel; shared by both ends (docs/remote-calls.md).

#include "rpc/Types.h"

#include <QCborMap>
#include <QCborValue>
#include <QVariant>
#include <atomic>
#include <optional>
#include <stdexcept>

class QTcpSocket;
class QDeadlineTimer;

namespace rpc::wire {

constexpr int ProtocolVersion = 1;

class WireError : public std::runtime_error {
public:
    enum class Kind { Closed, Timeout, Stopped, TooLarge, Malformed, Socket };
    WireError(Kind kind, const QString& text);
    Kind kind() const { return kind_; }
    const QString& text() const { return text_; }

private:
    Kind kind_;
    QString text_;
};

// A message: a CBOR map in which every byte string stands as a reference into
// blobs, so that large streams are copied neither into nor out of CBOR containers.
struct Message {
    Message() = default;
    Message(QCborMap m) // implicit: most messages carry no stream
        : map(std::move(m)) {}
    QCborMap map;
    QList<QByteArray> blobs;

    QString type() const { return map.value(QLatin1String("t")).toString(); }
    QCborValue value(QLatin1String key) const { return map.value(key); }
};

// Blocking frame I/O on a connected socket, used from the socket's thread only.
// A timeout below 0 waits for ever; a set stop flag ends any wait (Kind::Stopped).
class FrameIO {
public:
    FrameIO(QTcpSocket& socket, qint64 maxFrameBytes, const std::atomic<bool>* stop = nullptr);
    void send(const Message& message, int timeoutMs);
    // Queues the frame without waiting for it to leave: what the socket does not take at
    // once goes out while a later receive() waits, so several frames can be on their way.
    void post(const Message& message);
    // Throws WireError; Malformed when the frame is not exactly one CBOR map
    // with a text "t" (tags and deep nesting are refused too).
    Message receive(int timeoutMs);
    void setMaxFrameBytes(qint64 bytes) { maxFrameBytes_ = bytes; }

private:
    void waitForBytes(qint64 count, qint64 timeoutMs);
    void checkStopAndDeadline(const QDeadlineTimer& deadline, const char* what) const;
    int slice(const QDeadlineTimer& deadline) const;

    QTcpSocket& socket_;
    qint64 maxFrameBytes_;
    const std::atomic<bool>* stop_;
};

QCborMap errorMessage(const QString& className, const QString& text);

// The frame (length included) in chunks to be written in order.
QList<QByteArray> encodeFrame(const Message& message);
Message decodePayload(QByteArray payload);

// Stream values are a QByteArray, or an invalid QVariant for "no stream";
// the bytes of large ones go to (come from) the message's blobs.
QCborValue encodeValue(ParamType type, const QVariant& value, Message& into);
// Nothing when the CBOR kind does not fit the type (or an integer is out of range).
std::optional<QVariant> decodeValue(ParamType type, const QCborValue& value, const Message& from);
std::optional<ParamType> decodeType(const QCborValue& value);
std::optional<Direction> decodeDirection(const QCborValue& value);

} // namespace rpc::wire
