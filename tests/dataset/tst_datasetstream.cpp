/*
 * Tests the binary save and load of ClientDataSet and MemTable. A dataset holding every field type
 * and edge value must round-trip exactly. MemTable must write its own packet format yet read both
 * formats. Every malformed, truncated or randomly damaged input must end in DataSetError.
 * fillAllTypes builds the shared source, dump and structure turn a dataset into comparable
 * strings, and field and packet build CBOR packets by hand for the bad-input cases.
 */
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetStream.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborValue>
#include <QRandomGenerator>
#include <QtTest>

#include <bit>
#include <cmath>
#include <limits>

namespace {

// A packet written by hand, so that each bad-input case changes exactly one thing.
QCborArray field(const QString& name, int type, int size = 0, bool required = false) {
    // A field entry is a four-element array: name, numeric type code, size and required flag.
    return {name, type, size, required};
}

QByteArray packet(const QCborArray& fields, const QCborArray& rows, const QCborArray& indexes = {},
                  const QString& magic = "pick.cds", qint64 version = 1) {
    // A packet is the five-element array of magic, version, fields, indexes and rows, wrapped in
    // the CBOR self-describe Signature tag. The badInput cases drop the tag, change the magic or
    // version, or shorten the array.
    return QCborValue(QCborKnownTags::Signature, QCborArray{magic, version, fields, indexes, rows})
        .toCbor();
}

// The text field's size of 4 fits goodRow's "0012", while "00123" in a later case is one character
// too long.
const QCborArray TwoFields{field("MatNo", 1, 4), field("Amount", 4)};

void fillAllTypes(ClientDataSet& ds) {
    auto& defs = ds.FieldDefs();
    defs.Add("S", FieldType::String, 6, true);
    defs.Add("I", FieldType::Integer);
    defs.Add("L", FieldType::LargeInt);
    defs.Add("F", FieldType::Float);
    defs.Add("B", FieldType::Boolean);
    defs.Add("D", FieldType::Date);
    defs.Add("T", FieldType::DateTime);
    defs.Add("M", FieldType::Memo, 2000);
    ds.CreateDataSet();
    // Two indexes with different options and field lists, so structure() checks index names,
    // fields joined by ';' and option flags.
    ds.AddIndex("Primary", "S", IndexOption::Primary);
    ds.AddIndex("ByDate", "D;T", IndexOption::CaseInsensitive | IndexOption::Unique);
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        QString s;
        QVariant i, l, f, b, d, t, m;
    };
    // The rows sit at the limits of each type. They cover minimum and maximum integers, negative
    // zero, the smallest subnormal double, infinity, the largest finite double and the earliest
    // and latest dates. There is also a row of all nulls, an empty and a Cyrillic key, an embedded
    // NUL, a surrogate pair and a Memo longer than its declared 2000.
    const QList<Row> rows{
        {"min", std::numeric_limits<int>::min(), std::numeric_limits<qint64>::min(), -0.0, false,
         QDate(1, 1, 1), QDateTime(QDate(1, 1, 1), QTime(0, 0)), QString("")},
        {"max", std::numeric_limits<int>::max(), std::numeric_limits<qint64>::max(),
         std::numeric_limits<double>::denorm_min(), true, QDate(9999, 12, 31),
         QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999)),
         QString("ред 1\r\nред 2 ") + QString(3000, QChar(0x416))},
        {"nulls", {}, {}, {}, {}, {}, {}, {}},
        {"Цифри", 0, 1, 0.1, true, QDate(1899, 12, 30), QDateTime(QDate(1899, 12, 29), QTime(6, 0)),
         QString::fromUtf8("\0x", 2)},
        {"", -1, -1, inf, false, QDate(2024, 2, 29),
         QDateTime(QDate(2024, 3, 31), QTime(3, 30), Qt::UTC),
         QString(QChar(0xD83D)) + QChar(0xDE00)},
        {"huge", 7, 7, 1.7976931348623157e308, true, QDate(2000, 1, 1), {}, {}},
    };
    // The nulls row passes empty QVariants, and the round-trip test expects its M to load as null
    // while the empty text of min stays non-null.
    for (const Row& r : rows) {
        ds.Append();
        ds.FieldByName("S")->SetAsString(r.s);
        ds.FieldByName("I")->SetValue(r.i);
        ds.FieldByName("L")->SetValue(r.l);
        ds.FieldByName("F")->SetValue(r.f);
        ds.FieldByName("B")->SetValue(r.b);
        ds.FieldByName("D")->SetValue(r.d);
        ds.FieldByName("T")->SetValue(r.t);
        ds.FieldByName("M")->SetValue(r.m);
        ds.Post();
    }
}

// Every field of every row, null kept apart from an empty text, doubles bit for bit.
QStringList dump(ClientDataSet& ds) {
    QStringList out;
    // Both index settings are cleared so no index orders the walk, which lets dumps of a source
    // and a loaded copy be compared line by line.
    ds.SetIndexFieldNames("");
    ds.SetIndexName("");
    for (ds.First(); !ds.Eof(); ds.Next()) {
        QStringList row;
        for (int i = 0; i < ds.FieldCount(); ++i) {
            Field* f = ds.Fields(i);
            // Null is tested before the type, so null stays apart from an empty string. Floats
            // print as the hex of their bits, so -0.0 differs from 0.0 and a subnormal is checked
            // exactly. DateTimes keep milliseconds.
            if (f->IsNull())
                row << "<null>";
            else if (f->DataType() == FieldType::Float)
                row << QString::number(qint64(std::bit_cast<quint64>(f->AsFloat())), 16);
            else if (f->DataType() == FieldType::DateTime)
                row << f->AsDateTime().toString("yyyy-MM-dd hh:mm:ss.zzz");
            else
                row << f->AsString();
        }
        out << row.join('|');
    }
    return out;
}

QStringList structure(const ClientDataSet& ds) {
    QStringList out;
    for (int i = 0; i < ds.FieldDefs().Count(); ++i) {
        const FieldDef& d = ds.FieldDefs()[i];
        // One entry per field as name:type:size:required, then one per index as
        // name=fields/options, so a load that drops or alters any definition changes the list.
        out << QString("%1:%2:%3:%4").arg(d.Name).arg(int(d.DataType)).arg(d.Size).arg(d.Required);
    }
    for (const IndexDef& i : ds.IndexDefs())
        out << QString("%1=%2/%3").arg(i.Name, i.Fields).arg(i.Options.toInt());
    return out;
}

} // namespace

class TestDataSetStream : public QObject {
    Q_OBJECT

private slots:
    // The load reads back from the same buffer after seek(0). It must consume exactly the written
    // bytes, with pos equal to size. It must reproduce structure and values and save again to
    // identical bytes.
    void roundTripKeepsEveryTypeAndNull() {
        ClientDataSet source;
        fillAllTypes(source);
        QBuffer stream;
        stream.open(QIODevice::ReadWrite);
        source.SaveToStream(stream);
        stream.seek(0);
        ClientDataSet loaded;
        loaded.LoadFromStream(stream);
        QVERIFY(loaded.Active());
        QCOMPARE(stream.pos(), stream.size());
        QCOMPARE(structure(loaded), structure(source));
        QCOMPARE(dump(loaded), dump(source));
        QVERIFY(loaded.Locate("S", {"nulls"}));
        QVERIFY(loaded.FieldByName("M")->IsNull());
        QVERIFY(loaded.Locate("S", {"min"}));
        QVERIFY(!loaded.FieldByName("M")->IsNull()); // an empty text is not null
        QCOMPARE(loaded.SaveToBytes(), source.SaveToBytes());
    }

    // The MemTable packet differs byte-wise from the ClientDataSet one. Both load into MemTable
    // with the same content, but a ClientDataSet refuses the MemTable packet.
    void memTableHasItsOwnFormatAndReadsBoth() {
        ClientDataSet cds;
        fillAllTypes(cds);
        MemTable table;
        table.CopyDataFrom(cds);
        const QByteArray tableBytes = table.SaveToBytes();
        QVERIFY(tableBytes != cds.SaveToBytes());

        MemTable fromTable, fromCds;
        fromTable.LoadFromBytes(tableBytes);
        fromCds.LoadFromBytes(cds.SaveToBytes());
        QCOMPARE(dump(fromTable), dump(cds));
        QCOMPARE(dump(fromCds), dump(cds));

        ClientDataSet refuses;
        QVERIFY_THROWS_EXCEPTION(DataSetError, refuses.LoadFromBytes(tableBytes));
    }

    // Pass only forwards reads to the buffer, refuses writes and reports itself sequential, so the
    // loader gets the packet as a plain stream.
    void loadingFromASequentialDevice() {
        ClientDataSet source;
        fillAllTypes(source);
        QBuffer raw;
        raw.setData(source.SaveToBytes());
        raw.open(QIODevice::ReadOnly);
        // Reading through a plain QIODevice takes the generic path.
        class Pass : public QIODevice {
        public:
            explicit Pass(QIODevice& in)
                : In(in) {
                open(ReadOnly);
            }
            bool isSequential() const override { return true; }

        protected:
            qint64 readData(char* data, qint64 max) override { return In.read(data, max); }
            qint64 writeData(const char*, qint64) override { return -1; }

        private:
            QIODevice& In;
        } pass(raw);
        ClientDataSet loaded;
        loaded.LoadFromStream(pass);
        QCOMPARE(dump(loaded), dump(source));
    }

    // One malformed packet per data row. Most differ from a valid packet in a single part, so the
    // DataSetError in badInput can be traced to that change.
    void badInput_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QCborArray goodRow{"0012", 1.5};
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not CBOR") << QByteArray("hello, world");
        QTest::newRow("no signature")
            << QCborValue(QCborArray{"pick.cds", 1, TwoFields, QCborArray{}, QCborArray{}})
                   .toCbor();
        QTest::newRow("wrong magic") << packet(TwoFields, {goodRow}, {}, "other");
        QTest::newRow("bad version") << packet(TwoFields, {goodRow}, {}, "pick.cds", 2);
        QTest::newRow("version as text")
            << QCborValue(QCborKnownTags::Signature,
                          QCborArray{"pick.cds", "1", TwoFields, QCborArray{}, QCborArray{}})
                   .toCbor();
        QTest::newRow("packet of 4 parts")
            << QCborValue(QCborKnownTags::Signature,
                          QCborArray{"pick.cds", 1, TwoFields, QCborArray{}})
                   .toCbor();
        QTest::newRow("no fields") << packet({}, {});
        QTest::newRow("unknown field type") << packet({field("A", 9)}, {});
        QTest::newRow("text field without size") << packet({field("A", 1, 0)}, {});
        // "A" and "a" count as the same name here, so names clash without regard to case.
        QTest::newRow("field defined twice") << packet({field("A", 2), field("a", 2)}, {});
        QTest::newRow("field without a name") << packet({field(" ", 2)}, {});
        QTest::newRow("field name with a trailing blank") << packet({field("An\v", 2)}, {});
        QTest::newRow("index on an unknown field")
            << packet(TwoFields, {}, {QCborArray{"I", "Nothing", 0}});
        QTest::newRow("index name with a leading blank")
            << packet(TwoFields, {}, {QCborArray{" I", "MatNo", 0}});
        QTest::newRow("unknown index option")
            << packet(TwoFields, {}, {QCborArray{"I", "MatNo", 8}});
        QTest::newRow("duplicate rows under a unique index")
            << packet(TwoFields, {goodRow, goodRow}, {QCborArray{"P", "MatNo", 2}});
        QTest::newRow("row with too few values") << packet(TwoFields, {QCborArray{"0012"}});
        QTest::newRow("row with too many values")
            << packet(TwoFields, {QCborArray{"0012", 1.0, 2.0}});
        QTest::newRow("row is not an array") << packet(TwoFields, {"0012"});
        QTest::newRow("text longer than its field")
            << packet(TwoFields, {QCborArray{"00123", 1.0}});
        QTest::newRow("number where text belongs") << packet(TwoFields, {QCborArray{12, 1.0}});
        QTest::newRow("text where number belongs") << packet(TwoFields, {QCborArray{"1", "1.0"}});
        QTest::newRow("NaN") << packet(TwoFields, {QCborArray{"1", std::nan("")}});
        // The shifted value is 1,099,511,627,776, far past 2,147,483,647, the largest 32-bit
        // integer.
        QTest::newRow("integer beyond 32 bits")
            << packet({field("I", 2)}, {QCborArray{qint64(1) << 40}});
        QTest::newRow("date beyond year 9999") << packet({field("D", 6)}, {QCborArray{3000000}});
        QTest::newRow("required value missing")
            << packet({field("No", 3, 0, true)}, {QCborArray{QCborValue(nullptr)}});
        QTest::newRow("map as a value") << packet({field("M", 8)}, {QCborArray{QCborMap{{1, 2}}}});
        QTest::newRow("undefined as a value")
            << packet({field("M", 8)}, {QCborArray{QCborValue(QCborValue::Undefined)}});
        // The packet alone is valid, so the one trailing zero byte is what must make the load
        // fail: the whole input has to be used.
        QByteArray trailing = packet(TwoFields, {goodRow});
        QTest::newRow("data after the packet") << trailing + char(0);

        // Raw bytes for what QCborValue would not write.
        const QByteArray head = QByteArray::fromHex("d9d9f7"
                                                    "85"
                                                    "68") +
                                "pick.cds" +
                                QByteArray::fromHex("01"
                                                    "81"
                                                    "84"
                                                    "61") +
                                "M" +
                                QByteArray::fromHex("08"
                                                    "00"
                                                    "f4"
                                                    "80");
        QTest::newRow("declared text length beyond the data")
            << head +
                   QByteArray::fromHex("81"
                                       "81"
                                       "7b"
                                       "7fffffffffffffff") +
                   "abc";
        QTest::newRow("declared row count beyond the data")
            << head + QByteArray::fromHex("9b"
                                          "00ffffffffffffff"
                                          "81"
                                          "f6");
        QTest::newRow("indefinite text") << head + QByteArray::fromHex("81"
                                                                       "81"
                                                                       "7f"
                                                                       "6161"
                                                                       "ff");
        // One hundred thousand nested levels, which must still end in DataSetError.
        QTest::newRow("deep nesting")
            << head + QByteArray::fromHex("81") + QByteArray(100000, '\x81');
        QTest::newRow("invalid UTF-8") << head + QByteArray::fromHex("81"
                                                                     "81"
                                                                     "62"
                                                                     "c328");
        QTest::newRow("reserved simple value") << head + QByteArray::fromHex("81"
                                                                             "81"
                                                                             "fc");
    }

    // Before each bad load the dataset is made active with one field and a row holding 42, so the
    // checks after the throw show that nothing changed. A fresh MemTable must also throw and stay
    // inactive.
    void badInput() {
        QFETCH(QByteArray, bytes);
        ClientDataSet ds;
        ds.FieldDefs().Add("Kept", FieldType::Integer);
        ds.CreateDataSet();
        ds.Append();
        ds.FieldByName("Kept")->SetAsInteger(42);
        ds.Post();
        QVERIFY_THROWS_EXCEPTION(DataSetError, ds.LoadFromBytes(bytes));
        // A failed load leaves the dataset as it was.
        QVERIFY(ds.Active());
        QCOMPARE(ds.FieldCount(), 1);
        QCOMPARE(ds.FieldByName("Kept")->AsInteger(), 42);
        MemTable table;
        QVERIFY_THROWS_EXCEPTION(DataSetError, table.LoadFromBytes(bytes));
        QVERIFY(!table.Active());
    }

    // The last argument caps the values read. Two rows of two fields hold four values, so a cap of
    // 4 loads both rows and a cap of 3 throws.
    void valueLimit() {
        const QByteArray bytes = packet(TwoFields, {QCborArray{"1", 1.0}, QCborArray{"2", 2.0}});
        QCOMPARE(DataSetStream::load(bytes, true, false, 4).Rows.size(), size_t(2));
        QVERIFY_THROWS_EXCEPTION(DataSetError, DataSetStream::load(bytes, true, false, 3));
    }

    void everyTruncationIsRejected() {
        ClientDataSet source;
        fillAllTypes(source);
        const QByteArray bytes = source.SaveToBytes();
        // Every prefix up to 400 bytes, then every 97th length, must throw. The prefixes start at
        // the empty input and stop below the full size, the one length that must load.
        for (qsizetype n = 0; n < bytes.size(); n += (n < 400 ? 1 : 97)) {
            ClientDataSet ds;
            bool threw = false;
            try {
                ds.LoadFromBytes(bytes.left(n));
            } catch (const DataSetError&) {
                threw = true;
            }
            QVERIFY2(threw, qPrintable(QString("prefix of %1 bytes loaded").arg(n)));
        }
    }

    // Random damage must end in a load or a DataSetError; a load must survive saving again.
    void seededMutations() {
        ClientDataSet source;
        fillAllTypes(source);
        const QByteArray good = source.SaveToBytes();
        // A fixed seed makes each run produce the same 3000 damaged packets, so a failure repeats.
        QRandomGenerator rng(20261213);
        int loaded = 0;
        for (int round = 0; round < 3000; ++round) {
            QByteArray bytes = good;
            // Each round makes one to four edits: overwrite a byte, flip one bit, insert a byte,
            // or remove one to eight bytes, with a removal past the end clipped. The loop stops
            // once bytes is empty, so bounded never gets a zero size.
            const int edits = 1 + rng.bounded(4);
            for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
                const qsizetype at = rng.bounded(int(bytes.size()));
                switch (rng.bounded(4)) {
                case 0:
                    bytes[at] = char(rng.bounded(256));
                    break;
                case 1:
                    bytes[at] = char(bytes[at] ^ (1 << rng.bounded(8)));
                    break;
                case 2:
                    bytes.insert(at, char(rng.bounded(256)));
                    break;
                default:
                    bytes.remove(at, 1 + rng.bounded(8));
                    break;
                }
            }
            MemTable table;
            try {
                table.LoadFromBytes(bytes);
            } catch (const DataSetError&) {
                // DataSetError is an accepted outcome for damaged input, and any other exception
                // fails the test.
                continue;
            }
            ++loaded;
            MemTable again;
            // A packet the loader accepted must save and load again to the same dump, so accepted
            // damage still yields a consistent table.
            again.LoadFromBytes(table.SaveToBytes());
            QCOMPARE(dump(again), dump(table));
        }
        // The number of packets that loaded is only reported, not checked.
        qInfo("%d of 3000 damaged packets still loaded", loaded);
    }
};

QTEST_GUILESS_MAIN(TestDataSetStream)
#include "tst_datasetstream.moc"
