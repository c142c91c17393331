/*
 * Exercises the functions that load a client dataset or an in-memory table from a server stream,
 * and the pair that builds and serializes the dataset a client sends. init swaps the receive pause
 * for a recorder, so no test sleeps and each test compares the delays the receiver asked for;
 * cleanup restores the previous pause. Streams are either a seekable QBuffer of known size or a
 * TrickleDevice, which is sequential, bounds each read and can hold back its tail. Receive calls
 * take the stream by unique_ptr; the tests expect it released on success and left with the caller
 * otherwise.
 */
#include "server/DatasetTransfer.h"

#include <QBuffer>
#include <QtTest>

namespace {

// Each memo holds "line i@@" repeated 100 times, so every row carries at least 800 characters.
QByteArray samplePacket(int rows = 3) {
    ClientDataSet ds;
    ds.FieldDefs().Add("BelR", FieldType::Integer);
    ds.FieldDefs().Add("Sud", FieldType::Memo);
    ds.CreateDataSet();
    for (int i = 0; i < rows; ++i) {
        ds.Append();
        ds.FieldByName("BelR")->SetAsInteger(i == 0 ? 20 : 22);
        ds.FieldByName("Sud")->SetAsString(QString("line %1@@").arg(i).repeated(100));
        ds.Post();
    }
    return ds.SaveToBytes();
}

// A stream that does not know its size and hands out at most Step bytes per read, like a
// socket; it can stop short of its content to play a connection that lost the rest.
class TrickleDevice : public QIODevice {
public:
    // A negative delivered makes all of Data readable; otherwise only its first delivered bytes
    // can be read until deliverAll.
    TrickleDevice(QByteArray data, qint64 step, qint64 delivered = -1)
        : Data(std::move(data))
        , Step(step)
        , Delivered(delivered < 0 ? Data.size() : delivered) {
        open(ReadOnly);
    }
    // Being sequential, the device gives the receiver no total size and no way to seek back.
    bool isSequential() const override { return true; }
    void deliverAll() { Delivered = Data.size(); }

protected:
    qint64 readData(char* out, qint64 max) override {
        // Each read gives at most Step bytes and never passes Delivered, where it returns 0; a
        // 65536-byte request yields 65536 bytes with Step 100000 but only 1000 with Step 1000.
        const qint64 n = std::min({max, Step, Delivered - Given});
        memcpy(out, Data.constData() + Given, size_t(n));
        Given += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray Data;
    qint64 Step;
    qint64 Delivered;
    qint64 Given = 0;
};

std::unique_ptr<QIODevice> bufferWith(const QByteArray& bytes) {
    auto b = std::make_unique<QBuffer>();
    b->setData(bytes);
    b->open(QIODevice::ReadOnly);
    return b;
}

} // namespace

class TestDatasetTransfer : public QObject {
    Q_OBJECT

    QList<int> Pauses;
    ReceivePause Previous;

private slots:
    void init() {
        Pauses.clear();
        // setReceivePause returns the pause it replaces, which Previous keeps for cleanup; the
        // recorder notes each delay in ms instead of waiting.
        Previous = setReceivePause([this](int ms) { Pauses << ms; });
    }
    void cleanup() { setReceivePause(Previous); }

    // The four roads of a received stream, for both dataset kinds.
    void receive_data() {
        // road 0 is a full buffer, 1 a sequential stream with every byte, 2 a buffer without its
        // last 10 bytes, and 3 an empty buffer; each road announces the full packet size.
        QTest::addColumn<int>("road");
        QTest::addColumn<bool>("memTable");
        for (bool mem : {false, true}) {
            const char* kind = mem ? "table" : "client dataset";
            QTest::addRow("%s: whole stream", kind) << 0 << mem;
            QTest::addRow("%s: size unknown, all bytes", kind) << 1 << mem;
            QTest::addRow("%s: short stream", kind) << 2 << mem;
            QTest::addRow("%s: size 0", kind) << 3 << mem;
        }
    }

    void receive() {
        QFETCH(int, road);
        QFETCH(bool, memTable);
        // 400 rows of at least 800 memo characters make at least 320000 characters.
        const QByteArray packet = samplePacket(400); // several chunks of 65536 bytes
        QVERIFY(packet.size() > 3 * 65536);
        std::unique_ptr<QIODevice> stream;
        switch (road) {
        case 0:
            stream = bufferWith(packet);
            break;
        case 1:
            stream = std::make_unique<TrickleDevice>(packet, 100000);
            break;
        case 2:
            stream = bufferWith(packet.left(packet.size() - 10));
            break;
        default:
            stream = bufferWith({});
            break;
        }
        // Kept to check that a failed receive hands back the same stream object.
        QIODevice* const given = stream.get();
        bool ok = false;
        int rows = -1, fields = -1;
        if (memTable) {
            std::unique_ptr<MemTable> table;
            // Chunk size 65536 and 3 attempts; the test expects a table to exist afterwards even
            // on failure, then with no rows or fields.
            ok = ReceiveFDStream(stream, packet.size(), table, true, 65536, 3);
            QVERIFY(table);
            rows = table->RecordCount();
            fields = table->FieldCount();
        } else {
            std::unique_ptr<ClientDataSet> cds;
            ok = ReceiveCDSStream(stream, packet.size(), cds, true, 65536, 3);
            QVERIFY(cds);
            rows = cds->RecordCount();
            fields = cds->FieldCount();
        }
        const bool loads = road < 2;
        QCOMPARE(ok, loads);
        QCOMPARE(stream == nullptr, loads); // consumed exactly on success
        if (!loads)
            QCOMPARE(stream.get(), given);
        QCOMPARE(rows, loads ? 400 : 0);
        QCOMPARE(fields, loads ? 2 : 0);
        // Only the short stream is retried, with pauses growing by 2000 ms; the empty one fails
        // without pausing.
        QCOMPARE(Pauses, road == 2 ? (QList<int>{2000, 4000, 6000}) : QList<int>{});
    }

    // With the create flag false, the packet refills the dataset already held: the object stays
    // the same and only the received fields remain.
    void refillingKeepsTheSameDataset() {
        auto cds = std::make_unique<ClientDataSet>();
        cds->FieldDefs().Add("Old", FieldType::Integer);
        cds->CreateDataSet();
        ClientDataSet* const same = cds.get();
        auto stream = bufferWith(samplePacket());
        QVERIFY(ReceiveCDSStream(stream, samplePacket().size(), cds, false, 65536, 3));
        QCOMPARE(cds.get(), same);
        QCOMPARE(cds->RecordCount(), 3);
        QVERIFY(cds->FindField("Old") == nullptr);

        // A failed refill leaves it closed with no fields.
        auto empty = bufferWith({});
        // The reference overload has no create flag; a failed refill leaves the stream with the
        // caller.
        QVERIFY(!ReceiveCDSStream(empty, 10, *same, 65536, 3));
        QVERIFY(!same->Active());
        QCOMPARE(same->FieldCount(), 0);
        QVERIFY(empty != nullptr);

        std::unique_ptr<ClientDataSet> none;
        // With nothing to refill and creation not allowed, the call throws DataSetError.
        QVERIFY_THROWS_EXCEPTION(DataSetError, ReceiveCDSStream(empty, 10, none, false, 65536, 3));
    }

    // announcedExtra is added to the packet size told to the receiver; every case allows 3
    // attempts of 65536-byte chunks.
    void chunkedReads_data() {
        QTest::addColumn<qint64>("step");
        QTest::addColumn<qint64>("announcedExtra");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QList<int>>("pauses");
        // A read shorter than the chunk ends an attempt, as a slow socket would.
        QTest::newRow("reads shorter than a chunk")
            << qint64(1000) << qint64(0) << false << QList<int>{2000, 4000, 6000};
        QTest::newRow("exact chunk multiples")
            << qint64(65536) << qint64(0) << true << QList<int>{};
        QTest::newRow("more bytes than announced")
            << qint64(65536) << qint64(-5) << false << QList<int>{2000, 4000, 6000};
    }

    void chunkedReads() {
        QFETCH(qint64, step);
        QFETCH(qint64, announcedExtra);
        QFETCH(bool, loads);
        QFETCH(QList<int>, pauses);
        const QByteArray packet = samplePacket(400);
        std::unique_ptr<QIODevice> stream = std::make_unique<TrickleDevice>(packet, step);
        std::unique_ptr<ClientDataSet> cds;
        QCOMPARE(ReceiveCDSStream(stream, packet.size() + announcedExtra, cds, true, 65536, 3),
                 loads);
        QCOMPARE(Pauses, pauses);
    }

    // A stream that cannot seek keeps what it gave; a later attempt adds what arrived since.
    void sequentialStreamCompletesOnALaterAttempt() {
        // Half the packet is delivered at first; the pause below releases the rest, so the second
        // attempt loads after one 2000 ms pause.
        const QByteArray packet = samplePacket(50);
        auto device = std::make_unique<TrickleDevice>(packet, 1 << 20, packet.size() / 2);
        TrickleDevice* raw = device.get();
        std::unique_ptr<QIODevice> stream = std::move(device);
        // Replaces init's recorder for this test only; cleanup still restores the pause saved in
        // init.
        setReceivePause([&](int ms) {
            Pauses << ms;
            raw->deliverAll();
        });
        std::unique_ptr<ClientDataSet> cds;
        QVERIFY(ReceiveCDSStream(stream, packet.size(), cds, true, 65536, 3));
        QCOMPARE(Pauses, QList<int>{2000});
        QCOMPARE(cds->RecordCount(), 50);
    }

    void malformedStreamRaisesAndStaysWithTheCaller() {
        QByteArray bad = samplePacket();
        bad[bad.size() / 2] = char(0xff);
        auto stream = bufferWith(bad);
        std::unique_ptr<ClientDataSet> cds;
        QVERIFY_THROWS_EXCEPTION(DataSetError,
                                 ReceiveCDSStream(stream, bad.size(), cds, true, 65536, 3));
        // The stream stays with the caller after the exception.
        QVERIFY(stream != nullptr);
        QVERIFY_THROWS_EXCEPTION(DataSetError,
                                 ReceiveCDSStream(stream, bad.size() + 1, cds, true, 0, 3));
    }

    // Expects an active, empty dataset with large-integer No and TipRec and a required 2000-size
    // memo SUD, plus an empty buffer; field lookup ignores case, as "no" shows.
    void sendDatasetAndItsStream() {
        std::unique_ptr<ClientDataSet> smtb;
        std::unique_ptr<QBuffer> smstr;
        QVERIFY(CreateSM_CDS(smtb, smstr));
        QVERIFY(smtb && smtb->Active() && smtb->IsEmpty());
        QVERIFY(smstr && smstr->size() == 0);
        QCOMPARE(smtb->FieldByName("no")->DataType(), FieldType::LargeInt);
        QCOMPARE(smtb->FieldByName("TipRec")->DataType(), FieldType::LargeInt);
        QCOMPARE(smtb->FieldByName("SUD")->DataType(), FieldType::Memo);
        QCOMPARE(smtb->FieldByName("SUD")->Size(), 2000);
        QVERIFY(smtb->FieldByName("SUD")->Required());
        for (int no : {0, 1, 2}) {
            smtb->Insert();
            smtb->FieldByName("No")->SetAsLargeInt(no);
            smtb->FieldByName("TipRec")->SetAsLargeInt(no == 0 ? 3011 : 3014);
            smtb->FieldByName("SUD")->SetAsString(QString("a\r\nb%1\r\n").arg(no));
            smtb->Post();
        }
        // With true, the dataset is written, freed, and the buffer rewound to 0 for reading back;
        // with false, the dataset is kept.
        PrepareSMStream(smtb, *smstr, true);
        QVERIFY(!smtb);
        QCOMPARE(smstr->pos(), 0);
        ClientDataSet back;
        back.LoadFromStream(*smstr);
        QCOMPARE(back.RecordCount(), 3);
        QVERIFY(back.Locate("No", {2}));
        QCOMPARE(back.FieldByName("TipRec")->AsInteger(), 3014);
        QCOMPARE(back.FieldByName("SUD")->AsString(), "a\r\nb2\r\n");

        std::unique_ptr<ClientDataSet> kept;
        std::unique_ptr<QBuffer> stream;
        QVERIFY(CreateSM_CDS(kept, stream));
        PrepareSMStream(kept, *stream, false);
        QVERIFY(kept);
        QVERIFY(stream->size() > 0);
    }
};

QTEST_GUILESS_MAIN(TestDatasetTransfer)
#include "tst_datasettransfer.moc"
