#pragma once

// Internal to the dataset library: the binary packet (docs/dataset-stream.md).

#include "dataset/DataSetValue.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace DataSetStream {

enum class Kind { ClientDataSet, MemTable };

constexpr quint64 Version = 1;
constexpr int MaxFields = 4096;
constexpr int MaxIndexes = 256;
constexpr int MaxNameLength = 256;

struct Packet {
    Kind PacketKind = Kind::ClientDataSet;
    std::vector<FieldDef> Fields;
    std::vector<IndexDef> Indexes;
    std::vector<std::vector<Value>> Rows;
};

QByteArray save(Kind kind, const std::vector<FieldDef>& fields,
                const std::vector<IndexDef>& indexes,
                const std::vector<const std::vector<Value>*>& rows);

// A bound on what a packet may make the loader hold, whatever its size: a value costs
// some 50 bytes in memory but may take 1 byte in the stream.
constexpr qint64 MaxValues = 16 * 1024 * 1024;

// Raises DataSetError on anything but one whole, valid packet of an accepted kind.
Packet load(QByteArrayView bytes, bool acceptClientDataSet, bool acceptMemTable,
            qint64 maxValues = MaxValues);

// Checks a field definition (name, size, type) as the engine and the loader require it.
void checkFieldDef(const FieldDef& def);

} // namespace DataSetStream
