// libFuzzer entry: any bytes must either load or raise DataSetError, never crash or hang; what
// loads must order, look up and save again.
#include "dataset/ClientDataSet.h"

#include <QByteArray>

namespace {

void exercise(MemTable& table) {
    const int fields = std::min(table.FieldCount(), 4);
    for (int i = 0; i < fields; ++i) {
        const QString name = table.Fields(i)->FieldName();
        table.SetIndexFieldNames(name);
        table.First();
        const QVariant first = table.Fields(i)->Value();
        int seen = 0;
        for (; !table.Eof(); table.Next())
            ++seen;
        if (seen != table.RecordCount())
            __builtin_trap();
        if (seen > 0 && (!table.FindKey({first}) || !table.Locate(name, {first})))
            __builtin_trap();
    }
    table.SetIndexFieldNames(QString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MemTable table;
    try {
        table.LoadFromBytes(bytes);
    } catch (const DataSetError&) {
        return 0;
    }
    try {
        exercise(table);
    } catch (const DataSetError&) {
        // Ordering and looking up loaded data must not fail.
        __builtin_trap();
    }
    const QByteArray again = table.SaveToBytes();
    MemTable copy;
    copy.LoadFromBytes(again);
    if (copy.RecordCount() != table.RecordCount() || copy.SaveToBytes() != again)
        __builtin_trap();
    return 0;
}
