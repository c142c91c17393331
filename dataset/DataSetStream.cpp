/*
 * Serializes a dataset packet to CBOR and reads it back with strict validation. save writes the
 * self-describe tag and a five-element array: magic text, format version, field definitions, index
 * definitions and rows. Each value is encoded by its field's type through ValueWriter. load walks
 * the same layout with Reader, which turns every CBOR error, type mismatch, oversized length or
 * trailing byte into a DataSetError carrying the byte offset. load then checks names, duplicates,
 * counts and every value against its field. Definitions must be read before rows, because rows are
 * decoded by field type and index fields are checked against the field list.
 */
#include "dataset/DataSetStream.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <limits>

namespace DataSetStream {

namespace {

const QLatin1String ClientDataSetMagic("pick.cds");
const QLatin1String MemTableMagic("pick.memtable");
// Character cap for an index's ';'-separated field list, well above MaxNameLength because the list
// holds several names.
constexpr int MaxIndexFieldsLength = 65536;
constexpr quint64 CborSelfDescribeTag = 55799;

// Wraps QCborStreamReader with typed, bounds-checked reads. Each read method checks the current
// item, extracts it and advances, so calls must follow the stream's layout exactly.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : Bytes(bytes)
        , R(bytes.data(), bytes.size()) {}

    // Reports the reader's current offset, so the byte points at the item being examined when
    // validation failed.
    [[noreturn]] void fail(const QString& what) const {
        throw DataSetError(QStringLiteral("Malformed dataset stream at byte %1: %2")
                               .arg(R.currentOffset())
                               .arg(what));
    }

    // Stops at a read error or the end of the data before looking at the next item.
    void expectItem(const char* what) {
        if (R.lastError() != QCborError::NoError)
            fail(R.lastError().toString());
        // isInvalid is what the reader shows once no item is left, so the message names what was
        // still expected.
        if (R.isInvalid())
            fail(QStringLiteral("%1 expected, the data ends").arg(QLatin1String(what)));
    }

    void advance() {
        // Moves past the item just read; a failure to do so becomes a DataSetError.
        if (!R.next(0))
            fail(R.lastError().toString());
    }

    quint64 readUnsigned(const char* what) {
        expectItem(what);
        // Negative CBOR integers fail here, so counts, types, sizes and options read through this
        // method are never below zero.
        if (!R.isUnsignedInteger())
            fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        const quint64 v = R.toUnsignedInteger();
        advance();
        return v;
    }

    bool readBool(const char* what) {
        expectItem(what);
        if (!R.isBool())
            fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        const bool v = R.toBool();
        advance();
        return v;
    }

    // The declared byte length is checked against what is left before anything is read, so a
    // hostile length cannot make the reader allocate.
    QString readText(qsizetype maxChars, const char* what) {
        expectItem(what);
        if (!R.isString())
            fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        if (!R.isLengthKnown())
            fail(QStringLiteral("%1 has no declared length").arg(QLatin1String(what)));
        const quint64 len = R.length();
        if (len > quint64(Bytes.size() - R.currentOffset()))
            fail(QStringLiteral("%1 declares %2 bytes beyond the end of the data")
                     .arg(QLatin1String(what))
                     .arg(len));
        // UTF-8 takes at least one byte per UTF-16 unit, at most three.
        if (len > quint64(maxChars) * 3)
            fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        // Raw bytes through one reusable buffer: much faster than readString(), and ASCII, the
        // usual case, needs no UTF-8 check.
        Scratch.resize(qsizetype(len));
        // Chunks are read until EndOfString. Each call fills Scratch from the offset reached so
        // far, and got counts the bytes actually delivered.
        qsizetype got = 0;
        for (;;) {
            const auto chunk = R.readStringChunk(Scratch.data() + got, Scratch.size() - got);
            if (chunk.status == QCborStreamReader::Error)
                fail(R.lastError().toString());
            if (chunk.status == QCborStreamReader::EndOfString)
                break;
            got += chunk.data;
        }
        // Catches a string whose chunks end early, which would otherwise leave stale bytes from an
        // earlier text in the tail of Scratch.
        if (got != qsizetype(len))
            fail(QStringLiteral("%1 is shorter than declared").arg(QLatin1String(what)));
        const char* bytes = Scratch.constData();
        const bool ascii = std::all_of(bytes, bytes + got, [](char c) { return uchar(c) < 0x80; });
        QString text;
        if (ascii) {
            // Bytes below 0x80 map one to one to Latin-1, so no decoding is needed.
            text = QString::fromLatin1(bytes, got);
        } else {
            // The decoder is reused across texts. Resetting it clears the error state from the
            // previous decode, so hasError reflects this text only.
            Utf8.resetState();
            text = Utf8.decode(QByteArrayView(bytes, got));
            if (Utf8.hasError())
                fail(QStringLiteral("%1 is not valid UTF-8").arg(QLatin1String(what)));
        }
        // The byte bound above rules out only texts that are certainly too long; the UTF-16 length
        // is the real limit. With maxChars 10, 30 ASCII bytes pass the byte check but become 30
        // characters and fail here.
        if (text.size() > maxChars)
            fail(QStringLiteral("%1 is too long").arg(QLatin1String(what)));
        return text;
    }

    // Enters an array; returns its declared length, or -1 when it has none.
    qint64 enterArray(const char* what) {
        expectItem(what);
        if (!R.isArray())
            fail(QStringLiteral("%1 expected").arg(QLatin1String(what)));
        qint64 declared = -1;
        if (R.isLengthKnown()) {
            // Every element takes at least one byte.
            if (R.length() > quint64(Bytes.size() - R.currentOffset()))
                fail(QStringLiteral("%1 declares more elements than the data holds")
                         .arg(QLatin1String(what)));
            declared = qint64(R.length());
        }
        if (!R.enterContainer())
            fail(R.lastError().toString());
        return declared;
    }

    // Checked before every element, so an error left by the previous read fails here instead of
    // silently ending a caller's loop.
    bool hasNext() {
        if (R.lastError() != QCborError::NoError)
            fail(R.lastError().toString());
        return R.hasNext();
    }

    // Fails when an array, including one of indefinite length, holds more elements than the caller
    // consumed, so extra items in any container are caught.
    void leaveArray() {
        if (R.hasNext())
            fail(QStringLiteral("more elements than expected"));
        if (!R.leaveContainer())
            fail(R.lastError().toString());
    }

    // A CBOR null is accepted for every field type and yields the null Value. Otherwise the CBOR
    // type must match the field's storage: Date and DateTime travel as plain integers, and Float
    // accepts any of the three CBOR float widths.
    Value readValue(const FieldDef& def) {
        expectItem("value");
        if (R.isNull()) {
            advance();
            return {};
        }
        Value v;
        switch (def.DataType) {
        case FieldType::String:
        case FieldType::Memo:
            // A String field's size caps its length in characters. Memo gets only a huge bound, a
            // quarter of the maximum, which keeps maxChars * 3 in readText within quint64.
            return readText(def.DataType == FieldType::String
                                ? qsizetype(def.Size)
                                : std::numeric_limits<qsizetype>::max() / 4,
                            "text value");
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Date:
        case FieldType::DateTime: {
            if (!R.isInteger())
                fail(QStringLiteral("field '%1': an integer expected").arg(def.Name));
            const qint64 n = R.toInteger();
            // A CBOR integer outside the qint64 range comes out of toInteger with the wrong sign,
            // for example the unsigned 2^63 as a negative number, and is rejected here.
            if ((R.isNegativeInteger() && n >= 0) || (R.isUnsignedInteger() && n < 0))
                fail(QStringLiteral("field '%1': integer out of range").arg(def.Name));
            v = n;
            break;
        }
        case FieldType::Float:
            if (R.isDouble())
                v = R.toDouble();
            else if (R.isFloat())
                v = double(R.toFloat());
            else if (R.isFloat16())
                v = double(R.toFloat16());
            else
                fail(QStringLiteral("field '%1': a floating point number expected").arg(def.Name));
            break;
        case FieldType::Boolean:
            if (!R.isBool())
                fail(QStringLiteral("field '%1': a boolean expected").arg(def.Name));
            v = R.toBool();
            break;
        }
        // Reached only for non-text types; text returns straight from readText, which has already
        // advanced.
        advance();
        return v;
    }

    void expectSignature() {
        expectItem("stream signature");
        // The stream must open with tag 55799, which save writes first.
        if (!R.isTag() || quint64(R.toTag()) != CborSelfDescribeTag)
            fail(QStringLiteral("not a dataset stream (no signature)"));
        advance();
    }

    // True only once the last byte has been consumed, which lets load reject trailing data.
    bool atEnd() const { return R.currentOffset() == Bytes.size(); }

private:
    QByteArrayView Bytes;
    QCborStreamReader R;
    // One buffer reused for all texts; it only grows, to the longest text seen.
    QByteArray Scratch;
    QStringDecoder Utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// Encodes texts through one reusable buffer; QCborStreamWriter::append(QString) allocates a
// UTF-8 copy of every text.
class ValueWriter {
public:
    explicit ValueWriter(QCborStreamWriter& w)
        : W(w) {}

    // Null values become CBOR null for any type. Otherwise the Value's alternative must match the
    // field type, since std::get throws on a mismatch. Integer, LargeInt, Date and DateTime all
    // take the default branch as qint64.
    void write(FieldType type, const Value& v) {
        if (DataSetValues::isNull(v)) {
            W.append(nullptr);
            return;
        }
        switch (type) {
        case FieldType::String:
        case FieldType::Memo:
            writeText(std::get<QString>(v));
            return;
        case FieldType::Float:
            W.append(std::get<double>(v));
            return;
        case FieldType::Boolean:
            W.append(std::get<bool>(v));
            return;
        default:
            W.append(std::get<qint64>(v));
            return;
        }
    }

private:
    void writeText(const QString& text) {
        // requiredSpace gives the worst-case UTF-8 size, so appendToBuffer stays inside Scratch.
        // The returned end pointer gives the real encoded length.
        const qsizetype need = Utf8.requiredSpace(text.size());
        if (Scratch.size() < need)
            Scratch.resize(need);
        const char* end = Utf8.appendToBuffer(Scratch.data(), text);
        W.appendTextString(Scratch.constData(), end - Scratch.constData());
    }

    QCborStreamWriter& W;
    QByteArray Scratch;
    QStringEncoder Utf8{QStringConverter::Utf8, QStringConverter::Flag::Stateless};
};

// Reads [name, type, size, required], then runs checkFieldDef and rethrows its message through
// fail, so the error carries the byte offset.
FieldDef readFieldDef(Reader& in) {
    const qint64 n = in.enterArray("field definition");
    // -1 marks an indefinite-length array; its element count is then enforced by the reads and by
    // leaveArray instead.
    if (n != -1 && n != 4)
        in.fail(QStringLiteral("a field definition has 4 elements"));
    FieldDef def;
    def.Name = in.readText(MaxNameLength, "field name");
    const quint64 type = in.readUnsigned("field type");
    // The numeric range is checked before the cast, so FieldType never holds a value outside
    // String..Memo.
    if (type < quint64(FieldType::String) || type > quint64(FieldType::Memo))
        in.fail(QStringLiteral("unknown field type %1").arg(type));
    def.DataType = FieldType(type);
    const quint64 size = in.readUnsigned("field size");
    // Checked before narrowing to int, so a huge size cannot wrap to a negative or small number.
    if (size > quint64(std::numeric_limits<int>::max()))
        in.fail(QStringLiteral("field size %1 too large").arg(size));
    def.Size = int(size);
    def.Required = in.readBool("required flag");
    in.leaveArray();
    try {
        checkFieldDef(def);
    } catch (const DataSetError& e) {
        in.fail(e.message());
    }
    return def;
}

// Reads [name, fields, options]. Every entry of the ';'-separated field list must, once trimmed,
// name a field case-insensitively: "Name; id" passes when the fields Name and ID exist.
IndexDef readIndexDef(Reader& in, const std::vector<FieldDef>& fields) {
    const qint64 n = in.enterArray("index definition");
    if (n != -1 && n != 3)
        in.fail(QStringLiteral("an index definition has 3 elements"));
    IndexDef def;
    def.Name = in.readText(MaxNameLength, "index name");
    def.Fields = in.readText(MaxIndexFieldsLength, "index fields");
    const quint64 options = in.readUnsigned("index options");
    // Values 0 to 7 are the only options accepted, i.e. three bits.
    if (options > 7)
        in.fail(QStringLiteral("unknown index options %1").arg(options));
    def.Options = IndexOptions(int(options));
    in.leaveArray();
    if (def.Name.trimmed().isEmpty())
        in.fail(QStringLiteral("an index without a name"));
    if (def.Name.trimmed() != def.Name)
        in.fail(QStringLiteral("index name '%1' has leading or trailing blanks").arg(def.Name));
    // An empty field list splits into one empty name, which matches no field and fails.
    const QStringList names = def.Fields.split(QLatin1Char(';'));
    for (const QString& name : names) {
        const QString f = name.trimmed();
        const bool known = std::any_of(fields.begin(), fields.end(), [&](const FieldDef& fd) {
            return fd.Name.compare(f, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            in.fail(QStringLiteral("index '%1' names the unknown field '%2'").arg(def.Name, f));
    }
    return def;
}

} // namespace

// The size is bounded only for String; other types just need a non-negative size. An Integer of
// size 0 passes, while a String of size 0 fails.
void checkFieldDef(const FieldDef& def) {
    if (def.Name.trimmed().isEmpty())
        throw DataSetError(QStringLiteral("A field needs a name"));
    // Field lists are split and trimmed, so such a name could never be addressed.
    if (def.Name.trimmed() != def.Name)
        throw DataSetError(
            QStringLiteral("Field name '%1' has leading or trailing blanks").arg(def.Name));
    if (def.Name.size() > MaxNameLength)
        throw DataSetError(QStringLiteral("Field name '%1' is too long").arg(def.Name));
    // ';' separates names in index field lists, so a name containing it could never be listed.
    if (def.Name.contains(QLatin1Char(';')))
        throw DataSetError(QStringLiteral("Field name '%1' contains ';'").arg(def.Name));
    // Guards against a FieldType cast from an out-of-range number.
    if (def.DataType < FieldType::String || def.DataType > FieldType::Memo)
        throw DataSetError(QStringLiteral("Field '%1' has an unknown type").arg(def.Name));
    if (def.DataType == FieldType::String &&
        (def.Size < 1 || def.Size > DataSetValues::MaxStringSize))
        throw DataSetError(QStringLiteral("Field '%1': a text field needs a size from 1 to %2")
                               .arg(def.Name)
                               .arg(DataSetValues::MaxStringSize));
    if (def.Size < 0)
        throw DataSetError(QStringLiteral("Field '%1' has a negative size").arg(def.Name));
}

// Writes the layout load expects, giving every array its size up front so the reader sees definite
// lengths and checks them. Each row is written by position against fields, so no row may be longer
// than fields. rows points into the caller's storage.
QByteArray save(Kind kind, const std::vector<FieldDef>& fields,
                const std::vector<IndexDef>& indexes,
                const std::vector<const std::vector<Value>*>& rows) {
    QByteArray out;
    QCborStreamWriter w(&out);
    // Written first; load's expectSignature requires it.
    w.append(QCborTag(CborSelfDescribeTag));
    w.startArray(5);
    w.append(kind == Kind::MemTable ? MemTableMagic : ClientDataSetMagic);
    w.append(Version);
    w.startArray(fields.size());
    for (const FieldDef& f : fields) {
        w.startArray(4);
        w.append(f.Name);
        w.append(quint64(f.DataType));
        w.append(quint64(f.Size));
        w.append(f.Required);
        w.endArray();
    }
    w.endArray();
    w.startArray(indexes.size());
    for (const IndexDef& i : indexes) {
        w.startArray(3);
        w.append(i.Name);
        w.append(i.Fields);
        w.append(quint64(i.Options.toInt()));
        w.endArray();
    }
    w.endArray();
    // Created after the definitions because it appends to the same writer and must follow its
    // order.
    ValueWriter values(w);
    w.startArray(rows.size());
    for (const std::vector<Value>* row : rows) {
        w.startArray(row->size());
        for (size_t i = 0; i < row->size(); ++i)
            values.write(fields[i].DataType, (*row)[i]);
        w.endArray();
    }
    w.endArray();
    w.endArray();
    return out;
}

// maxValues bounds rows times fields and is checked before each row is read, so a stream of tiny
// items cannot grow memory without limit.
Packet load(QByteArrayView bytes, bool acceptClientDataSet, bool acceptMemTable, qint64 maxValues) {
    if (bytes.isEmpty())
        throw DataSetError(QStringLiteral("The dataset stream is empty"));
    Reader in(bytes);
    in.expectSignature();
    // The packet array may be definite with exactly 5 elements, or indefinite and then checked by
    // the reads and by leaveArray.
    const qint64 parts = in.enterArray("dataset packet");
    if (parts != -1 && parts != 5)
        in.fail(QStringLiteral("a dataset packet has 5 elements"));

    Packet p;
    // Read with a 32-character cap, so a long text here fails as too long before any comparison.
    const QString magic = in.readText(32, "magic");
    if (magic == ClientDataSetMagic)
        p.PacketKind = Kind::ClientDataSet;
    else if (magic == MemTableMagic)
        p.PacketKind = Kind::MemTable;
    else
        in.fail(QStringLiteral("not a dataset stream (magic '%1')").arg(magic));
    if ((p.PacketKind == Kind::ClientDataSet && !acceptClientDataSet) ||
        (p.PacketKind == Kind::MemTable && !acceptMemTable))
        in.fail(QStringLiteral("a stream of the format '%1' cannot be loaded here").arg(magic));
    const quint64 version = in.readUnsigned("format version");
    if (version != Version)
        in.fail(QStringLiteral("unsupported format version %1").arg(version));

    // A definite length is only checked against the remaining bytes; the MaxFields counter below
    // enforces the real limit.
    in.enterArray("field definitions");
    QSet<QString> names;
    while (in.hasNext()) {
        if (int(p.Fields.size()) == MaxFields)
            in.fail(QStringLiteral("more than %1 fields").arg(MaxFields));
        FieldDef def = readFieldDef(in);
        // Names are compared through lowercase keys, so "Id" and "ID" clash.
        const QString key = def.Name.toLower();
        if (names.contains(key))
            in.fail(QStringLiteral("field '%1' is defined twice").arg(def.Name));
        names.insert(key);
        p.Fields.push_back(std::move(def));
    }
    in.leaveArray();
    // A packet must define at least one field; indexes and rows may be empty.
    if (p.Fields.empty())
        in.fail(QStringLiteral("a dataset without fields"));

    in.enterArray("index definitions");
    QSet<QString> indexNames;
    while (in.hasNext()) {
        if (int(p.Indexes.size()) == MaxIndexes)
            in.fail(QStringLiteral("more than %1 indexes").arg(MaxIndexes));
        // Field definitions are complete at this point, which readIndexDef needs to check the
        // index's field names.
        IndexDef def = readIndexDef(in, p.Fields);
        const QString key = def.Name.toLower();
        if (indexNames.contains(key))
            in.fail(QStringLiteral("index '%1' is defined twice").arg(def.Name));
        indexNames.insert(key);
        p.Indexes.push_back(std::move(def));
    }
    in.leaveArray();

    const size_t fieldCount = p.Fields.size();
    in.enterArray("rows");
    while (in.hasNext()) {
        // (rows so far + 1) × fields is checked before the row is read. With 1000 fields and
        // maxValues 16777216, the 16778th row fails.
        if (qint64(p.Rows.size() + 1) * qint64(fieldCount) > maxValues)
            in.fail(QStringLiteral("more than %1 values").arg(maxValues));
        const qint64 n = in.enterArray("row");
        if (n != -1 && n != qint64(fieldCount))
            in.fail(QStringLiteral("row %1 has %2 values, the dataset %3 fields")
                        .arg(p.Rows.size() + 1)
                        .arg(n)
                        .arg(fieldCount));
        std::vector<Value> row;
        row.reserve(fieldCount);
        for (size_t i = 0; i < fieldCount; ++i) {
            // Needed for indefinite-length rows, where no count was checked up front.
            if (!in.hasNext())
                in.fail(QStringLiteral("row %1 has too few values").arg(p.Rows.size() + 1));
            row.push_back(in.readValue(p.Fields[i]));
            try {
                // Each value is validated against its field (required flag, size, range) as soon
                // as it is read, so a bad row stops the load at that value.
                DataSetValues::check(p.Fields[i], row.back());
            } catch (const DataSetError& e) {
                in.fail(QStringLiteral("row %1: %2").arg(p.Rows.size() + 1).arg(e.message()));
            }
        }
        in.leaveArray();
        p.Rows.push_back(std::move(row));
    }
    // Closes the rows array and then the packet array.
    in.leaveArray();
    in.leaveArray();
    // Bytes after a complete packet are an error, not ignored.
    if (!in.atEnd())
        in.fail(QStringLiteral("unexpected data after the dataset packet"));
    return p;
}

} // namespace DataSetStream
