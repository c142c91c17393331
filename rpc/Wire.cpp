/*
 * Moves Message values over a TCP socket as frames: a 4-byte big-endian payload length, then one
 * CBOR map. FrameIO sends through post(), which encodes, checks the size and writes, or through
 * send(), which posts and then waits until everything is written. receive() waits for the length,
 * checks it against the limit, reads the payload and passes it to decodePayload(). Every wait runs
 * in short slices so that a deadline or the shared stop flag can end it. Byte strings of 64 KiB or
 * more stay outside the CBOR tree as tagged indexes into Message::blobs. encodeFrame() writes them
 * inline and decodePayload() cuts them out of the payload.
 */
#include "rpc/Wire.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QtEndian>
#include <limits>

namespace rpc::wire {

namespace {

// Lets a stop request interrupt long waits without busy polling.
constexpr int StopPollMs = 100;
// Slice length for a deadline that never expires when there is no stop flag; with a flag,
// StopPollMs caps it further.
constexpr int LongSliceMs = 1000;

// A timeout of 0 gives a deadline that has already expired, so the first check in a wait loop
// throws Timeout unless the data is already there.
QDeadlineTimer deadlineAfter(qint64 timeoutMs) {
    return timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
}

} // namespace

// The QString is kept beside the std::string copy held by std::runtime_error, so text() returns it
// without a conversion back.
WireError::WireError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString())
    , kind_(kind)
    , text_(text) {}

// stop may be null; then only the deadline ends a wait, and slices are not shortened to
// StopPollMs.
FrameIO::FrameIO(QTcpSocket& socket, qint64 maxFrameBytes, const std::atomic<bool>* stop)
    : socket_(socket)
    , maxFrameBytes_(maxFrameBytes)
    , stop_(stop) {}

// The deadline starts after post() has queued the bytes, so encoding time is not counted. A wait
// that only timed out goes round again and lets checkStopAndDeadline() decide. Any other socket
// error ends the send, reported as Closed when the peer hung up.
void FrameIO::send(const Message& message, int timeoutMs) {
    post(message);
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

void FrameIO::post(const Message& message) {
    const QList<QByteArray> chunks = encodeFrame(message);
    // Starts at -4 so that the 4-byte header is left out and the limit applies to the payload, as
    // receive() checks it.
    qint64 size = -4;
    for (const QByteArray& chunk : chunks)
        size += chunk.size();
    // Checked before any write, so an oversized message puts nothing on the socket.
    if (size > maxFrameBytes_)
        throw WireError(WireError::Kind::TooLarge,
                        QStringLiteral("Message of %1 bytes exceeds the limit of %2 bytes.")
                            .arg(size)
                            .arg(maxFrameBytes_));
    for (const QByteArray& chunk : chunks) {
        // A chunk taken only in part throws, since the rest of the frame could not follow in
        // order.
        if (socket_.write(chunk) != chunk.size())
            throw WireError(WireError::Kind::Socket, socket_.errorString());
    }
    socket_.flush(); // most frames leave at once, without a wait
}

// Bytes already buffered satisfy the loop even after the peer has closed, so a frame that fully
// arrived before the close can still be read; the state is checked only when more bytes are
// needed.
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

// The stop flag is checked before the deadline, so a stop request reports Stopped even when the
// time has also run out.
void FrameIO::checkStopAndDeadline(const QDeadlineTimer& deadline, const char* what) const {
    if (stop_ && stop_->load())
        throw WireError(WireError::Kind::Stopped, QStringLiteral("Server is stopping."));
    if (deadline.hasExpired())
        throw WireError(WireError::Kind::Timeout,
                        QStringLiteral("%1 timed out.").arg(QLatin1String(what)));
}

// Worked example: for a deadline 2500 ms away, each slice waits 2500 ms without a stop flag and
// 100 ms with one; a deadline that never expires waits 1000 ms, or 100 ms with a flag. The result
// is never below 1 ms.
int FrameIO::slice(const QDeadlineTimer& deadline) const {
    qint64 wait = deadline.isForever() ? LongSliceMs : deadline.remainingTime();
    if (stop_)
        wait = qMin<qint64>(wait, StopPollMs);
    return int(qMax<qint64>(wait, 1));
}

// One deadline covers the header and every payload wait. remaining() passes -1 for a deadline that
// never expires, so waitForBytes() also waits without limit; otherwise it passes the milliseconds
// still left.
Message FrameIO::receive(int timeoutMs) {
    const QDeadlineTimer deadline = deadlineAfter(timeoutMs);
    const auto remaining = [&] { return deadline.isForever() ? -1 : deadline.remainingTime(); };
    waitForBytes(4, remaining());
    uchar header[4];
    // The header is consumed only after all 4 bytes have arrived, so a timeout before that leaves
    // the stream where it was.
    socket_.read(reinterpret_cast<char*>(header), 4);
    const qint64 size = qFromBigEndian<quint32>(header);
    // Checked before the payload buffer is allocated, so one frame can claim at most
    // maxFrameBytes_ of memory, although the header can state up to about 4 GiB.
    if (size > maxFrameBytes_)
        throw WireError(WireError::Kind::TooLarge,
                        QStringLiteral("Frame of %1 bytes exceeds the limit of %2 bytes.")
                            .arg(size)
                            .arg(maxFrameBytes_));

    // Read as it arrives so that a large frame is not buffered twice.
    QByteArray payload(size, Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        // Waits only when nothing is buffered, then takes whatever is there, so each pass reads at
        // least one byte.
        if (socket_.bytesAvailable() == 0)
            waitForBytes(1, remaining());
        const qint64 n = socket_.read(payload.data() + got, size - got);
        if (n < 0)
            throw WireError(WireError::Kind::Socket, socket_.errorString());
        got += n;
    }
    return decodePayload(std::move(payload));
}

namespace {

// Marks a blob reference inside a Message; never accepted from the wire.
constexpr QCborTag BlobTag = QCborTag(0x5EB10B);
// The top-level map is depth 0; readItem() refuses any item at depth 9 or deeper.
constexpr int MaxDepth = 8;
// One threshold for both sides: payloads at least this long are walked by readItem() with blob
// slices, and encodeValue() sends streams at least this long as blob references.
constexpr qsizetype LargeFrame = 64 * 1024;

[[noreturn]] void malformed(const QString& why) {
    throw WireError(WireError::Kind::Malformed, QStringLiteral("Malformed message: %1").arg(why));
}

// Collects what a QCborStreamWriter writes into frame chunks. The bytes of a large
// stream stay a chunk of their own, shared with the message's QByteArray instead of copied.
class ChunkSink : public QIODevice {
public:
    ChunkSink() {
        current_.reserve(256);
        current_.append(4, '\0'); // the length, patched in finish()
        // QIODevice::write() reaches writeData() only on an open device, and the writer writes as
        // soon as it is given items.
        open(QIODevice::WriteOnly);
    }

    // The next write of exactly these bytes is taken by reference.
    void expect(const QByteArray& blob) { expected_ = blob; }

    // The first chunk always begins with the constructor's 4 placeholder bytes, because the first
    // push of current_ carries them. Those bytes become the big-endian payload length; for
    // example, chunks of 20, 100000 and 3 bytes give 100019.
    QList<QByteArray> finish() {
        // Empty when the last write was a blob split off into its own chunk.
        if (!current_.isEmpty())
            chunks_.append(current_);
        qint64 size = -4;
        for (const QByteArray& chunk : chunks_)
            size += chunk.size();
        if (size > std::numeric_limits<quint32>::max())
            throw WireError(WireError::Kind::TooLarge, QStringLiteral("Message too large."));
        qToBigEndian(quint32(size), chunks_.first().data());
        return chunks_;
    }

protected:
    // Write-only device: any read fails.
    qint64 readData(char*, qint64) override { return -1; }
    // A write is split off only when it is at least 64 KiB and comes in one piece straight from
    // the expected array's own memory. Anything else, including a copy of the same bytes, is
    // appended to current_. current_ is pushed first, so the chunks keep the stream's byte order.
    qint64 writeData(const char* data, qint64 length) override {
        if (length >= SeparateChunk && data == expected_.constData() &&
            length == expected_.size()) {
            chunks_.append(current_);
            chunks_.append(expected_);
            current_ = QByteArray();
        } else {
            current_.append(data, length);
        }
        return length;
    }

private:
    static constexpr qint64 SeparateChunk = 64 * 1024;
    QByteArray current_;
    QByteArray expected_;
    QList<QByteArray> chunks_;
};

// Writes the map item by item so that each BlobTag reference can be swapped for its blob's bytes;
// every other value, including other tags, goes through QCborValue::toCbor().
void writeItem(QCborStreamWriter& writer, ChunkSink& sink, const QCborValue& value,
               const Message& message) {
    if (value.isArray()) {
        const QCborArray array = value.toArray();
        writer.startArray(quint64(array.size()));
        for (const QCborValue& item : array)
            writeItem(writer, sink, item, message);
        writer.endArray();
    } else if (value.isMap()) {
        const QCborMap map = value.toMap();
        writer.startMap(quint64(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeItem(writer, sink, it.key(), message);
            writeItem(writer, sink, it.value(), message);
        }
        writer.endMap();
    } else if (value.isTag() && value.tag() == BlobTag) {
        const QByteArray& blob = message.blobs.at(value.taggedValue().toInteger());
        // expect() is set only around this one byte string and cleared after it, so no later write
        // can match it.
        sink.expect(blob);
        writer.appendByteString(blob.constData(), blob.size());
        sink.expect(QByteArray());
    } else {
        value.toCbor(writer);
    }
}

// Where a definite-length byte string lies in the payload.
struct Slice {
    // start is the offset of the first data byte, after the CBOR header; length counts the data
    // bytes only.
    qsizetype start;
    qsizetype length;
};

// Decodes the item at the reader's position and moves past it. Definite byte strings are not
// copied: they are recorded in slices and returned as a BlobTag holding their index. Errors inside
// containers stay in reader.lastError() for decodePayload() to report.
QCborValue readItem(QCborStreamReader& reader, const QByteArray& payload,
                    std::vector<Slice>& slices, int depth) {
    if (depth > MaxDepth)
        malformed(QStringLiteral("nested too deeply"));
    switch (reader.type()) {
    case QCborStreamReader::UnsignedInteger: {
        const quint64 v = reader.toUnsignedInteger();
        // Values above qint64's maximum are refused rather than wrapped to a negative number.
        if (v > quint64(std::numeric_limits<qint64>::max()))
            malformed(QStringLiteral("integer out of range"));
        reader.next();
        return qint64(v);
    }
    case QCborStreamReader::NegativeInteger: {
        const quint64 magnitude = quint64(reader.toNegativeInteger()); // value is -magnitude
        if (magnitude > quint64(std::numeric_limits<qint64>::max()) + 1)
            malformed(QStringLiteral("integer out of range"));
        reader.next();
        // Worked example: -1 arrives as magnitude 1, 0 - 1 wraps to all ones, and that becomes -1
        // as qint64. The largest allowed magnitude, 2^63, becomes qint64's minimum.
        return qint64(0 - magnitude);
    }
    case QCborStreamReader::ByteArray: {
        // Only located here; decodePayload() takes the bytes out once the whole map is valid.
        if (!reader.isLengthKnown())
            malformed(QStringLiteral("byte string of unknown length"));
        const qint64 offset = reader.currentOffset();
        // These are the low 5 bits of the initial byte. Below 24 the length sits in that byte; 24
        // to 27 add 1, 2, 4 or 8 length bytes. For example, a 300-byte string has 25, so its data
        // starts 3 bytes after offset.
        const quint8 lengthBytes = quint8(payload.at(offset)) & 0x1f;
        const qint64 start = offset + 1 + (lengthBytes < 24 ? 0 : 1 << (lengthBytes - 24));
        const quint64 length = reader.length();
        // Compared with the bytes left after start, so a slice can never reach past the end of the
        // payload.
        if (length > quint64(payload.size() - start))
            malformed(QStringLiteral("byte string runs past the end"));
        reader.next();
        slices.push_back({qsizetype(start), qsizetype(length)});
        // The tag value is the slice's index, and decodePayload() fills blobs at the same index.
        return QCborValue(BlobTag, qint64(slices.size() - 1));
    }
    case QCborStreamReader::String: {
        QString text;
        auto chunk = reader.readString();
        // Text can arrive in several chunks; the loop ends at EndOfString or Error, and only Error
        // is refused.
        for (; chunk.status == QCborStreamReader::Ok; chunk = reader.readString())
            text += chunk.data;
        if (chunk.status == QCborStreamReader::Error)
            malformed(reader.lastError().toString());
        return text;
    }
    case QCborStreamReader::Array: {
        QCborArray array;
        reader.enterContainer();
        // The loop also stops on a reader error. leaveContainer() is then skipped, and the partial
        // array goes back for decodePayload() to reject through lastError().
        while (reader.lastError() == QCborError::NoError && reader.hasNext())
            array.append(readItem(reader, payload, slices, depth + 1));
        if (reader.lastError() == QCborError::NoError)
            reader.leaveContainer();
        return array;
    }
    case QCborStreamReader::Map: {
        QCborMap map;
        reader.enterContainer();
        while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
            const QCborValue key = readItem(reader, payload, slices, depth + 1);
            // The key is read before its value. A repeated key overwrites the earlier value in
            // QCborMap::insert(), so the last one wins.
            map.insert(key, readItem(reader, payload, slices, depth + 1));
        }
        if (reader.lastError() == QCborError::NoError)
            reader.leaveContainer();
        return map;
    }
    case QCborStreamReader::SimpleType: {
        QCborValue v;
        // Undefined passes with v left as a default QCborValue, which is undefined; any other
        // simple value is refused.
        if (reader.isFalse() || reader.isTrue())
            v = reader.toBool();
        else if (reader.isNull())
            v = QCborValue(nullptr);
        else if (!reader.isUndefined())
            malformed(QStringLiteral("unknown simple value"));
        reader.next();
        return v;
    }
    case QCborStreamReader::Float16:
    case QCborStreamReader::Float:
    case QCborStreamReader::Double: {
        // All three float widths become a double, so decodeValue()'s Double check accepts any of
        // them.
        const double v = reader.isDouble()  ? reader.toDouble()
                         : reader.isFloat() ? double(reader.toFloat())
                                            : double(reader.toFloat16());
        reader.next();
        return v;
    }
    case QCborStreamReader::Tag:
        // Refusing tags means that in a frame walked here the only BlobTag values are the ones
        // made for located byte strings.
        malformed(QStringLiteral("tags are not used"));
    case QCborStreamReader::Invalid:
        break;
    }
    // Reached for an Invalid item, as at the end of the data or after a decoding error.
    malformed(reader.lastError().toString());
}

} // namespace

// Both paths give the same frame bytes. With no blobs the map is encoded whole and returned as one
// chunk; with blobs it is streamed through ChunkSink so that the large byte strings become chunks
// of their own.
QList<QByteArray> encodeFrame(const Message& message) {
    if (message.blobs.isEmpty()) { // Qt's own encoder is the faster for the common small frame
        const QByteArray payload = message.map.toCborValue().toCbor();
        QByteArray frame(4, Qt::Uninitialized);
        qToBigEndian(quint32(payload.size()), frame.data());
        return {frame + payload};
    }
    ChunkSink sink;
    {
        QCborStreamWriter writer(&sink);
        writeItem(writer, sink, message.map, message);
    }
    return sink.finish();
}

// Checks run in order: a map first, no reader error, nothing after the map, a text "t". A frame
// failing any of them throws Malformed before blobs is filled.
Message decodePayload(QByteArray payload) {
    QCborStreamReader reader(payload);
    if (!reader.isMap())
        malformed(QStringLiteral("not a CBOR map"));
    Message message;
    // Small frames go through Qt's own tree builder, which is the faster; byte strings
    // then stay inline. Large ones are walked here so that their streams are not copied.
    const bool small = payload.size() < LargeFrame;
    std::vector<Slice> slices;
    message.map =
        small ? QCborValue::fromCbor(reader).toMap() : readItem(reader, payload, slices, 0).toMap();
    if (reader.lastError() != QCborError::NoError)
        malformed(reader.lastError().toString());
    // Exactly one item must fill the payload; without this check, a map followed by more bytes
    // would be accepted.
    if (reader.currentOffset() != payload.size())
        malformed(QStringLiteral("bytes after the map"));
    if (!message.map.value(QLatin1String("t")).isString())
        malformed(QStringLiteral("no message type"));
    // In a small frame blobs stays empty, so any BlobTag found there refers to nothing and
    // decodeValue() refuses it.
    if (small)
        return message;

    // A byte string that is most of the frame takes over the frame's memory instead of a copy.
    qsizetype largest = -1;
    for (qsizetype i = 0; i < qsizetype(slices.size()); ++i) {
        // At most one slice can pass, since two slices of half the payload each, plus their
        // headers, would exceed it. For example, a 100000-byte payload with a 60000-byte slice
        // gives 120000 ≥ 100000, so that slice is chosen.
        if (slices[i].length * 2 >= payload.size())
            largest = i;
    }
    // The other slices are copied out with mid() first, while payload still holds the frame; after
    // the move below it no longer does.
    for (qsizetype i = 0; i < qsizetype(slices.size()); ++i)
        message.blobs.append(i == largest ? QByteArray()
                                          : payload.mid(slices[i].start, slices[i].length));
    if (largest >= 0) {
        QByteArray& blob = message.blobs[largest];
        reader.clear(); // the reader must not hold the payload while it changes
        blob = std::move(payload);
        blob.remove(0, slices[largest].start); // moves the start pointer, no copy
        blob.truncate(slices[largest].length);
    }
    return message;
}

// An error reply is shaped like any message, with "t" set to "error", so decodePayload()'s type
// check accepts it.
QCborMap errorMessage(const QString& className, const QString& text) {
    return QCborMap{{QStringLiteral("t"), QStringLiteral("error")},
                    {QStringLiteral("class"), className},
                    {QStringLiteral("text"), text}};
}

// Int32 and Int64 both go out as CBOR integers, and decodeValue() range-checks Int32 on the other
// end. Streams under 64 KiB go inline; larger ones are appended to into.blobs and replaced by a
// BlobTag holding their index. For example, with two blobs already in into, the next gets index 2.
QCborValue encodeValue(ParamType type, const QVariant& value, Message& into) {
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
        if (!value.isValid())
            return QCborValue(nullptr);
        if (value.toByteArray().size() < LargeFrame)
            return value.toByteArray();
        into.blobs.append(value.toByteArray());
        return QCborValue(BlobTag, qint64(into.blobs.size() - 1));
    }
    // Only for a number outside the enumerators; the default QCborValue is undefined, which
    // decodeValue() accepts for no type.
    return {};
}

// Strict by kind: an integer is not accepted as a Double, nor a double as an integer. Int32 takes
// only integers within qint32's range, so 2147483648 is refused.
std::optional<QVariant> decodeValue(ParamType type, const QCborValue& value, const Message& from) {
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
        // A null stands for no stream and gives an invalid QVariant, matching what encodeValue()
        // sends for one.
        if (value.isNull())
            return QVariant();
        if (value.isByteArray())
            return QVariant(value.toByteArray());
        // A blob reference made by decodePayload(); anything else tagged is refused.
        if (value.isTag() && value.tag() == BlobTag && value.taggedValue().isInteger() &&
            value.taggedValue().toInteger() >= 0 &&
            value.taggedValue().toInteger() < from.blobs.size())
            return QVariant(from.blobs.at(value.taggedValue().toInteger()));
        break;
    }
    return std::nullopt;
}

// Accepts 0 up to Stream's value, which covers every ParamType because the enumerators run without
// gaps from 0 to 5.
std::optional<ParamType> decodeType(const QCborValue& value) {
    if (!value.isInteger() || value.toInteger() < 0 ||
        value.toInteger() > qint64(ParamType::Stream))
        return std::nullopt;
    return ParamType(value.toInteger());
}

// Only 0 (In) and 1 (Var) pass.
std::optional<Direction> decodeDirection(const QCborValue& value) {
    if (!value.isInteger() || value.toInteger() < 0 || value.toInteger() > qint64(Direction::Var))
        return std::nullopt;
    return Direction(value.toInteger());
}

} // namespace rpc::wire
