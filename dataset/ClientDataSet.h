#pragma once

#include "dataset/DataSetError.h"

#include <QDateTime>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class QIODevice;
class ClientDataSet;

enum class FieldType {
    String = 1, // Size = length in characters
    Integer,    // 32-bit
    LargeInt,   // 64-bit
    Float,      // double
    Boolean,
    Date,
    DateTime,
    Memo // long text; Size is only a hint
};

QString FieldTypeName(FieldType type);

struct FieldDef {
    QString Name;
    FieldType DataType = FieldType::String;
    int Size = 0;
    bool Required = false;
};

// The structure of a dataset. It can be changed only while the dataset is closed; Clear() also
// drops the index definitions, which name the fields.
class FieldDefList {
public:
    void Add(const QString& name, FieldType type, int size = 0, bool required = false);
    void Clear();
    int Count() const { return int(Defs.size()); }
    const FieldDef& operator[](int i) const { return Defs.at(i); }
    int IndexOf(const QString& name) const; // case-insensitive; -1 when absent

private:
    friend class ClientDataSet;
    explicit FieldDefList(ClientDataSet& owner)
        : Owner(owner) {}
    ClientDataSet& Owner;
    std::vector<FieldDef> Defs;
};

enum class IndexOption { CaseInsensitive = 0x1, Primary = 0x2, Unique = 0x4 };
Q_DECLARE_FLAGS(IndexOptions, IndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(IndexOptions)

struct IndexDef {
    QString Name;
    QString Fields; // "A;B;C"
    IndexOptions Options;
};

enum class LocateOption { CaseInsensitive = 0x1, PartialKey = 0x2 };
Q_DECLARE_FLAGS(LocateOptions, LocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocateOptions)

enum class DataSetState { Inactive, Browse, Edit, Insert };

// Identifies a record for as long as it exists; never reused within one dataset. 0 is no record.
using Bookmark = quint64;

// A field object of a dataset, addressed by name without regard to case. It reads and writes
// the current record (the edit buffer while editing). The object lives as long as its dataset;
// if its name leaves the structure every access raises DataSetError.
//
// Texts use one fixed form: Boolean "True"/"False", Date "dd.MM.yyyy", DateTime
// "dd.MM.yyyy hh:mm:ss" (milliseconds are kept in the value, not in the text), Float the
// shortest text that reads back exactly, with "." as decimal separator. Setting an empty text on
// a non-text field makes it null. A bad conversion, and a text longer than a String field's size,
// raise DataSetError (nothing is cut off).
class Field {
public:
    QString FieldName() const { return Name; }
    FieldType DataType() const;
    int Size() const;
    bool Required() const;
    int Index() const; // position in the dataset's fields
    ClientDataSet& DataSet() const { return Owner; }

    bool IsNull() const;
    QVariant Value() const; // null QVariant for null
    QString AsString() const;
    int AsInteger() const;     // Float rounds to nearest; out of range raises
    qint64 AsLargeInt() const; // null gives 0
    double AsFloat() const;    // Date/DateTime: days since 30.12.1899
    bool AsBoolean() const;
    // The stored wall-clock time, marked as Qt::UTC so that no time-zone rule moves it;
    // null gives an invalid QDateTime. Setting takes date() and time() of any QDateTime.
    QDateTime AsDateTime() const;
    QDate AsDate() const;

    void SetValue(const QVariant& value); // null QVariant clears
    void SetAsString(const QString& value);
    void SetAsInteger(int value);
    void SetAsLargeInt(qint64 value);
    void SetAsFloat(double value);
    void SetAsBoolean(bool value);
    void SetAsDateTime(const QDateTime& value);
    void SetAsDate(const QDate& value);
    void Clear();

private:
    friend class ClientDataSet;
    Field(ClientDataSet& owner, const QString& name)
        : Owner(owner)
        , Name(name) {}
    ClientDataSet& Owner;
    QString Name;
    int Position = -1; // -1 while the name is not part of the structure
};

// A maintained aggregate "SUM(field)" over the rows the dataset shows (filter and master link
// applied). It is kept up to date on every post and delete without rescanning the table.
class Aggregate {
public:
    QString AggregateName() const { return Name; }
    QString Expression() const { return Text; }
    // The sum, or a null QVariant when aggregates are off or no row has a value.
    QVariant Value() const;
    double AsFloat() const; // 0 for null

private:
    friend class ClientDataSet;
    Aggregate(ClientDataSet& owner, const QString& name, const QString& expression,
              const QString& field)
        : Owner(owner)
        , Name(name)
        , Text(expression)
        , FieldName(field) {}
    ClientDataSet& Owner;
    QString Name;
    QString Text;
    QString FieldName;
};

// The in-memory client dataset: typed fields, an ordered index, key lookup, filter,
// master-detail link, maintained aggregates and a binary stream format (docs/dataset-stream.md).
//
// Life cycle: define FieldDefs() then CreateDataSet(), or LoadFromStream()/CopyDataFrom(); both
// open the dataset. Close() discards the rows and keeps the structure; Open() afterwards raises,
// as there is no data packet to open.
//
// Moving the cursor, Append, Insert and Edit post a pending edit first (an unmodified insert is
// cancelled). Insert adds the record at the end of the physical order, like Append.
class ClientDataSet : public QObject {
    Q_OBJECT

public:
    explicit ClientDataSet(QObject* parent = nullptr);
    ~ClientDataSet() override;

    // Structure
    FieldDefList& FieldDefs();
    const FieldDefList& FieldDefs() const;
    int FieldCount() const;
    Field* Fields(int i) const;
    Field* FieldByName(const QString& name) const; // raises when absent
    Field* FindField(const QString& name) const;   // nullptr when absent

    // State
    void CreateDataSet(); // empty dataset from FieldDefs(), opened
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool active);
    DataSetState State() const;
    bool Modified() const;

    // Editing
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    void EmptyDataSet();

    // Cursor; all of it sees only the rows that pass the filter and the master link.
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const;
    bool Bof() const;
    bool IsEmpty() const;
    int RecordCount() const;
    Bookmark GetBookmark() const; // 0 when there is no current record
    bool BookmarkValid(Bookmark bookmark) const;
    void GotoBookmark(Bookmark bookmark); // raises when the record is gone or not visible

    // Order and look-up. IndexFieldNames and IndexName exclude each other; setting one clears
    // the other. Empty both: physical order (the order in which records were added).
    QString IndexFieldNames() const;
    void SetIndexFieldNames(const QString& fields); // "IsPrice2;MatNo;Part"
    QString IndexName() const;
    void SetIndexName(const QString& name);
    QList<IndexDef> IndexDefs() const;
    void AddIndex(const QString& name, const QString& fields, IndexOptions options = {});
    void DeleteIndex(const QString& name);
    // Goes to the first visible record whose leading active-index fields equal the values.
    bool FindKey(const QVariantList& keyValues);
    // Goes to the first visible record, in the current order, whose fields equal the values.
    bool Locate(const QString& keyFields, const QVariantList& keyValues,
                LocateOptions options = {});

    // Aggregates
    Aggregate* AddAggregate(const QString& name, const QString& expression); // "SUM(Amount)"
    int AggregateCount() const;
    Aggregate* Aggregates(int i) const;
    Aggregate* AggregateByName(const QString& name) const; // raises when absent
    bool AggregatesActive() const;
    void SetAggregatesActive(bool active);

    // Filter: empty, or "Field = literal" in optional parentheses; a literal is a text in single
    // quotes (a quote inside doubled) or a number. Anything else raises DataSetError.
    QString Filter() const;
    void SetFilter(const QString& filter);
    bool Filtered() const;
    void SetFiltered(bool filtered);

    // Master-detail: only rows whose detail fields equal the master's current values are seen.
    // The detail fields are the leading fields of the active index, or else the master fields'
    // names. nullptr removes the link.
    void SetMasterSource(ClientDataSet* master, const QString& masterFields);
    ClientDataSet* MasterSource() const;
    QString MasterFields() const;

    // While disabled (counted) attached views are not told about changes; enabling the last
    // level tells them to re-read everything. Events such as AfterPost still fire.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const;

    // Replaces structure, index definitions and rows with a copy of the source's (all its rows,
    // regardless of its filter) and opens the dataset.
    void CopyDataFrom(const ClientDataSet& source);

    // Streams (docs/dataset-stream.md). Save writes the whole packet at the device's position.
    // Load reads the rest of the device, which must hold one packet; it replaces structure,
    // index definitions and rows and opens the dataset, or raises DataSetError and leaves the
    // dataset as it was.
    void SaveToStream(QIODevice& device) const;
    void LoadFromStream(QIODevice& device);
    QByteArray SaveToBytes() const;
    void LoadFromBytes(const QByteArray& bytes);

    // Record access for views, by bookmark, without moving the cursor.
    QList<Bookmark> VisibleBookmarks() const; // in the current order
    QVariant ValueAt(Bookmark bookmark, int field) const;
    QString TextAt(Bookmark bookmark, int field) const;

signals:
    void AfterPost(ClientDataSet* dataSet);
    void AfterDelete(ClientDataSet* dataSet);
    void AfterScroll(ClientDataSet* dataSet); // the current record or the visible set changed

    // For attached views; not sent while controls are disabled.
    void recordInserted(Bookmark bookmark);
    void recordChanged(Bookmark bookmark); // values (and maybe position) changed
    void recordRemoved(Bookmark bookmark); // sent after removal
    void dataReset();                      // structure, order, filter or all rows changed

protected:
    enum class PacketKind { ClientDataSet, MemTable };
    ClientDataSet(PacketKind kind, QObject* parent);

private:
    friend class Field;
    friend class Aggregate;
    friend class FieldDefList;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The in-memory table kind. Same engine; it saves in its own storage format and its loader
// detects the format, reading both its own and the client dataset packet.
class MemTable : public ClientDataSet {
    Q_OBJECT

public:
    explicit MemTable(QObject* parent = nullptr);
};
