// libFuzzer entry: any bytes must either load or raise DataSetError, never crash or hang.
#include "ClientDataSet.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MemTable table;
    try {
        table.LoadFromBytes(bytes);
        // What loaded must save and load back.
        const QByteArray again = table.SaveToBytes();
        MemTable copy;
        copy.LoadFromBytes(again);
        if (copy.RecordCount() != table.RecordCount() || copy.SaveToBytes() != again)
            __builtin_trap();
    } catch (const DataSetError&) {
    }
    return 0;
}
