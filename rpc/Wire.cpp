#include "Wire.h"

#include <QCborStreamReader>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtEndian>
#include <limits>

namespace rpc::wire {

namespace {

// Lets a stop request interrupt long waits without busy polling.
constexpr int StopPollMs = 100;
constexpr int LongSliceMs = 1000;

QDeadlineTimer deadlineAfter(qint64 timeoutMs) {
    return timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

} // namespace

WireError::WireError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString())
    , kind_(kind)
    , text_(text) {}

FrameIO::FrameIO(QTcpSocket& socket, qint64 maxFrameBytes, const std::atomic<bool>* stop)
    : socket_(socket)
    , maxFrameBytes_(maxFrameBytes)
    , stop_(stop) {}

void FrameIO::send(const QCborMap& message, int timeoutMs) {
    const QByteArray payload = message.toCborValue().toCbor();
    if (payload.size() > maxFrameBytes_ || payload.size() > std::numeric_limits<quint32>::max())
        throw WireError(WireError::Kind::TooLarge,
                        QStringLiteral("Message of %1 bytes exceeds the limit of %2 bytes.")
                            .arg(payload.size())
                            .arg(maxFrameBytes_));
    uchar header[4];
    qToBigEndian(quint32(payload.size()), header);
    if (socket_.write(reinterpret_cast<const char*>(header), 4) != 4 ||
        socket_.write(payload) != payload.size())
        throw WireError(WireError::Kind::Socket, socket_.errorString());

    const QDeadlineTimer deadline = deadlineAfter(timeoutMs);
    while (socket_.bytesToWrite() > 0) {
        checkStopAndDeadline(deadline, "Send");
        if (!socket_.waitForBytesWritten(slice(deadline)) &&
            socket_.error() != QAbstractSocket::SocketTimeoutError)
            throw WireError(socket_.error() == QAbstractSocket::RemoteHostClosedError
                                ? WireError::Kind::Closed
                                : WireError::Kind::Socket,
                            socket_.errorString());
    }
}

void FrameIO::waitForBytes(qint64 count, qint64 timeoutMs) {
    const QDeadlineTimer deadline = deadlineAfter(timeoutMs);
    while (socket_.bytesAvailable() < count) {
        if (socket_.state() != QAbstractSocket::ConnectedState)
            throw WireError(WireError::Kind::Closed, QStringLiteral("Connection closed by peer."));
        checkStopAndDeadline(deadline, "Receive");
        // A false return is a time-out slice or a closed socket; the checks above tell.
        socket_.waitForReadyRead(slice(deadline));
    }
}

void FrameIO::checkStopAndDeadline(const QDeadlineTimer& deadline, const char* what) const {
    if (stop_ && stop_->load())
        throw WireError(WireError::Kind::Stopped, QStringLiteral("Server is stopping."));
    if (deadline.hasExpired())
        throw WireError(WireError::Kind::Timeout,
                        QStringLiteral("%1 timed out.").arg(QLatin1String(what)));
}

int FrameIO::slice(const QDeadlineTimer& deadline) const {
    qint64 wait = deadline.isForever() ? LongSliceMs : deadline.remainingTime();
    if (stop_)
        wait = qMin<qint64>(wait, StopPollMs);
    return int(qMax<qint64>(wait, 1));
}

QCborMap FrameIO::receive(int timeoutMs) {
    const QDeadlineTimer deadline = deadlineAfter(timeoutMs);
    const auto remaining = [&] { return deadline.isForever() ? -1 : deadline.remainingTime(); };
    waitForBytes(4, remaining());
    uchar header[4];
    socket_.read(reinterpret_cast<char*>(header), 4);
    const qint64 size = qFromBigEndian<quint32>(header);
    if (size > maxFrameBytes_)
        throw WireError(WireError::Kind::TooLarge,
                        QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes.")
                            .arg(size)
                            .arg(maxFrameBytes_));

    // Read as it arrives so that a large frame is not buffered twice.
    QByteArray payload(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        if (socket_.bytesAvailable() == 0)
            waitForBytes(1, remaining());
        const qint64 n = socket_.read(payload.data() + got, size - got);
        if (n < 0)
            throw WireError(WireError::Kind::Socket, socket_.errorString());
        got += n;
    }

    QCborStreamReader reader(payload);
    const QCborValue value = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != size ||
        !value.isMap())
        throw WireError(
            WireError::Kind::Malformed,
            QStringLiteral("Frame is not one CBOR map (%1).").arg(reader.lastError().toString()));
    QCborMap map = value.toMap();
    if (!map.value(QStringLiteral("t")).isString())
        throw WireError(WireError::Kind::Malformed, QStringLiteral("Message has no type."));
    return map;
}

QCborMap errorMessage(const QString& className, const QString& text) {
    return QCborMap{{QStringLiteral("t"), QStringLiteral("error")},
                    {QStringLiteral("class"), className},
                    {QStringLiteral("text"), text}};
}

QCborValue encodeValue(ParamType type, const QVariant& value) {
    switch (type) {
    case ParamType::Text:
        return value.toString();
    case ParamType::Int32:
    case ParamType::Int64:
        return value.toLongLong();
    case ParamType::Boolean:
        return value.toBool();
    case ParamType::Double:
        return value.toDouble();
    case ParamType::Stream:
        return value.isValid() ? QCborValue(value.toByteArray()) : QCborValue(nullptr);
    }
    return {};
}

std::optional<QVariant> decodeValue(ParamType type, const QCborValue& value) {
    switch (type) {
    case ParamType::Text:
        if (value.isString())
            return QVariant(value.toString());
        break;
    case ParamType::Int32:
        if (value.isInteger() && value.toInteger() >= std::numeric_limits<qint32>::min() &&
            value.toInteger() <= std::numeric_limits<qint32>::max())
            return QVariant(qint32(value.toInteger()));
        break;
    case ParamType::Int64:
        if (value.isInteger())
            return QVariant(qint64(value.toInteger()));
        break;
    case ParamType::Boolean:
        if (value.isBool())
            return QVariant(value.toBool());
        break;
    case ParamType::Double:
        if (value.isDouble())
            return QVariant(value.toDouble());
        break;
    case ParamType::Stream:
        if (value.isNull())
            return QVariant();
        if (value.isByteArray())
            return QVariant(value.toByteArray());
        break;
    }
    return std::nullopt;
}

std::optional<ParamType> decodeType(const QCborValue& value) {
    if (!value.isInteger() || value.toInteger() < 0 ||
        value.toInteger() > qint64(ParamType::Stream))
        return std::nullopt;
    return ParamType(value.toInteger());
}

std::optional<Direction> decodeDirection(const QCborValue& value) {
    if (!value.isInteger() || value.toInteger() < 0 || value.toInteger() > qint64(Direction::Var))
        return std::nullopt;
    return Direction(value.toInteger());
}

} // namespace rpc::wire
