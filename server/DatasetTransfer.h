#pragma once

#include "dataset/ClientDataSet.h"

#include <QBuffer>
#include <QIODevice>

#include <functional>
#include <memory>

// Pause between read attempts of a short stream; tests replace it so that they do not sleep.
using ReceivePause = std::function<void(int milliseconds)>;
// Sets the pause used by the receive functions and returns the previous one. An empty function
// restores the real sleep.
ReceivePause setReceivePause(ReceivePause pause);

// Loads a received dataset stream. CreateCDS: a new dataset is created into CDS, replacing (and
// freeing) what CDS held; the owning pointer is its only owner (release() it before giving it a
// QObject parent). Otherwise CDS must hold a dataset, which is closed, has its field definitions
// cleared and is refilled.
// Returns true when the stream held SMStreamSize bytes and was loaded; SMStream is then consumed
// (reset to null). On false, or when loading raises DataSetError, SMStream stays the caller's.
// A stream whose size is unknown (-1) or not the announced one is re-read in chunks of RCBSize
// bytes, up to RetrayCount attempts, pausing attempt x 2000 ms after each attempt that fell short.
bool ReceiveCDSStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize,
                      std::unique_ptr<ClientDataSet>& CDS, bool CreateCDS, qint64 RCBSize,
                      int RetrayCount);
// The same into an existing dataset that is not held by an owning pointer (CreateCDS false).
bool ReceiveCDSStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize, ClientDataSet& CDS,
                      qint64 RCBSize, int RetrayCount);
// The same for the in-memory table kind, with format detection.
bool ReceiveFDStream(std::unique_ptr<QIODevice>& SMStream, qint64 SMStreamSize,
                     std::unique_ptr<MemTable>& CDS, bool CreateCDS, qint64 RCBSize,
                     int RetrayCount);

// Creates the send dataset (No int64, TipRec int64, SUD memo 2000, all required), open and
// empty, and an empty memory stream for it. Returns false, swallowing the error, on failure.
bool CreateSM_CDS(std::unique_ptr<ClientDataSet>& SMTB, std::unique_ptr<QBuffer>& SMSTR);

// Saves the whole send dataset into SMStream as one packet (opening the buffer if needed) and
// leaves the stream at its start; frees the dataset when FreeSmtb.
void PrepareSMStream(std::unique_ptr<ClientDataSet>& SMTB, QBuffer& SMStream, bool FreeSmtb);
