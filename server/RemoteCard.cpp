/*
 * Fetches server tables into local datasets and wraps card look-ups and boolean settings over
 * TServerMethods1Client. CreateCDS_ANDRemoteBorrowTable asks Borrow for the table's stream and
 * index list. It loads the stream through ReceiveCDSStream, opens the dataset and applies the
 * index list, whose first entry becomes the active index. cardKey turns a list of values into one
 * key string through Render, and RKArr_FindKey sends that key with the number of values.
 * ReadBoolNastr reads a setting's text as a boolean.
 */
#include "server/RemoteCard.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"

#include <optional>

namespace {

// With three attempts, a short stream can cost up to 2 + 4 + 6 seconds of pauses before the load
// gives up.
constexpr qint64 ChunkSize = 65536;
constexpr int ReadAttempts = 3;
// String values get this leading character in a key, so the text "12" and the number 12 produce
// different keys.
const QChar TextMark(18);

// Owns the received stream until ReceiveCDSStream consumes it; on failure the stream is freed when
// the value goes out of scope.
struct Borrowed {
    QString Index;
    std::unique_ptr<QIODevice> Stream;
    qint64 Size = 0;
};

// The table's stream and index list; nothing when the server refuses.
std::optional<Borrowed> Borrow(TServerMethods1Client& DSSrv, const QString& SourceTableName) {
    Borrowed Table;
    qint64 Idx = 0;
    if (!DSSrv.RemoteBorrowTable(SourceTableName, Table.Index, Table.Stream, Table.Size, Idx))
        return std::nullopt;
    return Table;
}

// Gives each value its key text: true becomes "True", numbers use their plain text, byte values
// are read as Latin-1, and a QObject pointer becomes its class name. A null pointer or any other
// type gives empty text and adds only the separator.
QString Render(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Double:
    case QMetaType::Float:
        return FloatToStr(value.toDouble());
    case QMetaType::QChar:
        return QString(value.toChar());
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray());
    case QMetaType::QString:
        return TextMark + value.toString();
    case QMetaType::QObjectStar:
        if (const QObject* object = value.value<QObject*>())
            return QString::fromLatin1(object->metaObject()->className());
        return QString();
    default:
        return QString();
    }
}

// The index list: NUL-separated "name@fields@options" entries; the first becomes active.
void ApplyIndexList(ClientDataSet& SMTB, const QString& Index) {
    // An empty list adds no indexes and leaves the active index as it was.
    if (Index.isEmpty())
        return;
    const int Count = QstrLength(Index, NUL);
    for (int i = 0; i < Count; ++i) {
        const QString Entry = Qstr(Index, i, NUL);
        // Options are read before the name, whose default depends on them.
        const QString Letters = Qstr(Entry, 2, u'@');
        IndexOptions Options;
        if (!Letters.trimmed().isEmpty()) {
            // Only upper-case C, P and U count; any other letter is ignored, so "PU" gives Primary
            // and Unique.
            for (const QChar c : Letters) {
                if (c == u'C')
                    Options |= IndexOption::CaseInsensitive;
                else if (c == u'P')
                    Options |= IndexOption::Primary;
                else if (c == u'U')
                    Options |= IndexOption::Unique;
            }
        }
        QString Name = Qstr(Entry, 0, u'@');
        // The entry "@ID@P" yields an index named "Primary" on ID; an unnamed index that is not
        // primary keeps the empty name.
        if (Name.trimmed().isEmpty() && Options.testFlag(IndexOption::Primary))
            Name = QStringLiteral("Primary");
        SMTB.AddIndex(Name, Qstr(Entry, 1, u'@'), Options);
        if (i == 0)
            SMTB.SetIndexName(Name);
    }
}

} // namespace

// If Borrow fails, SMTB is untouched. If the load fails after CreateCDS, SMTB holds the new,
// unopened dataset. The dataset is opened only after a successful load.
bool CreateCDS_ANDRemoteBorrowTable(TServerMethods1Client& DSSrv,
                                    std::unique_ptr<ClientDataSet>& SMTB,
                                    const QString& SourceTableName, bool CreateCDS) {
    std::optional<Borrowed> Table = Borrow(DSSrv, SourceTableName);
    if (!Table ||
        !ReceiveCDSStream(Table->Stream, Table->Size, SMTB, CreateCDS, ChunkSize, ReadAttempts))
        return false;
    SMTB->Open();
    ApplyIndexList(*SMTB, Table->Index);
    return true;
}

bool CreateCDS_ANDRemoteBorrowTable(TServerMethods1Client& DSSrv, ClientDataSet& SMTB,
                                    const QString& SourceTableName) {
    std::optional<Borrowed> Table = Borrow(DSSrv, SourceTableName);
    if (!Table || !ReceiveCDSStream(Table->Stream, Table->Size, SMTB, ChunkSize, ReadAttempts))
        return false;
    SMTB.Open();
    ApplyIndexList(SMTB, Table->Index);
    return true;
}

// Every value, the last one included, is followed by NUL: {5, "AB"} gives "5", NUL, the mark,
// "AB", NUL.
QString cardKey(const std::vector<QVariant>& IndexValue) {
    QString Key;
    for (const QVariant& Value : IndexValue)
        Key += Render(Value) + NUL;
    return Key;
}

bool RKArr_FindKey(TServerMethods1Client& DSSrv, int KartIndex,
                   const std::vector<QVariant>& IndexValue, const QString& ReturnField,
                   QString& Res) {
    // The value count tells the server how many key fields to match, and the false flag asks for
    // an exact match rather than the nearest one.
    return DSSrv.RemKartArray_FindKey(KartIndex, cardKey(IndexValue), int(IndexValue.size()),
                                      ReturnField, Res, false);
}

bool ReadBoolNastr(TServerMethods1Client& DSSrv, int i1, int i2, int i3, int i4, bool ExFl) {
    Q_UNUSED(ExFl); // every caller passes false; it never changed the call
    // Empty text reads as false, a number as its non-zero test ("0" false, "2" true), and True or
    // False in any letter case as themselves; anything else, such as "yes", throws PickError.
    const QString Text = DSSrv.GetNastrX(i1, i2, i3, i4);
    if (Text.isEmpty())
        return false;
    if (const auto Number = readNumberText(Text))
        return *Number != 0;
    if (Text.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (Text.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    throw PickError(QStringLiteral("'%1' is not a valid boolean value").arg(Text));
}
