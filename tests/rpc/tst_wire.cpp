/*
 * Tests the rpc wire codec: messages built with encodeValue are framed with encodeFrame, cut down
 * to their payload and read back with decodePayload and decodeValue. Round trips cover each
 * ParamType, including streams that are empty, absent or megabytes long. Hand-written CBOR checks
 * that long length headers are read and that malformed input, on both the small and the large
 * path, raises WireError of kind Malformed. A seeded loop damages valid payloads and requires each
 * one to be decoded or refused with that error.
 */
#include "rpc/Wire.h"

#include <QCborArray>
#include <QRandomGenerator>
#include <QTest>

using namespace rpc;
using wire::WireError;

namespace {

// Joins the chunks encodeFrame returns and drops their first four bytes, leaving the bytes that
// decodePayload is given throughout these tests.
QByteArray payloadOf(const wire::Message& message) {
    QByteArray frame;
    for (const QByteArray& chunk : wire::encodeFrame(message))
        frame += chunk;
    return frame.mid(4);
}

// Large frames take the path that locates byte strings in place.
QByteArray padding() {
    // 71,680 bytes, enough to put a frame on that path.
    return QByteArray(70 * 1024, 'p');
}

} // namespace

class WireTest : public QObject {
    Q_OBJECT

private slots:
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void byteStringWithLongLengthHeader();
    void malformedPayload_data();
    void malformedPayload();
    void foreignBlobReferenceIsRefused();
    void damagedPayloadsNeverCrash();
};

void WireTest::valuesRoundTrip_data() {
    // The sizes cover a short stream, an empty one, and 3,145,728 bytes, which takes the
    // large-frame path.
    QTest::addColumn<qsizetype>("streamBytes");
    QTest::newRow("small stream") << qsizetype(10);
    QTest::newRow("empty stream") << qsizetype(0);
    QTest::newRow("large stream") << qsizetype(3 << 20);
}

void WireTest::valuesRoundTrip() {
    QFETCH(qsizetype, streamBytes);
    QByteArray stream(streamBytes, Qt::Uninitialized);
    // Fills with i * 7 cut to a char, so the bytes vary and wrap: index 37 gives 259, stored as 3.
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char(i * 7);
    const QByteArray second = "second";
    // encodeValue is handed out with every value, and decodeValue is later handed the decoded
    // message, so values are encoded and decoded together with their message.
    wire::Message out;
    // The Int32 minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int;
    // the text holds an embedded NUL, and the absent stream sits between two present ones so its
    // slot cannot shift them.
    const QCborArray values{
        wire::encodeValue(ParamType::Text, QStringLiteral("Заявка\u0000x"), out),
        wire::encodeValue(ParamType::Int32, -2147483647 - 1, out),
        wire::encodeValue(ParamType::Int64, qint64(1) << 62, out),
        wire::encodeValue(ParamType::Boolean, true, out),
        wire::encodeValue(ParamType::Double, 0.1, out),
        wire::encodeValue(ParamType::Stream, stream, out),
        wire::encodeValue(ParamType::Stream, QVariant(), out),
        wire::encodeValue(ParamType::Stream, second, out)};
    out.map = QCborMap{{"t", "x"}, {"v", values}};
    const QByteArray payload = payloadOf(out);
    // The payload may exceed the stream by under 200 bytes, so a 3 MiB stream must be carried
    // once, not copied or expanded.
    QVERIFY(payload.size() < streamBytes + 200);

    const wire::Message in = wire::decodePayload(payload);
    QCOMPARE(in.type(), "x");
    const QCborArray got = in.value(QLatin1String("v")).toArray();
    const QList<ParamType> types{ParamType::Text,    ParamType::Int32,  ParamType::Int64,
                                 ParamType::Boolean, ParamType::Double, ParamType::Stream,
                                 ParamType::Stream,  ParamType::Stream};
    const QVariantList expected{QStringLiteral("Заявка\u0000x"),
                                -2147483647 - 1,
                                qint64(1) << 62,
                                true,
                                0.1,
                                stream,
                                QVariant(),
                                second};
    QCOMPARE(got.size(), expected.size());
    // Each slot is decoded with the type it was written with; QVERIFY2 names the index when
    // decodeValue gives nothing.
    for (int i = 0; i < expected.size(); ++i) {
        const auto value = wire::decodeValue(types[i], got.at(i), in);
        QVERIFY2(value, qPrintable(QString::number(i)));
        QCOMPARE(*value, expected[i]);
    }
}

void WireTest::byteStringWithLongLengthHeader() {
    // Length 3 written with eight bytes: legal CBOR, not the shortest form.
    QByteArray payload;
    // 0xa3 opens a CBOR map of three pairs, "t", "pad" and "b"; the padding makes the frame large.
    payload += char(0xa3);
    payload += QCborValue("t").toCbor() + QCborValue("x").toCbor();
    payload += QCborValue("pad").toCbor() + QCborValue(padding()).toCbor();
    payload += QCborValue("b").toCbor();
    payload += QByteArray("\x5b\0\0\0\0\0\0\0\x03", 9) + "abc";
    const wire::Message in = wire::decodePayload(payload);
    QCOMPARE(wire::decodeValue(ParamType::Stream, in.value(QLatin1String("b")), in),
             QVariant(QByteArray("abc")));
}

// A frame large enough for the in-place path: "t", a padding and one more key with raw value.
QByteArray largeWith(const char* key, const QByteArray& rawValue) {
    return QByteArray(1, char(0xa3)) + QCborValue("t").toCbor() + QCborValue("x").toCbor() +
           QCborValue("pad").toCbor() + QCborValue(padding()).toCbor() + QCborValue(key).toCbor() +
           rawValue;
}

void WireTest::malformedPayload_data() {
    QTest::addColumn<QByteArray>("payload");
    // Each row must be refused: no bytes, a map cut 3 bytes short, a complete map followed by a
    // stray byte, and a "t" that is an integer rather than text.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated")
        << QCborMap{{"t", "x"}, {"b", QByteArray(10, 'b')}}.toCborValue().toCbor().chopped(3);
    QTest::newRow("trailing bytes") << QCborMap{{"t", "x"}}.toCborValue().toCbor() + "z";
    QTest::newRow("type not text") << QCborMap{{"t", 1}}.toCborValue().toCbor();
    // In a large frame the tag is refused already by decodePayload, whereas
    // foreignBlobReferenceIsRefused shows a small frame accepting it and decodeValue refusing it.
    QTest::newRow("large: tag") << largeWith("s", QCborValue(QCborTag(0x5EB10B), 0).toCbor());
    QTest::newRow("large: chunked byte string") << largeWith("b", QByteArray("\x5f\x41z\xff", 4));
    QTest::newRow("large: byte string past the end")
        << largeWith("b", QByteArray("\x5a\x7f\0\0\0", 5));
    QTest::newRow("large: nested too deeply")
        << largeWith("d", QByteArray(20, char(0x81)) + QByteArray(1, 0));
    QTest::newRow("large: integer out of range")
        << largeWith("i", QByteArray("\x1b\xff\xff\xff\xff\xff\xff\xff\xff", 9));
    QTest::newRow("large: truncated") << largeWith("b", QByteArray("\x43"
                                                                   "ab",
                                                                   3));
}

void WireTest::malformedPayload() {
    QFETCH(QByteArray, payload);
    try {
        wire::decodePayload(payload);
        QFAIL("accepted");
    } catch (const WireError& e) {
        QCOMPARE(e.kind(), WireError::Kind::Malformed);
    }
}

// A small frame keeps byte strings inline; a tag there must not reach into anything.
void WireTest::foreignBlobReferenceIsRefused() {
    // In this small frame decodePayload accepts the tagged value, so the refusal must come from
    // decodeValue returning nothing.
    const QByteArray payload =
        QCborMap{{"t", "x"}, {"s", QCborValue(QCborTag(0x5EB10B), 0)}}.toCborValue().toCbor();
    const wire::Message in = wire::decodePayload(payload);
    QVERIFY(!wire::decodeValue(ParamType::Stream, in.value(QLatin1String("s")), in));
}

// Flipped, cut and inserted bytes in valid frames, small and large: each is decoded or refused.
void WireTest::damagedPayloadsNeverCrash() {
    // The small message is written by hand; the large one carries the padding as a Stream through
    // encodeValue, so both frame paths get damaged.
    wire::Message small;
    small.map = QCborMap{{"t", "execute"},
                         {"handle", 3},
                         {"params", QCborArray{0, 0, "text", 5, 1, QByteArray("abc"), 2, 0, true}}};
    wire::Message large;
    large.map =
        QCborMap{{"t", "reply"},
                 {"values", QCborArray{1, 5, wire::encodeValue(ParamType::Stream, padding(), large),
                                       2, 0, "x", 3, 4, 1.5}}};
    const QList<QByteArray> originals{payloadOf(small), payloadOf(large)};
    // A fixed seed makes the 3000 damaged payloads the same on every run, so a failure can be
    // reproduced.
    QRandomGenerator random(20240607);
    int decoded = 0;
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QByteArray payload = originals[round % 2];
        switch (random.bounded(3)) {
        case 0:
            // Overwrites one to three bytes; like the insertion below, it stays within the first
            // 200 bytes, so damage to the large payload does not mostly land in its padding.
            for (int n = random.bounded(1, 4); n > 0; --n)
                payload[random.bounded(int(qMin<qsizetype>(payload.size(), 200)))] =
                    char(random.bounded(256));
            break;
        case 1:
            // Keeps a random length below the full size, so at least one byte is cut; zero leaves
            // an empty payload.
            payload.truncate(random.bounded(int(payload.size())));
            break;
        case 2:
            payload.insert(random.bounded(int(qMin<qsizetype>(payload.size(), 200))),
                           char(random.bounded(256)));
            break;
        }
        try {
            const wire::Message m = wire::decodePayload(payload);
            // Every array value in the decoded map is decoded as every ParamType, so mismatched
            // types must also return or throw Malformed rather than crash.
            for (auto it = m.map.cbegin(); it != m.map.cend(); ++it)
                for (const QCborValue& item : it.value().toArray())
                    for (int type = 0; type <= int(ParamType::Stream); ++type)
                        wire::decodeValue(ParamType(type), item, m);
            ++decoded;
        } catch (const WireError& e) {
            QCOMPARE(e.kind(), WireError::Kind::Malformed);
            ++refused;
        }
    }
    // Both counts must be non-zero, showing that the damage yields some decodable and some refused
    // payloads.
    QVERIFY(decoded > 0);
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(WireTest)
#include "tst_wire.moc"
