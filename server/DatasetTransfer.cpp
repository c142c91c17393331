/*
 * Loads the datasets the server returns and prepares the dataset the client sends.
 * ReceiveCDSStream and ReceiveFDStream first ready the target, either by creating a new one or by
 * closing it and clearing its field definitions. They then hand it to receiveInto. receiveInto
 * loads a seekable stream of exactly the announced size in one step. Any other stream goes through
 * readInChunks, which waits between short attempts using the process-wide pause that
 * setReceivePause replaces. CreateSM_CDS builds the outgoing dataset and its buffer, and
 * PrepareSMStream saves one into the other, rewound for sending.
 */
#include "server/DatasetTransfer.h"

#include <QThread>

namespace {

// A function-local static, so the pause exists on first use and is shared by every receive call in
// the process.
ReceivePause& currentPause() {
    static ReceivePause pause;
    return pause;
}

// An empty pause function falls back to blocking the calling thread for the full time.
void pauseFor(int milliseconds) {
    if (currentPause())
        currentPause()(milliseconds);
    else
        QThread::msleep(qulonglong(milliseconds));
}

// For a sequential device, size() reports only what is available now, not the stream's total, so
// -1 marks the size as unknown.
qint64 streamSize(const QIODevice& dev) {
    return dev.isSequential() ? -1 : dev.size();
}

// Reads the received stream in chunks until it yields the announced size; the attempts of a
// short stream are paused attempt x 2000 ms. A stream that cannot seek is not read again from
// its start: what it gave stays, and later attempts add what has arrived since.
bool readInChunks(QIODevice& source, qint64 announced, qint64 chunkSize, int attempts,
                  QByteArray& out) {
    // With a zero chunk, got >= chunkSize would always hold and the inner loop would never end.
    if (chunkSize <= 0)
        throw DataSetError(QStringLiteral("Chunk size must be positive, got %1").arg(chunkSize));
    QByteArray chunk(qsizetype(chunkSize), Qt::Uninitialized);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        // A seekable stream is read again from its start, so out holds the whole stream once
        // rather than a repeat of the earlier bytes.
        if (!source.isSequential()) {
            source.seek(0);
            out.clear();
        }
        qint64 got = 0;
        // A full chunk means more may follow; a short read (fewer bytes, 0 or -1) ends the
        // attempt. With 150000 announced: 65536, 65536, 18928, then a match.
        do {
            got = source.read(chunk.data(), chunkSize);
            if (got > 0)
                out.append(chunk.constData(), qsizetype(got));
            // More than announced can never match; do not keep reading an endless stream.
        } while (got >= chunkSize && out.size() <= announced);
        if (out.size() == announced)
            return true;
        // Also runs after the last attempt, so three failed attempts wait 2000 + 4000 + 6000 ms
        // before returning false.
        pauseFor(attempt * 2000);
    }
    return false;
}

// Steps shared by both dataset kinds; the dataset is already prepared (new or cleared).
bool receiveInto(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize, ClientDataSet& cds,
                 qint64 RCBSize, int RetrayCount) {
    // A missing stream leaves the dataset prepared but empty.
    if (!SMStream)
        return false;
    const qint64 size = streamSize(*SMStream);
    // The stream may sit at its end after being written, so it is rewound before loading.
    if (size > 0 && size == SMStreamSize) {
        SMStream->seek(0);
        cds.LoadFromStream(*SMStream);
        SMStream.reset();
        return true;
    }
    // An empty stream and impossible negative sizes fail at once; -1 and mismatched positive sizes
    // go to the chunked read.
    if (size == 0 || size < -1)
        return false;
    QByteArray bytes;
    if (!readInChunks(*SMStream, SMStreamSize, RCBSize, RetrayCount, bytes))
        return false;
    cds.LoadFromBytes(bytes);
    SMStream.reset();
    return true;
}

// Both refill paths share this step, so a reused dataset starts closed and without its previous
// field definitions.
void clearForReload(ClientDataSet& cds) {
    cds.Close();
    cds.FieldDefs().Clear();
}

} // namespace

// Returning the previous pause lets a test put it back when it is done.
ReceivePause setReceivePause(ReceivePause pause) {
    ReceivePause previous = std::move(currentPause());
    currentPause() = std::move(pause);
    return previous;
}

// With CreateCDS false, a null pointer raises DataSetError instead of returning false.
bool ReceiveCDSStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize,
                      std::unique_ptr<ClientDataSet>& CDS, bool CreateCDS, qint64 RCBSize,
                      int RetrayCount) {
    if (CreateCDS)
        CDS = std::make_unique<ClientDataSet>();
    else if (!CDS)
        throw DataSetError(QStringLiteral("ReceiveCDSStream: no dataset to refill"));
    else
        clearForReload(*CDS);
    return receiveInto(SMStream, SMStreamSize, *CDS, RCBSize, RetrayCount);
}

bool ReceiveCDSStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize, ClientDataSet& CDS,
                      qint64 RCBSize, int RetrayCount) {
    clearForReload(CDS);
    return receiveInto(SMStream, SMStreamSize, CDS, RCBSize, RetrayCount);
}

// MemTable goes through the same preparation and receive steps as a ClientDataSet.
bool ReceiveFDStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize,
                     std::unique_ptr<MemTable>& CDS, bool CreateCDS, qint64 RCBSize,
                     int RetrayCount) {
    if (CreateCDS)
        CDS = std::make_unique<MemTable>();
    else if (!CDS)
        throw DataSetError(QStringLiteral("ReceiveFDStream: no table to refill"));
    else
        clearForReload(*CDS);
    return receiveInto(SMStream, SMStreamSize, *CDS, RCBSize, RetrayCount);
}

// On an exception, whichever of the two objects was already created stays in its pointer.
bool CreateSM_CDS(std::unique_ptr<ClientDataSet>& SMTB, std::unique_ptr<QBuffer>& SMSTR) {
    try {
        SMSTR = std::make_unique<QBuffer>();
        SMSTR->open(QIODevice::ReadWrite);
        SMTB = std::make_unique<ClientDataSet>();
        SMTB->FieldDefs().Clear();
        SMTB->FieldDefs().Add(QStringLiteral("No"), FieldType::LargeInt, 0, true);
        SMTB->FieldDefs().Add(QStringLiteral("TipRec"), FieldType::LargeInt, 0, true);
        SMTB->FieldDefs().Add(QStringLiteral("SUD"), FieldType::Memo, 2000, true);
        SMTB->CreateDataSet();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void PrepareSMStream(std::unique_ptr<ClientDataSet>& SMTB, QBuffer& SMStream, bool FreeSmtb) {
    if (!SMTB)
        throw DataSetError(QStringLiteral("PrepareSMStream: no dataset to save"));
    if (!SMStream.isOpen())
        SMStream.open(QIODevice::ReadWrite);
    SMTB->First();
    SMTB->SaveToStream(SMStream);
    if (FreeSmtb)
        SMTB.reset();
    // Saving leaves the position at the end of the data, so rewinding lets the send call read the
    // packet from its start.
    SMStream.seek(0);
}
