/*
 * Keeps an in-memory table of typed records with a movable cursor, an edit buffer, optional sort
 * indexes, a one-field filter, a master-detail link and cached SUM totals. Every record is owned
 * by one id-ordered set, `Natural`. The defined indexes and the `IndexFieldNames` index hold the
 * same record pointers in key order, and `order()` picks the one the cursor walks. Field and
 * aggregate objects read through the owning dataset's `Impl`, so they see the edit buffer while a
 * record is being edited or inserted. Callers define fields, open with `CreateDataSet` or a load,
 * then change rows with Append or Edit, field setters and Post. `Post` and `Delete` keep every
 * index and the cached statistics in step with each change.
 */
#include "dataset/ClientDataSet.h"

#include "dataset/DataSetStream.h"
#include "dataset/DataSetValue.h"

#include <QBuffer>
#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <set>

using namespace DataSetValues;

// Returns the readable name of a field type for error messages; a value outside the listed
// enumerators gives "Unknown".
QString FieldTypeName(FieldType type) {
    switch (type) {
    case FieldType::String:
        return QStringLiteral("String");
    case FieldType::Integer:
        return QStringLiteral("Integer");
    case FieldType::LargeInt:
        return QStringLiteral("LargeInt");
    case FieldType::Float:
        return QStringLiteral("Float");
    case FieldType::Boolean:
        return QStringLiteral("Boolean");
    case FieldType::Date:
        return QStringLiteral("Date");
    case FieldType::DateTime:
        return QStringLiteral("DateTime");
    case FieldType::Memo:
        return QStringLiteral("Memo");
    }
    return QStringLiteral("Unknown");
}

namespace {

// Id is taken from `NextId`, rises with each record added and doubles as the bookmark and as the
// tie-breaker that makes every key order total; `Values` is indexed by field position.
struct Record {
    Bookmark Id = 0;
    std::vector<Value> Values;
};

// One column of an index key: `Field` is the position in `Record::Values`, and `Type` chooses how
// `compare` orders it.
struct KeyPart {
    int Field = 0;
    FieldType Type = FieldType::String;
    bool CaseInsensitive = false;
};

// Finds a record by its id in the physical order, which is the order of ids.
struct IdProbe {
    Bookmark Id;
};

// A look-up key: the leading values of an index key.
struct KeyProbe {
    const std::vector<Value>* Values;
};

// Compares the first `count` key columns of two full records, both indexed by field position, and
// stops at the first column that differs.
int compareKey(const std::vector<KeyPart>& parts, const std::vector<Value>& a,
               const std::vector<Value>& b, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const KeyPart& p = parts[i];
        const int c = compare(p.Type, a[p.Field], b[p.Field], p.CaseInsensitive);
        if (c != 0)
            return c;
    }
    return 0;
}

// The probe holds values in key order (`probe[i]` belongs to part i) while `rec` is indexed by
// field position. Only as many parts as the probe has are compared, so a shorter probe compares
// equal to every record that starts with it. It must not be longer than `parts`.
int compareProbe(const std::vector<KeyPart>& parts, const std::vector<Value>& rec,
                 const std::vector<Value>& probe) {
    for (size_t i = 0; i < probe.size(); ++i) {
        const KeyPart& p = parts[i];
        const int c = compare(p.Type, rec[p.Field], probe[i], p.CaseInsensitive);
        if (c != 0)
            return c;
    }
    return 0;
}

// Key order, then the order in which records were added, so that the order is total.
struct RecordLess {
    using is_transparent = void;
    // Points at the `Parts` of the owning `OrderIndex`, so that index can be neither copied nor
    // moved.
    const std::vector<KeyPart>* Parts;

    bool operator()(const Record* a, const Record* b) const {
        const int c = compareKey(*Parts, a->Values, b->Values, Parts->size());
        return c != 0 ? c < 0 : a->Id < b->Id;
    }
    // The `KeyProbe` overloads compare only the probe's prefix, so `lower_bound` lands on the
    // first record whose key starts with the probe, whatever its id.
    bool operator()(const Record* a, const KeyProbe& k) const {
        return compareProbe(*Parts, a->Values, *k.Values) < 0;
    }
    bool operator()(const KeyProbe& k, const Record* b) const {
        return compareProbe(*Parts, b->Values, *k.Values) > 0;
    }
    // Id look-ups are meaningful only in `Natural`: it has no key parts, so `compareKey` returns 0
    // for every pair and the set is ordered by id alone.
    bool operator()(const Record* a, IdProbe k) const { return a->Id < k.Id; }
    bool operator()(IdProbe k, const Record* b) const { return k.Id < b->Id; }
};

using RecordSet = std::set<Record*, RecordLess>;

// One ordering of the records. `Set` holds pointers it does not own, except in `Natural`, whose
// records are deleted by `Impl`.
struct OrderIndex {
    IndexDef Def;
    std::vector<KeyPart> Parts;
    bool Unique = false;
    RecordSet Set;

    // The comparator keeps the address of this object's `Parts`, which must be filled before the
    // first insert.
    OrderIndex()
        : Set(RecordLess{&Parts}) {}
    OrderIndex(const OrderIndex&) = delete;
    OrderIndex& operator=(const OrderIndex&) = delete;

    // `Post` uses this to erase and re-insert a record only in the indexes whose key changes.
    bool keyDiffers(const std::vector<Value>& a, const std::vector<Value>& b) const {
        return compareKey(Parts, a, b, Parts.size()) != 0;
    }
    // Another record with the same key, for unique indexes.
    const Record* duplicate(const std::vector<Value>& values, const Record* self) const {
        auto it = Set.lower_bound(KeyProbe{&probeOf(values)});
        for (; it != Set.end(); ++it) {
            if (compareKey(Parts, (*it)->Values, values, Parts.size()) != 0)
                return nullptr;
            if (*it != self)
                return *it;
        }
        return nullptr;
    }

private:
    // Gathers the key fields of a full record into key order, the form `KeyProbe` expects, in a
    // member buffer reused by each call.
    const std::vector<Value>& probeOf(const std::vector<Value>& values) const {
        Probe.clear();
        for (const KeyPart& p : Parts)
            Probe.push_back(values[p.Field]);
        return Probe;
    }
    mutable std::vector<Value> Probe;
};

// A sum of doubles kept as an unevaluated pair (double-double), so that adding and later
// removing the same values leaves no rounding residue for ordinary magnitudes.
struct ExactSum {
    double Hi = 0;
    double Lo = 0;
    qint64 Count = 0;

    // `s` is the rounded sum, and `err` is the exact rounding error of `Hi + x` by the two-sum
    // method. That error joins `Lo`, and the pair is renormalised so `Hi` holds the rounded total
    // and `Lo` the remainder. `Count` moves by `sign`, so it counts the summed values net of
    // removals.
    void add(double x, int sign) {
        x = sign * x;
        const double s = Hi + x;
        const double bp = s - Hi;
        const double err = (Hi - (s - bp)) + (x - bp);
        const double lo = Lo + err;
        Hi = s + lo;
        Lo = lo - (Hi - s);
        Count += sign;
    }
};

// `Literal` holds the unescaped text of a quoted value, or the digits of a number as written;
// conversion to the field's type waits for `keyFromText`.
struct FilterExpr {
    QString FieldName;
    QString Literal;
    bool Quoted = false;
};

// "Field = literal" in any number of parentheses; no recursion, so no depth to exhaust.
FilterExpr parseFilter(const QString& text) {
    // `fail` always throws. It is declared to return a `FilterExpr` only so that each check can be
    // written as `return fail(...)`.
    auto fail = [&](const QString& why) -> FilterExpr {
        throw DataSetError(QStringLiteral("Unsupported filter '%1': %2").arg(text, why));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    auto skipSpace = [&] {
        while (i < n && text[i].isSpace())
            ++i;
    };
    int open = 0;
    skipSpace();
    // Opening parentheses are counted here and must each be closed after the value, so "((Part =
    // '1'))" passes and "(Part = '1'" fails.
    while (i < n && text[i] == QLatin1Char('(')) {
        ++open;
        ++i;
        skipSpace();
    }
    const qsizetype nameStart = i;
    while (i < n && (text[i].isLetterOrNumber() || text[i] == QLatin1Char('_')))
        ++i;
    FilterExpr e;
    e.FieldName = text.mid(nameStart, i - nameStart);
    // A name must start with a letter or underscore; an empty name or one starting with a digit is
    // rejected.
    if (e.FieldName.isEmpty() || e.FieldName[0].isDigit())
        return fail(QStringLiteral("a field name expected"));
    skipSpace();
    if (i >= n || text[i] != QLatin1Char('='))
        return fail(QStringLiteral("only 'field = value' is supported"));
    ++i;
    skipSpace();
    if (i < n && text[i] == QLatin1Char('\'')) {
        e.Quoted = true;
        ++i;
        bool closed = false;
        while (i < n) {
            if (text[i] == QLatin1Char('\'')) {
                // Two quotes in a row stand for one quote in the value, so 'a''b' gives a'b; a
                // lone quote closes the literal.
                if (i + 1 < n && text[i + 1] == QLatin1Char('\'')) {
                    e.Literal += QLatin1Char('\'');
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            e.Literal += text[i++];
        }
        if (!closed)
            return fail(QStringLiteral("unterminated text literal"));
    } else {
        const qsizetype start = i;
        if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
            ++i;
        while (i < n && (text[i].isDigit() || text[i] == QLatin1Char('.')))
            ++i;
        e.Literal = text.mid(start, i - start);
        bool ok = false;
        e.Literal.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("a quoted text or a number expected"));
    }
    skipSpace();
    while (open > 0 && i < n && text[i] == QLatin1Char(')')) {
        --open;
        ++i;
        skipSpace();
    }
    // The whole text must be used up with every parenthesis closed; anything after the value, such
    // as "and X = 1", fails.
    if (open != 0 || i != n)
        return fail(QStringLiteral("unbalanced parentheses or trailing text"));
    return e;
}

bool isTextType(FieldType t) {
    return t == FieldType::String || t == FieldType::Memo;
}

// Look-up values for text fields are compared as given, so a key longer than the field's size
// simply finds nothing.
Value keyFromVariant(const FieldDef& def, const QVariant& v) {
    // A null variant becomes a null key; any other value is taken as its string form.
    if (isTextType(def.DataType))
        return v.isNull() ? Value{} : Value(v.toString());
    // Non-text values go through `fromVariant`, which can throw `DataSetError` on a value the
    // field cannot hold.
    return fromVariant(def, v);
}

// Text passes unchanged for text fields; other types are parsed by `fromText`, which can throw on
// text they do not accept.
Value keyFromText(const FieldDef& def, const QString& text) {
    return isTextType(def.DataType) ? Value(text) : fromText(def, text);
}

// Splits a semicolon-separated list and trims each name, so "MatNo; Part" gives MatNo and Part. An
// empty entry throws, which covers "", "A;;B" and a trailing semicolon.
QStringList splitFieldList(const QString& text) {
    QStringList names;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString name = part.trimmed();
        if (name.isEmpty())
            throw DataSetError(QStringLiteral("Empty field name in the list '%1'").arg(text));
        names << name;
    }
    return names;
}

} // namespace

// ---------------------------------------------------------------------------------------------

struct ClientDataSet::Impl {
    // Back-reference used to emit the public signals and to call `Post`, `Cancel` and field
    // look-ups.
    ClientDataSet& Q;
    PacketKind Kind;
    FieldDefList Defs;
    std::vector<std::unique_ptr<Field>> FieldObjects; // every one ever handed out
    QHash<QString, Field*> AllFieldObjects;           // lower-case name
    // The field objects of the present structure, by position.
    std::vector<Field*> CurrentFields;
    QHash<QString, Field*> FieldsByName; // lower-case name
    // Checked first by `FindField`, before falling back to trimming and lower-casing the name.
    QHash<QString, Field*> FieldsByExactName;

    bool IsActive = false;
    DataSetState StateValue = DataSetState::Inactive;
    bool ModifiedFlag = false;

    // Never reset, not even when the rows are cleared, so a bookmark from earlier contents never
    // matches a later record.
    Bookmark NextId = 1;
    OrderIndex Natural; // physical order; owns the records
    // Named indexes from `AddIndex` or from a loaded packet.
    std::vector<std::unique_ptr<OrderIndex>> Defined;
    // Built from `IndexFieldNames`; when present, `order()` prefers it over any named index.
    std::unique_ptr<OrderIndex> ByFieldNames;
    QString IndexFieldNamesText;
    QString IndexNameText;

    // The record under the cursor, or null when no record is visible.
    Record* Current = nullptr;
    bool EofFlag = true;
    bool BofFlag = true;
    // The values being edited or inserted; empty in browse state.
    std::vector<Value> Buffer;
    // The record being edited, or null while inserting.
    Record* Editing = nullptr;

    QString FilterText;
    // Kept while filtering is off; the filter applies only when both this and `FilteredFlag` are
    // set.
    std::optional<FilterExpr> FilterParsed;
    bool FilteredFlag = false;
    // Resolved form of the active filter: field and literal of that field's type.
    bool FilterResolved = false;
    int FilterField = -1;
    Value FilterValue;

    QPointer<ClientDataSet> Master;
    QString MasterFieldsText;
    std::vector<QMetaObject::Connection> MasterConnections;
    // The master key that `syncMaster` last moved the cursor for; a different key sends the detail
    // back to its first record.
    std::optional<std::vector<Value>> SeenMasterKey;

    // Nesting depth of `DisableControls`; while above zero, `dataReset` and the per-record signals
    // are not emitted.
    int DisabledCount = 0;

    std::vector<std::unique_ptr<Aggregate>> AggregateObjects;
    bool AggregatesOn = false;

    // Count and sums over the visible rows; rebuilt only when what is visible changes.
    struct Stats {
        bool Valid = false;
        // The master key the count and sums were computed for, or nullopt when the master showed
        // no record.
        std::optional<std::vector<Value>> MasterKey;
        int Count = 0;
        std::vector<int> Fields; // per aggregate, -1 when unresolved
        std::vector<ExactSum> Sums;
    } Cache;

    Impl(ClientDataSet& q, PacketKind kind)
        : Q(q)
        , Kind(kind)
        , Defs(q) {}
    // The records are owned by `Natural`, so they are deleted with it.
    ~Impl() { deleteRecords(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Deletes only through `Natural`, so every other index must be emptied first, as `clearRows`
    // does, or it would keep freed pointers.
    void deleteRecords() {
        for (Record* r : Natural.Set)
            delete r;
        Natural.Set.clear();
    }

    // Finds a record by id in O(log n) through the `IdProbe` overloads, which work because
    // `Natural` is ordered by id.
    Record* findRecord(Bookmark id) const {
        const auto it = Natural.Set.find(IdProbe{id});
        return it == Natural.Set.end() ? nullptr : *it;
    }

    // --- structure ---------------------------------------------------------------------------

    const FieldDef& def(int i) const { return Defs.Defs[size_t(i)]; }
    int fieldCount() const { return int(Defs.Defs.size()); }

    // Field objects are reused by lower-case name across restructurings, so a pointer a caller
    // holds stays valid. A name that leaves the structure keeps `Position` -1 and throws when
    // used. Positions change here, so the resolved filter and the statistics are dropped too.
    void rebindFields() {
        for (auto& f : FieldObjects)
            f->Position = -1;
        CurrentFields.clear();
        FieldsByName.clear();
        FieldsByExactName.clear();
        for (int i = 0; i < fieldCount(); ++i) {
            const QString key = def(i).Name.toLower();
            Field* f = AllFieldObjects.value(key, nullptr);
            if (!f) {
                FieldObjects.push_back(std::unique_ptr<Field>(new Field(Q, def(i).Name)));
                f = FieldObjects.back().get();
                AllFieldObjects.insert(key, f);
            }
            f->Name = def(i).Name;
            f->Position = i;
            CurrentFields.push_back(f);
            FieldsByName.insert(key, f);
            FieldsByExactName.insert(def(i).Name, f);
        }
        FilterResolved = false;
        Cache.Valid = false;
    }

    // Case-insensitive and trimmed; returns -1 for an unknown name.
    int fieldIndex(const QString& name) const {
        const auto it = FieldsByName.constFind(name.trimmed().toLower());
        return it == FieldsByName.constEnd() ? -1 : (*it)->Position;
    }

    int requireField(const QString& name) const {
        const int i = fieldIndex(name);
        if (i < 0)
            throw DataSetError(QStringLiteral("Field '%1' not found").arg(name.trimmed()));
        return i;
    }

    // Throws on an unknown field name or an empty entry in the list.
    std::vector<KeyPart> keyParts(const QString& fields, bool caseInsensitive) const {
        std::vector<KeyPart> parts;
        for (const QString& name : splitFieldList(fields)) {
            const int i = requireField(name);
            parts.push_back(KeyPart{i, def(i).DataType, caseInsensitive});
        }
        return parts;
    }

    // --- checks ------------------------------------------------------------------------------

    void checkActive() const {
        if (!IsActive)
            throw DataSetError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }

    // Leaving edit or insert state posts when a field was changed and cancels otherwise. `Post`
    // can throw on a missing required value or a key violation, and the state then stays as it
    // was.
    void checkBrowse() {
        if (StateValue == DataSetState::Edit || StateValue == DataSetState::Insert) {
            if (ModifiedFlag)
                Q.Post();
            else
                Q.Cancel();
        }
    }

    // --- order -------------------------------------------------------------------------------

    OrderIndex& order() {
        if (ByFieldNames)
            return *ByFieldNames;
        if (!IndexNameText.isEmpty())
            for (auto& idx : Defined)
                if (idx->Def.Name.compare(IndexNameText, Qt::CaseInsensitive) == 0)
                    return *idx;
        return Natural;
    }
    const OrderIndex& order() const { return const_cast<Impl*>(this)->order(); }

    // `Natural` comes first, so every record-changing loop also reaches the physical order.
    std::vector<OrderIndex*> allIndexes() {
        std::vector<OrderIndex*> all{&Natural};
        for (auto& idx : Defined)
            all.push_back(idx.get());
        if (ByFieldNames)
            all.push_back(ByFieldNames.get());
        return all;
    }

    // Refills the index from the physical order. With a unique index, the first key that matches
    // one already inserted throws, leaving the set partly filled.
    void fillIndex(OrderIndex& idx) {
        idx.Set.clear();
        for (Record* rec : Natural.Set) {
            if (idx.Unique && idx.duplicate(rec->Values, nullptr))
                throw DataSetError(
                    QStringLiteral("Key violation: index '%1' is unique").arg(idx.Def.Name));
            idx.Set.insert(rec);
        }
    }

    // A primary index counts as unique.
    std::unique_ptr<OrderIndex> makeIndex(const IndexDef& d) {
        auto idx = std::make_unique<OrderIndex>();
        idx->Def = d;
        idx->Parts = keyParts(d.Fields, d.Options.testFlag(IndexOption::CaseInsensitive));
        idx->Unique = d.Options & (IndexOption::Unique | IndexOption::Primary);
        return idx;
    }

    // --- visibility --------------------------------------------------------------------------

    void resolveFilter() {
        if (FilterResolved)
            return;
        FilterField = -1;
        FilterValue = {};
        if (FilterParsed) {
            FilterField = requireField(FilterParsed->FieldName);
            FilterValue = keyFromText(def(FilterField), FilterParsed->Literal);
        }
        FilterResolved = true;
    }

    bool filterActive() const { return FilteredFlag && FilterParsed.has_value(); }

    // Pairs master fields with detail fields by position in the active index: the i-th master
    // field matches the i-th key column. Beyond the index's columns, a detail field with the
    // master field's own name is used. With an index on "MatNo;Part" and master fields
    // "MatNo;Part;Smetka", the detail uses MatNo, Part and its own Smetka.
    std::vector<int> detailFields() const {
        const QStringList masterNames = splitFieldList(MasterFieldsText);
        std::vector<int> fields;
        const OrderIndex& idx = order();
        for (int i = 0; i < masterNames.size(); ++i) {
            if (size_t(i) < idx.Parts.size())
                fields.push_back(idx.Parts[size_t(i)].Field);
            else
                fields.push_back(requireField(masterNames[i]));
        }
        return fields;
    }

    // The master's current values converted to the detail fields' types; nullopt when the
    // master shows no record (then the detail shows nothing).
    std::optional<std::vector<Value>> masterKey() const {
        // `Master` is a QPointer, so a deleted master reads as null and the detail shows nothing.
        // The master's `Impl` is read directly so its edit buffer counts as its current record.
        if (!Master || !Master->Active() || Master->d->currentValues() == nullptr)
            return std::nullopt;
        const QStringList names = splitFieldList(MasterFieldsText);
        const std::vector<int> fields = detailFields();
        std::vector<Value> key;
        for (int i = 0; i < names.size(); ++i) {
            const QVariant v = Master->FieldByName(names[i])->Value();
            try {
                key.push_back(fromVariant(def(fields[size_t(i)]), v));
            } catch (const DataSetError&) {
                return std::nullopt; // a master value the detail field cannot hold matches none
            }
        }
        return key;
    }

    // detail: the detail fields, given when a master is set.
    bool visible(const std::vector<Value>& values, const std::optional<std::vector<Value>>& mKey,
                 const std::vector<int>& detail) {
        if (filterActive()) {
            resolveFilter();
            const FieldDef& fd = def(FilterField);
            // On a non-text field a null value never passes the filter; on a text field it is left
            // to `compare`.
            if (isNull(values[size_t(FilterField)]) && fd.DataType != FieldType::String &&
                fd.DataType != FieldType::Memo)
                return false;
            if (compare(fd.DataType, values[size_t(FilterField)], FilterValue, false) != 0)
                return false;
        }
        if (Master) {
            if (!mKey)
                return false;
            for (size_t i = 0; i < detail.size(); ++i)
                if (compare(def(detail[i]).DataType, values[size_t(detail[i])], (*mKey)[i],
                            false) != 0)
                    return false;
        }
        return true;
    }

    // True when a filter or a master can hide records; otherwise every record is visible and the
    // checks are skipped.
    bool restricted() const { return filterActive() || Master; }

    // Visibility of many records against one master key.
    struct Visibility {
        Impl& D;
        std::optional<std::vector<Value>> MKey;
        std::vector<int> Detail;
        // The master key and detail fields are computed once here, not for every record tested.
        explicit Visibility(Impl& d)
            : D(d)
            , MKey(d.Master ? d.masterKey() : std::nullopt)
            , Detail(d.Master ? d.detailFields() : std::vector<int>{}) {}
        bool operator()(const Record* r) const {
            return !D.restricted() || D.visible(r->Values, MKey, Detail);
        }
    };

    // --- cursor ------------------------------------------------------------------------------

    const std::vector<Value>* currentValues() const {
        if (StateValue == DataSetState::Edit || StateValue == DataSetState::Insert)
            return &Buffer;
        return Current ? &Current->Values : nullptr;
    }

    // Walks forward from `it` itself and returns the first visible record, or null at the end.
    Record* firstVisible(RecordSet::const_iterator it, const Visibility& vis) const {
        const RecordSet& set = order().Set;
        for (; it != set.end(); ++it)
            if (vis(*it))
                return *it;
        return nullptr;
    }

    // Walks backward starting just before `it`, so `it` itself is never returned.
    Record* lastVisible(RecordSet::const_iterator it, const Visibility& vis) const {
        const RecordSet& set = order().Set;
        while (it != set.begin()) {
            --it;
            if (vis(*it))
                return *it;
        }
        return nullptr;
    }

    // The detail follows its master: a new master key puts it on its first record.
    void syncMaster() {
        if (!Master || !IsActive)
            return;
        auto key = masterKey();
        // An unchanged key leaves the cursor where it is.
        if (SeenMasterKey && key && SeenMasterKey->size() == key->size()) {
            bool same = true;
            const std::vector<int> fields = detailFields();
            for (size_t i = 0; i < fields.size() && same; ++i)
                same = compare(def(fields[i]).DataType, (*SeenMasterKey)[i], (*key)[i], false) == 0;
            if (same)
                return;
        } else if (!SeenMasterKey && !key && !Current) {
            return;
        }
        SeenMasterKey = key;
        // A pending edit is posted or cancelled before the cursor moves to the first record of the
        // new master key.
        checkBrowse();
        Visibility vis(*this);
        Current = firstVisible(order().Set.begin(), vis);
        BofFlag = true;
        EofFlag = Current == nullptr;
        notifyReset();
        emit Q.AfterScroll(&Q);
    }

    // After the current record left the visible set: the next visible one, else the previous.
    void repositionFrom(Record* gone, const Visibility& vis) {
        const RecordSet& set = order().Set;
        // `gone` must still be in the set, as it is when `Post` and `Delete` call this, so its own
        // key can place the search.
        auto it = set.upper_bound(gone);
        Record* r = firstVisible(it, vis);
        if (!r)
            r = lastVisible(set.lower_bound(gone), vis);
        Current = r;
        EofFlag = BofFlag = (r == nullptr);
    }

    // --- statistics --------------------------------------------------------------------------

    void resolveAggregates() {
        Cache.Fields.clear();
        for (auto& a : AggregateObjects) {
            const int i = fieldIndex(a->FieldName);
            const bool numeric = i >= 0 && (def(i).DataType == FieldType::Integer ||
                                            def(i).DataType == FieldType::LargeInt ||
                                            def(i).DataType == FieldType::Float);
            Cache.Fields.push_back(numeric ? i : -1);
        }
    }

    // `Count` counts every visible record, while each sum skips null values, so a sum's own
    // `Count` is the number of non-null values. Integer values are summed as doubles.
    void addToStats(const std::vector<Value>& values, int sign) {
        Cache.Count += sign;
        for (size_t a = 0; a < Cache.Fields.size(); ++a) {
            const int f = Cache.Fields[a];
            if (f < 0 || isNull(values[size_t(f)]))
                continue;
            const Value& v = values[size_t(f)];
            Cache.Sums[a].add(std::holds_alternative<double>(v) ? std::get<double>(v)
                                                                : double(std::get<qint64>(v)),
                              sign);
        }
    }

    // The cache is usable when it is valid and, with a master, was computed for the master's
    // present key; no key on both sides counts as the same.
    bool statsUsable() const {
        if (!Cache.Valid)
            return false;
        if (!Master)
            return true;
        const auto key = masterKey();
        if (key.has_value() != Cache.MasterKey.has_value())
            return false;
        if (!key)
            return true;
        const std::vector<int> fields = detailFields();
        for (size_t i = 0; i < fields.size(); ++i)
            if (compare(def(fields[i]).DataType, (*key)[i], (*Cache.MasterKey)[i], false) != 0)
                return false;
        return true;
    }

    // A full pass over the physical order rebuilds the cache whenever it is not usable, so each
    // master move costs one scan the next time totals are read.
    const Stats& stats() {
        if (statsUsable())
            return Cache;
        Cache = Stats{};
        resolveAggregates();
        Cache.Sums.assign(Cache.Fields.size(), ExactSum{});
        Visibility vis(*this);
        Cache.MasterKey = vis.MKey;
        for (Record* r : Natural.Set)
            if (vis(r))
                addToStats(r->Values, +1);
        Cache.Valid = true;
        return Cache;
    }

    // Keeps the statistics in step with one record changing from old to new values (either may
    // be absent), when they are valid for the current master key.
    void updateStats(const std::vector<Value>* before, const std::vector<Value>* after) {
        // Once the cache no longer applies, it is only marked invalid, and the next `stats()` call
        // rescans.
        if (!statsUsable()) {
            Cache.Valid = false;
            return;
        }
        const std::vector<int> detail = Master ? detailFields() : std::vector<int>{};
        // Old values leave the totals and new ones join them only where they were, or are, visible
        // under the cached master key.
        if (before && (!restricted() || visible(*before, Cache.MasterKey, detail)))
            addToStats(*before, -1);
        if (after && (!restricted() || visible(*after, Cache.MasterKey, detail)))
            addToStats(*after, +1);
    }

    // --- notifications -----------------------------------------------------------------------

    bool notifying() const { return DisabledCount == 0; }
    void notifyReset() {
        if (notifying())
            emit Q.dataReset();
    }

    // --- whole data --------------------------------------------------------------------------

    void clearRows() {
        for (OrderIndex* idx : allIndexes())
            if (idx != &Natural)
                idx->Set.clear();
        deleteRecords();
        Current = nullptr;
        Editing = nullptr;
        Buffer.clear();
        EofFlag = BofFlag = true;
        Cache.Valid = false;
    }

    // Builds every index for the present structure. IndexFieldNames and IndexName that no longer
    // fit the structure are dropped rather than failing the load.
    void rebuildIndexes(const std::vector<IndexDef>& defs) {
        // Builds into a local list first, so a key violation leaves this method before `Defined`
        // changes.
        std::vector<std::unique_ptr<OrderIndex>> built;
        for (const IndexDef& d : defs)
            built.push_back(makeIndex(d));
        for (auto& idx : built)
            fillIndex(*idx);
        Defined = std::move(built);
        ByFieldNames.reset();
        // An `IndexFieldNames` that names a missing field is cleared instead of failing.
        if (!IndexFieldNamesText.isEmpty()) {
            try {
                auto idx = std::make_unique<OrderIndex>();
                idx->Parts = keyParts(IndexFieldNamesText, false);
                fillIndex(*idx);
                ByFieldNames = std::move(idx);
            } catch (const DataSetError&) {
                IndexFieldNamesText.clear();
            }
        }
        if (!IndexNameText.isEmpty() &&
            std::none_of(Defined.begin(), Defined.end(), [&](const auto& idx) {
                return idx->Def.Name.compare(IndexNameText, Qt::CaseInsensitive) == 0;
            }))
            IndexNameText.clear();
    }

    std::vector<IndexDef> indexDefs() const {
        std::vector<IndexDef> defs;
        for (const auto& idx : Defined)
            defs.push_back(idx->Def);
        return defs;
    }

    // Replaces structure and rows, then opens.
    void replaceData(std::vector<FieldDef> fields, std::vector<IndexDef> indexes,
                     std::vector<std::vector<Value>> rows) {
        if (StateValue == DataSetState::Edit || StateValue == DataSetState::Insert)
            Q.Cancel();
        clearRows();
        Defs.Defs = std::move(fields);
        rebindFields();
        for (auto& values : rows) {
            auto rec = std::make_unique<Record>();
            rec->Id = NextId++;
            rec->Values = std::move(values);
            // Ids rise with each row, so the end hint places every insert without a search.
            Natural.Set.insert(Natural.Set.end(), rec.get());
            static_cast<void>(rec.release()); // the physical order owns it now
        }
        IsActive = true;
        StateValue = DataSetState::Browse;
        try {
            rebuildIndexes(indexes);
        } catch (...) {
            clearRows();
            Defined.clear();
            IsActive = false;
            StateValue = DataSetState::Inactive;
            throw;
        }
        // The current master key is recorded so that the next `syncMaster` does not move the
        // cursor a second time.
        SeenMasterKey.reset();
        Visibility vis(*this);
        SeenMasterKey = vis.MKey;
        Current = firstVisible(order().Set.begin(), vis);
        BofFlag = true;
        EofFlag = Current == nullptr;
        notifyReset();
        emit Q.AfterScroll(&Q);
    }

    // Rows in physical (id) order, hidden ones included, for saving.
    std::vector<const std::vector<Value>*> physicalRows() const {
        std::vector<const std::vector<Value>*> rows;
        rows.reserve(Natural.Set.size());
        for (const Record* r : Natural.Set)
            rows.push_back(&r->Values);
        return rows;
    }

    void load(QByteArrayView bytes) {
        // A `MemTable` asks the stream reader for its own packet format.
        DataSetStream::Packet p = DataSetStream::load(bytes, true, Kind == PacketKind::MemTable);
        // Validate unique indexes on a scratch copy so that a bad packet changes nothing.
        replaceDataChecked(std::move(p.Fields), std::move(p.Indexes), std::move(p.Rows));
    }

    // Checks every unique or primary index of the incoming data before the dataset is touched.
    // Pointers to the rows are sorted by key, and any two neighbours that are not strictly ordered
    // are a duplicate: keys 5, 3, 5 sort to 3, 5, 5 and fail. An index naming an unknown field
    // also throws here.
    void replaceDataChecked(std::vector<FieldDef> fields, std::vector<IndexDef> indexes,
                            std::vector<std::vector<Value>> rows) {
        for (const IndexDef& d : indexes) {
            if (!(d.Options & (IndexOption::Unique | IndexOption::Primary)))
                continue;
            std::vector<KeyPart> parts;
            for (const QString& name : splitFieldList(d.Fields)) {
                auto it = std::find_if(fields.begin(), fields.end(), [&](const FieldDef& f) {
                    return f.Name.compare(name, Qt::CaseInsensitive) == 0;
                });
                if (it == fields.end())
                    throw DataSetError(QStringLiteral("Index '%1' names the unknown field '%2'")
                                           .arg(d.Name, name));
                parts.push_back(KeyPart{int(it - fields.begin()), it->DataType,
                                        d.Options.testFlag(IndexOption::CaseInsensitive)});
            }
            std::vector<const std::vector<Value>*> sorted;
            for (const auto& r : rows)
                sorted.push_back(&r);
            auto less = [&](const std::vector<Value>* a, const std::vector<Value>* b) {
                return compareKey(parts, *a, *b, parts.size()) < 0;
            };
            std::sort(sorted.begin(), sorted.end(), less);
            for (size_t i = 1; i < sorted.size(); ++i)
                if (!less(sorted[i - 1], sorted[i]))
                    throw DataSetError(
                        QStringLiteral("Key violation: index '%1' is unique").arg(d.Name));
        }
        replaceData(std::move(fields), std::move(indexes), std::move(rows));
    }
};

// --- FieldDefList ----------------------------------------------------------------------------

void FieldDefList::Add(const QString& name, FieldType type, int size, bool required) {
    // Fields can only be defined while the dataset is closed.
    if (Owner.Active())
        throw DataSetError(QStringLiteral("Cannot change the fields of an open dataset"));
    // The size is kept only for text types, so a Float added with size 10 stores 0. The name is
    // trimmed and must be new, compared case-insensitively.
    FieldDef def{name.trimmed(), type,
                 type == FieldType::String || type == FieldType::Memo ? size : 0, required};
    DataSetStream::checkFieldDef(def);
    if (IndexOf(def.Name) >= 0)
        throw DataSetError(QStringLiteral("Field '%1' is defined twice").arg(def.Name));
    if (Count() >= DataSetStream::MaxFields)
        throw DataSetError(QStringLiteral("Too many fields"));
    Defs.push_back(def);
    Owner.d->rebindFields();
}

void FieldDefList::Clear() {
    if (Owner.Active())
        throw DataSetError(QStringLiteral("Cannot change the fields of an open dataset"));
    Defs.clear();
    // Index definitions name fields; they go with them.
    Owner.d->Defined.clear();
    Owner.d->IndexNameText.clear();
    Owner.d->rebindFields();
}

// Case-insensitive, after trimming; -1 when absent.
int FieldDefList::IndexOf(const QString& name) const {
    const QString n = name.trimmed();
    for (size_t i = 0; i < Defs.size(); ++i)
        if (Defs[i].Name.compare(n, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// --- Field -----------------------------------------------------------------------------------

namespace {
// Raised by every field member once its name has left the structure, that is, when `Position` is
// -1.
[[noreturn]] void detached(const QString& name) {
    throw DataSetError(QStringLiteral("Field '%1' is not part of the dataset").arg(name));
}
} // namespace

FieldType Field::DataType() const {
    if (Position < 0)
        detached(Name);
    return Owner.d->def(Position).DataType;
}

int Field::Size() const {
    if (Position < 0)
        detached(Name);
    return Owner.d->def(Position).Size;
}

bool Field::Required() const {
    if (Position < 0)
        detached(Name);
    return Owner.d->def(Position).Required;
}

int Field::Index() const {
    if (Position < 0)
        detached(Name);
    return Position;
}

namespace {
// What a field reads as when there is neither a current record nor an edit buffer.
const Value NullValue;
}

// Reading: the edit buffer while editing, else the current record; null without one.
#define FIELD_READ                                                                                 \
    if (Position < 0)                                                                              \
        detached(Name);                                                                            \
    auto& D = *Owner.d;                                                                            \
    D.checkActive();                                                                               \
    if (D.Master)                                                                                  \
        D.syncMaster();                                                                            \
    const std::vector<::Value>* values = D.currentValues();                                        \
    const ::Value& v = values ? (*values)[size_t(Position)] : NullValue;                           \
    const FieldDef& def = D.def(Position);

bool Field::IsNull() const {
    FIELD_READ
    Q_UNUSED(def);
    return isNull(v);
}

QVariant Field::Value() const {
    FIELD_READ
    return toVariant(def.DataType, v);
}

QString Field::AsString() const {
    FIELD_READ
    return toText(def.DataType, v);
}

// Read as 64 bits, then range-checked, so a stored 3000000000 throws instead of wrapping.
int Field::AsInteger() const {
    FIELD_READ
    const qint64 n = toLargeInt(def, v);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw DataSetError(
            QStringLiteral("Field '%1': %2 is out of the 32-bit integer range").arg(Name).arg(n));
    return int(n);
}

qint64 Field::AsLargeInt() const {
    FIELD_READ
    return toLargeInt(def, v);
}

double Field::AsFloat() const {
    FIELD_READ
    return toFloat(def, v);
}

bool Field::AsBoolean() const {
    FIELD_READ
    return toBoolean(def, v);
}

QDateTime Field::AsDateTime() const {
    FIELD_READ
    return toDateTime(def, v);
}

// Goes through `AsDateTime` and drops the time part.
QDate Field::AsDate() const {
    return AsDateTime().date();
}

#undef FIELD_READ

// Writing needs the edit or insert state; the value is converted before anything changes.
#define FIELD_WRITE(expr)                                                                          \
    if (Position < 0)                                                                              \
        detached(Name);                                                                            \
    auto& D = *Owner.d;                                                                            \
    D.checkActive();                                                                               \
    if (D.StateValue != DataSetState::Edit && D.StateValue != DataSetState::Insert)                \
        throw DataSetError(                                                                        \
            QStringLiteral("Field '%1': the dataset is not in edit or insert mode").arg(Name));    \
    const FieldDef& def = D.def(Position);                                                         \
    D.Buffer[size_t(Position)] = (expr);                                                           \
    D.ModifiedFlag = true;

void Field::SetValue(const QVariant& value) {
    FIELD_WRITE(fromVariant(def, value))
}
void Field::SetAsString(const QString& value) {
    FIELD_WRITE(fromText(def, value))
}
void Field::SetAsInteger(int value) {
    FIELD_WRITE(fromLargeInt(def, value))
}
void Field::SetAsLargeInt(qint64 value) {
    FIELD_WRITE(fromLargeInt(def, value))
}
void Field::SetAsFloat(double value) {
    FIELD_WRITE(fromFloat(def, value))
}
void Field::SetAsBoolean(bool value) {
    FIELD_WRITE(fromBoolean(def, value))
}
void Field::SetAsDateTime(const QDateTime& value) {
    FIELD_WRITE(fromDateTime(def, value))
}
void Field::SetAsDate(const QDate& value) {
    FIELD_WRITE(fromDate(def, value))
}
// Sets the value to null; whether the field may stay null is checked only at `Post`.
void Field::Clear() {
    FIELD_WRITE(::Value())
    Q_UNUSED(def);
}

#undef FIELD_WRITE

// --- Aggregate -------------------------------------------------------------------------------

QVariant Aggregate::Value() const {
    auto& D = *Owner.d;
    // With aggregates switched off or the dataset closed, the value is null rather than an error.
    if (!D.AggregatesOn || !D.IsActive)
        return {};
    const auto& s = D.stats();
    // The aggregate's position in `AggregateObjects` is also its slot in the cached fields and
    // sums.
    const auto pos = std::find_if(D.AggregateObjects.begin(), D.AggregateObjects.end(),
                                  [&](const auto& a) { return a.get() == this; }) -
                     D.AggregateObjects.begin();
    if (s.Fields[size_t(pos)] < 0)
        throw DataSetError(
            QStringLiteral("Aggregate '%1': '%2' is not a numeric field").arg(Name, FieldName));
    const ExactSum& sum = s.Sums[size_t(pos)];
    // Null when no visible record had a non-null value, rather than 0.
    if (sum.Count == 0)
        return {};
    return sum.Hi + sum.Lo;
}

// A null total reads as 0.
double Aggregate::AsFloat() const {
    return Value().toDouble();
}

// --- ClientDataSet ---------------------------------------------------------------------------

ClientDataSet::ClientDataSet(QObject* parent)
    : ClientDataSet(PacketKind::ClientDataSet, parent) {}

// The kind chooses the packet format for saving and what loading accepts.
ClientDataSet::ClientDataSet(PacketKind kind, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Impl>(*this, kind)) {}

ClientDataSet::~ClientDataSet() = default;

FieldDefList& ClientDataSet::FieldDefs() {
    return d->Defs;
}
const FieldDefList& ClientDataSet::FieldDefs() const {
    return d->Defs;
}
int ClientDataSet::FieldCount() const {
    return d->fieldCount();
}

Field* ClientDataSet::Fields(int i) const {
    if (i < 0 || i >= d->fieldCount())
        throw DataSetError(QStringLiteral("Field index %1 out of range").arg(i));
    return d->CurrentFields[size_t(i)];
}

Field* ClientDataSet::FieldByName(const QString& name) const {
    Field* f = FindField(name);
    if (!f)
        throw DataSetError(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

// Tries the exact spelling first, then the trimmed, lower-case name; null when neither is defined.
Field* ClientDataSet::FindField(const QString& name) const {
    if (Field* f = d->FieldsByExactName.value(name, nullptr))
        return f;
    return d->FieldsByName.value(name.trimmed().toLower(), nullptr);
}

// Reopens empty with the present field and index definitions, dropping any rows.
void ClientDataSet::CreateDataSet() {
    if (d->Defs.Count() == 0)
        throw DataSetError(QStringLiteral("Cannot create a dataset without field definitions"));
    if (Active())
        Close();
    d->replaceData(d->Defs.Defs, d->indexDefs(), {});
}

// There is no source to open from: it succeeds only if already open.
void ClientDataSet::Open() {
    if (d->IsActive)
        return;
    throw DataSetError(QStringLiteral("Missing data packet: load or create the dataset first"));
}

void ClientDataSet::Close() {
    if (!d->IsActive)
        return;
    if (d->StateValue != DataSetState::Browse)
        Cancel();
    // Rows go with the close; the field and index definitions stay.
    d->clearRows();
    d->IsActive = false;
    d->StateValue = DataSetState::Inactive;
    d->notifyReset();
}

bool ClientDataSet::Active() const {
    return d->IsActive;
}

void ClientDataSet::SetActive(bool active) {
    if (active)
        Open();
    else
        Close();
}

DataSetState ClientDataSet::State() const {
    return d->StateValue;
}
bool ClientDataSet::Modified() const {
    return d->ModifiedFlag;
}

// Settles any pending edit and starts a buffer of nulls. For a detail it fills in the master's key
// fields. Nothing is stored and the cursor stays put until `Post`.
void ClientDataSet::Append() {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    d->Buffer.assign(size_t(d->fieldCount()), Value{});
    // A new detail record belongs to the master's current record.
    if (d->Master)
        if (const auto key = d->masterKey()) {
            const std::vector<int> fields = d->detailFields();
            for (size_t i = 0; i < fields.size(); ++i)
                d->Buffer[size_t(fields[i])] = (*key)[i];
        }
    d->Editing = nullptr;
    d->StateValue = DataSetState::Insert;
    d->ModifiedFlag = false;
}

// Records take their place from the active order, so inserting is the same as appending.
void ClientDataSet::Insert() {
    Append();
}

// Copies the current record into the buffer; a second call while editing or inserting does
// nothing.
void ClientDataSet::Edit() {
    d->checkActive();
    if (d->StateValue == DataSetState::Edit || d->StateValue == DataSetState::Insert)
        return;
    d->syncMaster();
    if (!d->Current)
        throw DataSetError(QStringLiteral("Cannot edit: the dataset shows no record"));
    d->Buffer = d->Current->Values;
    d->Editing = d->Current;
    d->StateValue = DataSetState::Edit;
    d->ModifiedFlag = false;
}

void ClientDataSet::Post() {
    d->checkActive();
    const DataSetState state = d->StateValue;
    if (state != DataSetState::Edit && state != DataSetState::Insert)
        return;
    // Required fields and every unique index are checked before any change, so a failing post
    // leaves the data and the state as they were.
    for (int i = 0; i < d->fieldCount(); ++i)
        if (d->def(i).Required && isNull(d->Buffer[size_t(i)]))
            throw DataSetError(QStringLiteral("Field '%1' must have a value").arg(d->def(i).Name));
    Record* self = state == DataSetState::Edit ? d->Editing : nullptr;
    const std::vector<OrderIndex*> indexes = d->allIndexes();
    for (OrderIndex* idx : indexes)
        if (idx->Unique && idx->duplicate(d->Buffer, self))
            throw DataSetError(
                QStringLiteral("Key violation: index '%1' is unique").arg(idx->Def.Name));

    Record* rec = nullptr;
    if (state == DataSetState::Insert) {
        auto owned = std::make_unique<Record>();
        owned->Id = d->NextId++;
        owned->Values = std::move(d->Buffer);
        rec = owned.get();
        // The new record has the highest id, so it goes at the end of the physical order.
        d->Natural.Set.insert(d->Natural.Set.end(), rec);
        static_cast<void>(owned.release()); // the physical order owns it now
        for (OrderIndex* idx : indexes)
            if (idx != &d->Natural)
                idx->Set.insert(rec);
        d->updateStats(nullptr, &rec->Values);
    } else {
        rec = self;
        std::vector<OrderIndex*> moved;
        // A record is erased only from indexes whose key changes, and before its values change,
        // because the set finds it by its old key.
        for (OrderIndex* idx : indexes)
            if (idx->keyDiffers(rec->Values, d->Buffer)) {
                idx->Set.erase(rec);
                moved.push_back(idx);
            }
        // Statistics are updated while both the old values and the buffer are still at hand.
        d->updateStats(&rec->Values, &d->Buffer);
        rec->Values = std::move(d->Buffer);
        for (OrderIndex* idx : moved)
            idx->Set.insert(rec);
    }
    d->Buffer.clear();
    d->Editing = nullptr;
    d->StateValue = DataSetState::Browse;
    d->ModifiedFlag = false;
    d->Current = rec;
    d->EofFlag = d->BofFlag = false;
    Impl::Visibility vis(*d);
    // If the filter or master now hides the posted record, the cursor moves to the next visible
    // record, else the previous one.
    if (!vis(rec))
        d->repositionFrom(rec, vis);
    if (d->notifying()) {
        if (state == DataSetState::Insert)
            emit recordInserted(rec->Id);
        else
            emit recordChanged(rec->Id);
    }
    emit AfterPost(this);
    emit AfterScroll(this);
}

// Discards the buffer; a record being inserted never existed, and an edited one keeps its stored
// values.
void ClientDataSet::Cancel() {
    if (d->StateValue != DataSetState::Edit && d->StateValue != DataSetState::Insert)
        return;
    d->Buffer.clear();
    d->Editing = nullptr;
    d->StateValue = DataSetState::Browse;
    d->ModifiedFlag = false;
    emit AfterScroll(this);
}

void ClientDataSet::Delete() {
    d->checkActive();
    // Deleting during insert only drops the unposted record.
    if (d->StateValue == DataSetState::Insert) {
        Cancel();
        return;
    }
    if (d->StateValue == DataSetState::Edit)
        Cancel();
    d->syncMaster();
    Record* rec = d->Current;
    if (!rec)
        throw DataSetError(QStringLiteral("Cannot delete: the dataset shows no record"));
    Impl::Visibility vis(*d);
    // The cursor moves off the record while it is still in every index, to the next visible record
    // or else the previous one.
    d->repositionFrom(rec, vis);
    if (d->Current == rec)
        d->Current = nullptr;
    // The totals lose the record before it leaves the sets and is freed.
    d->updateStats(&rec->Values, nullptr);
    for (OrderIndex* idx : d->allIndexes())
        idx->Set.erase(rec);
    const Bookmark id = rec->Id;
    delete rec;
    d->EofFlag = d->BofFlag = d->Current == nullptr;
    if (d->notifying())
        emit recordRemoved(id);
    emit AfterDelete(this);
    emit AfterScroll(this);
}

// Keeps the structure, indexes, filter and master link; only the rows go.
void ClientDataSet::EmptyDataSet() {
    d->checkActive();
    if (d->StateValue != DataSetState::Browse)
        Cancel();
    d->clearRows();
    d->notifyReset();
    emit AfterScroll(this);
}

void ClientDataSet::First() {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    Impl::Visibility vis(*d);
    // `Bof` is set even when a record is found, as it is after `First`.
    d->Current = d->firstVisible(d->order().Set.begin(), vis);
    d->BofFlag = true;
    d->EofFlag = d->Current == nullptr;
    emit AfterScroll(this);
}

void ClientDataSet::Last() {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    Impl::Visibility vis(*d);
    d->Current = d->lastVisible(d->order().Set.end(), vis);
    d->EofFlag = true;
    d->BofFlag = d->Current == nullptr;
    emit AfterScroll(this);
}

void ClientDataSet::Next() {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    if (!d->Current) {
        d->EofFlag = true;
        return;
    }
    Impl::Visibility vis(*d);
    // On the last visible record, `Next` sets `Eof` and neither moves nor emits `AfterScroll`.
    Record* r = d->firstVisible(d->order().Set.upper_bound(d->Current), vis);
    if (r) {
        d->Current = r;
        d->BofFlag = d->EofFlag = false;
        emit AfterScroll(this);
    } else {
        d->EofFlag = true;
    }
}

void ClientDataSet::Prior() {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    if (!d->Current) {
        d->BofFlag = true;
        return;
    }
    Impl::Visibility vis(*d);
    // Starts just before the current record; on the first visible one only `Bof` is set.
    Record* r = d->lastVisible(d->order().Set.lower_bound(d->Current), vis);
    if (r) {
        d->Current = r;
        d->BofFlag = d->EofFlag = false;
        emit AfterScroll(this);
    } else {
        d->BofFlag = true;
    }
}

bool ClientDataSet::Eof() const {
    if (!d->IsActive)
        return true;
    // Follows the master first, so the answer matches the master's present record.
    d->syncMaster();
    return d->EofFlag;
}

bool ClientDataSet::Bof() const {
    if (!d->IsActive)
        return true;
    d->syncMaster();
    return d->BofFlag;
}

bool ClientDataSet::IsEmpty() const {
    return RecordCount() == 0;
}

int ClientDataSet::RecordCount() const {
    if (!d->IsActive)
        return 0;
    // Without a filter or master this is the number of stored records; otherwise the count comes
    // from the statistics, which may need a full scan.
    if (!d->restricted())
        return int(d->Natural.Set.size());
    return d->stats().Count;
}

Bookmark ClientDataSet::GetBookmark() const {
    if (!d->IsActive)
        return 0;
    d->syncMaster();
    // Ids start at 1, so 0 stands for no record.
    return d->Current ? d->Current->Id : 0;
}

bool ClientDataSet::BookmarkValid(Bookmark bookmark) const {
    return d->IsActive && d->findRecord(bookmark) != nullptr;
}

void ClientDataSet::GotoBookmark(Bookmark bookmark) {
    d->checkActive();
    d->checkBrowse();
    Record* rec = d->findRecord(bookmark);
    if (!rec)
        throw DataSetError(QStringLiteral("Record not found: the bookmark is no longer valid"));
    d->syncMaster();
    // A record that still exists but is hidden by the filter or master is refused.
    if (!Impl::Visibility(*d)(rec))
        throw DataSetError(QStringLiteral("Record not found: the filter hides it"));
    d->Current = rec;
    d->BofFlag = d->EofFlag = false;
    emit AfterScroll(this);
}

QString ClientDataSet::IndexFieldNames() const {
    return d->IndexFieldNamesText;
}

void ClientDataSet::SetIndexFieldNames(const QString& fields) {
    const QString text = fields.trimmed();
    // Returns early when nothing would change: same text, and either closed, empty, or its index
    // already built.
    if (text == d->IndexFieldNamesText && (!d->IsActive || text.isEmpty() || d->ByFieldNames))
        return;
    if (d->IsActive)
        d->checkBrowse();
    std::unique_ptr<OrderIndex> idx;
    if (!text.isEmpty() && d->fieldCount() > 0) {
        idx = std::make_unique<OrderIndex>();
        idx->Parts = d->keyParts(text, false);
        d->fillIndex(*idx);
    }
    // While closed, only the text is kept; `rebuildIndexes` builds it on the next open or load.
    d->ByFieldNames = d->IsActive ? std::move(idx) : nullptr;
    d->IndexFieldNamesText = text;
    // Choosing field names drops the chosen named index, and the reverse also holds.
    d->IndexNameText.clear();
    d->notifyReset();
}

QString ClientDataSet::IndexName() const {
    return d->IndexNameText;
}

void ClientDataSet::SetIndexName(const QString& name) {
    const QString n = name.trimmed();
    // An unknown name throws before anything changes; an empty name returns to the physical order
    // or to `IndexFieldNames`.
    if (!n.isEmpty() && std::none_of(d->Defined.begin(), d->Defined.end(), [&](const auto& idx) {
            return idx->Def.Name.compare(n, Qt::CaseInsensitive) == 0;
        }))
        throw DataSetError(QStringLiteral("Index '%1' not found").arg(n));
    if (d->IsActive)
        d->checkBrowse();
    d->IndexNameText = n;
    d->IndexFieldNamesText.clear();
    d->ByFieldNames.reset();
    d->notifyReset();
}

QList<IndexDef> ClientDataSet::IndexDefs() const {
    QList<IndexDef> list;
    for (const auto& idx : d->Defined)
        list << idx->Def;
    return list;
}

void ClientDataSet::AddIndex(const QString& name, const QString& fields, IndexOptions options) {
    const QString n = name.trimmed();
    if (n.isEmpty())
        throw DataSetError(QStringLiteral("An index needs a name"));
    if (std::any_of(d->Defined.begin(), d->Defined.end(), [&](const auto& idx) {
            return idx->Def.Name.compare(n, Qt::CaseInsensitive) == 0;
        }))
        throw DataSetError(QStringLiteral("Index '%1' already exists").arg(n));
    if (int(d->Defined.size()) >= DataSetStream::MaxIndexes)
        throw DataSetError(QStringLiteral("Too many indexes"));
    if (d->IsActive)
        d->checkBrowse();
    auto idx = d->makeIndex(IndexDef{n, fields.trimmed(), options});
    // On an open dataset the index is filled now, and a duplicate key throws before it is added; a
    // closed dataset fills it on the next open.
    if (d->IsActive)
        d->fillIndex(*idx);
    d->Defined.push_back(std::move(idx));
}

void ClientDataSet::DeleteIndex(const QString& name) {
    const auto it = std::find_if(d->Defined.begin(), d->Defined.end(), [&](const auto& idx) {
        return idx->Def.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (it == d->Defined.end())
        throw DataSetError(QStringLiteral("Index '%1' not found").arg(name));
    // Dropping the active named index sends the cursor's order back to the physical one.
    const bool active = d->IndexNameText.compare((*it)->Def.Name, Qt::CaseInsensitive) == 0;
    d->Defined.erase(it);
    if (active) {
        d->IndexNameText.clear();
        d->notifyReset();
    }
}

bool ClientDataSet::FindKey(const QVariantList& keyValues) {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    const OrderIndex& idx = d->order();
    if (idx.Parts.empty())
        throw DataSetError(QStringLiteral("FindKey needs an active index"));
    // Fewer values than index columns search by prefix; more values than columns, or none, throws.
    if (keyValues.isEmpty() || size_t(keyValues.size()) > idx.Parts.size())
        throw DataSetError(QStringLiteral("FindKey got %1 values for an index of %2 fields")
                               .arg(keyValues.size())
                               .arg(idx.Parts.size()));
    std::vector<Value> probe;
    for (int i = 0; i < keyValues.size(); ++i)
        probe.push_back(keyFromVariant(d->def(idx.Parts[size_t(i)].Field), keyValues[i]));
    Impl::Visibility vis(*d);
    // Goes through records with an equal key prefix in key order and stops at the first visible
    // one. On a miss the cursor does not move.
    for (auto it = idx.Set.lower_bound(KeyProbe{&probe}); it != idx.Set.end(); ++it) {
        if (compareProbe(idx.Parts, (*it)->Values, probe) != 0)
            break;
        if (vis(*it)) {
            d->Current = *it;
            d->BofFlag = d->EofFlag = false;
            emit AfterScroll(this);
            return true;
        }
    }
    return false;
}

bool ClientDataSet::Locate(const QString& keyFields, const QVariantList& keyValues,
                           LocateOptions options) {
    d->checkActive();
    d->checkBrowse();
    d->syncMaster();
    const QStringList names = splitFieldList(keyFields);
    if (names.size() != keyValues.size())
        throw DataSetError(QStringLiteral("Locate got %1 values for %2 fields")
                               .arg(keyValues.size())
                               .arg(names.size()));
    std::vector<int> fields;
    std::vector<Value> wanted;
    for (int i = 0; i < names.size(); ++i) {
        const int f = d->requireField(names[i]);
        fields.push_back(f);
        wanted.push_back(keyFromVariant(d->def(f), keyValues[i]));
    }
    const auto cs =
        options.testFlag(LocateOption::CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // With `PartialKey`, a text field matches when it starts with the wanted text: "00" finds
    // "0012". Null counts as empty text, so an empty wanted value matches any record. The case
    // option applies to both kinds of match.
    auto matches = [&](const Record* r) {
        for (size_t i = 0; i < fields.size(); ++i) {
            const FieldDef& def = d->def(fields[i]);
            const Value& v = r->Values[size_t(fields[i])];
            if (isTextType(def.DataType) && options.testFlag(LocateOption::PartialKey)) {
                const QString have = isNull(v) ? QString() : std::get<QString>(v);
                const QString want = isNull(wanted[i]) ? QString() : std::get<QString>(wanted[i]);
                if (!have.startsWith(want, cs))
                    return false;
            } else if (compare(def.DataType, v, wanted[i], cs == Qt::CaseInsensitive) != 0) {
                return false;
            }
        }
        return true;
    };
    Impl::Visibility vis(*d);
    // A linear scan in the active order, so the first match is the first in that order, not in
    // physical order.
    for (Record* r : d->order().Set)
        if (vis(r) && matches(r)) {
            d->Current = r;
            d->BofFlag = d->EofFlag = false;
            emit AfterScroll(this);
            return true;
        }
    return false;
}

Aggregate* ClientDataSet::AddAggregate(const QString& name, const QString& expression) {
    // Only a single `SUM(name)` is accepted, with any spacing and letter case.
    static const QRegularExpression sum(
        QStringLiteral("^\\s*SUM\\s*\\(\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = sum.match(expression);
    if (!m.hasMatch())
        throw DataSetError(QStringLiteral("Unsupported aggregate expression '%1': only SUM(field)")
                               .arg(expression));
    if (name.trimmed().isEmpty() ||
        d->AggregateObjects.end() !=
            std::find_if(d->AggregateObjects.begin(), d->AggregateObjects.end(),
                         [&](const auto& a) {
                             return a->Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
                         }))
        throw DataSetError(QStringLiteral("Aggregate name '%1' is empty or taken").arg(name));
    const QString field = m.captured(1);
    // The field is checked only when a structure exists; otherwise it is resolved later, and a bad
    // field then throws from `Aggregate::Value`.
    if (d->fieldCount() > 0) {
        const int f = d->requireField(field);
        const FieldType t = d->def(f).DataType;
        if (t != FieldType::Integer && t != FieldType::LargeInt && t != FieldType::Float)
            throw DataSetError(QStringLiteral("SUM needs a numeric field, '%1' is %2")
                                   .arg(field, FieldTypeName(t)));
    }
    d->AggregateObjects.push_back(
        std::unique_ptr<Aggregate>(new Aggregate(*this, name.trimmed(), expression, field)));
    d->Cache.Valid = false;
    return d->AggregateObjects.back().get();
}

int ClientDataSet::AggregateCount() const {
    return int(d->AggregateObjects.size());
}

Aggregate* ClientDataSet::Aggregates(int i) const {
    if (i < 0 || i >= AggregateCount())
        throw DataSetError(QStringLiteral("Aggregate index %1 out of range").arg(i));
    return d->AggregateObjects[size_t(i)].get();
}

Aggregate* ClientDataSet::AggregateByName(const QString& name) const {
    for (const auto& a : d->AggregateObjects)
        if (a->Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return a.get();
    throw DataSetError(QStringLiteral("Aggregate '%1' not found").arg(name));
}

bool ClientDataSet::AggregatesActive() const {
    return d->AggregatesOn;
}
void ClientDataSet::SetAggregatesActive(bool active) {
    // Only switches reading on or off; totals are computed lazily when first read.
    d->AggregatesOn = active;
}

QString ClientDataSet::Filter() const {
    return d->FilterText;
}

void ClientDataSet::SetFilter(const QString& filter) {
    std::optional<FilterExpr> parsed;
    // A parse error throws before anything changes; an empty or blank text removes the filter.
    if (!filter.trimmed().isEmpty())
        parsed = parseFilter(filter);
    // Resolve now when possible so that an unknown field or a bad literal fails here.
    if (parsed && d->fieldCount() > 0) {
        const int f = d->requireField(parsed->FieldName);
        keyFromText(d->def(f), parsed->Literal);
    }
    if (d->IsActive)
        d->checkBrowse();
    d->FilterText = filter;
    d->FilterParsed = parsed;
    d->FilterResolved = false;
    d->Cache.Valid = false;
    // On an open dataset with filtering on, views reset and the cursor goes to the first record
    // that passes.
    if (d->IsActive && d->FilteredFlag) {
        d->notifyReset();
        First();
    }
}

bool ClientDataSet::Filtered() const {
    return d->FilteredFlag;
}

void ClientDataSet::SetFiltered(bool filtered) {
    if (filtered == d->FilteredFlag)
        return;
    if (d->IsActive)
        d->checkBrowse();
    d->FilteredFlag = filtered;
    d->Cache.Valid = false;
    // Switching filtering changes nothing visible unless a filter text is set.
    if (d->IsActive && d->FilterParsed) {
        d->notifyReset();
        First();
    }
}

void ClientDataSet::SetMasterSource(ClientDataSet* master, const QString& masterFields) {
    if (master == this)
        throw DataSetError(QStringLiteral("A dataset cannot be its own master"));
    // Walks up the master chain so that no dataset can end up as its own master through others.
    for (ClientDataSet* m = master; m; m = m->MasterSource())
        if (m == this)
            throw DataSetError(QStringLiteral("Master-detail links must not form a cycle"));
    // Only the form of the field list is checked here; the names are resolved when the master key
    // is first needed.
    if (master)
        splitFieldList(masterFields);
    for (auto& c : d->MasterConnections)
        disconnect(c);
    d->MasterConnections.clear();
    d->Master = master;
    d->MasterFieldsText = master ? masterFields : QString();
    d->SeenMasterKey.reset();
    d->Cache.Valid = false;
    if (master) {
        // A master scroll, post or reset makes the detail re-check its key and, if it changed, go
        // to its first matching record.
        auto follow = [this] { d->syncMaster(); };
        d->MasterConnections = {
            connect(master, &ClientDataSet::AfterScroll, this, follow),
            connect(master, &ClientDataSet::AfterPost, this, follow),
            connect(master, &ClientDataSet::dataReset, this, follow),
        };
    }
    if (d->IsActive) {
        d->notifyReset();
        First();
    }
}

ClientDataSet* ClientDataSet::MasterSource() const {
    return d->Master;
}
QString ClientDataSet::MasterFields() const {
    return d->MasterFieldsText;
}

void ClientDataSet::DisableControls() {
    ++d->DisabledCount;
}

void ClientDataSet::EnableControls() {
    // Extra calls past zero are ignored; the last one emits a full reset and a scroll so views
    // catch up.
    if (d->DisabledCount == 0)
        return;
    if (--d->DisabledCount == 0) {
        emit dataReset();
        emit AfterScroll(this);
    }
}

bool ClientDataSet::ControlsDisabled() const {
    return d->DisabledCount > 0;
}

void ClientDataSet::CopyDataFrom(const ClientDataSet& source) {
    if (&source == this)
        return;
    if (!source.Active())
        throw DataSetError(QStringLiteral("Cannot copy the data of a closed dataset"));
    std::vector<std::vector<Value>> rows;
    rows.reserve(source.d->Natural.Set.size());
    for (const Record* r : source.d->Natural.Set)
        rows.push_back(r->Values);
    // Copies rows, field definitions and index definitions through the checked path. This
    // dataset's own filter, master link and sort choice stay and are applied to the new data.
    d->replaceDataChecked(source.d->Defs.Defs, source.d->indexDefs(), std::move(rows));
}

QByteArray ClientDataSet::SaveToBytes() const {
    d->checkActive();
    // Saves every record in physical order, hidden ones included, regardless of the active index
    // or filter.
    return DataSetStream::save(d->Kind == PacketKind::MemTable ? DataSetStream::Kind::MemTable
                                                               : DataSetStream::Kind::ClientDataSet,
                               d->Defs.Defs, d->indexDefs(), d->physicalRows());
}

void ClientDataSet::SaveToStream(QIODevice& device) const {
    const QByteArray bytes = SaveToBytes();
    if (device.write(bytes) != bytes.size())
        throw DataSetError(
            QStringLiteral("Cannot write the dataset stream: %1").arg(device.errorString()));
}

void ClientDataSet::LoadFromBytes(const QByteArray& bytes) {
    d->load(bytes);
}

void ClientDataSet::LoadFromStream(QIODevice& device) {
    if (!device.isReadable())
        throw DataSetError(QStringLiteral("Cannot read the dataset stream: it is not open"));
    // A memory stream is parsed in place, without a copy.
    if (auto* buffer = qobject_cast<QBuffer*>(&device)) {
        const QByteArray& data = buffer->data();
        const qint64 pos = buffer->pos();
        d->load(QByteArrayView(data).sliced(pos));
        buffer->seek(data.size());
        return;
    }
    d->load(device.readAll());
}

QList<Bookmark> ClientDataSet::VisibleBookmarks() const {
    QList<Bookmark> list;
    if (!d->IsActive)
        return list;
    d->syncMaster();
    Impl::Visibility vis(*d);
    // Bookmarks of the visible records in the active order, after following the master.
    for (const Record* r : d->order().Set)
        if (vis(r))
            list << r->Id;
    return list;
}

QVariant ClientDataSet::ValueAt(Bookmark bookmark, int field) const {
    // Reads by bookmark, ignoring the filter and master; an unknown bookmark or field position
    // gives null.
    const Record* rec = d->findRecord(bookmark);
    if (!rec || field < 0 || field >= d->fieldCount())
        return {};
    return toVariant(d->def(field).DataType, rec->Values[size_t(field)]);
}

QString ClientDataSet::TextAt(Bookmark bookmark, int field) const {
    const Record* rec = d->findRecord(bookmark);
    if (!rec || field < 0 || field >= d->fieldCount())
        return {};
    return toText(d->def(field).DataType, rec->Values[size_t(field)]);
}

// A `ClientDataSet` that loads and saves the `MemTable` packet kind.
MemTable::MemTable(QObject* parent)
    : ClientDataSet(PacketKind::MemTable, parent) {}
