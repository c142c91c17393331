/*
 * Exposes a ClientDataSet as a flat Qt table model. Rows caches the dataset's visible bookmarks in
 * order, and each column maps a chosen field name to the dataset's field index on every data()
 * call. The constructor takes the first snapshot and wires the dataset's signals. dataReset
 * rebuilds Rows wholesale, while recordInserted, recordChanged and recordRemoved compare Rows with
 * a fresh snapshot and emit the matching insert, remove, move or dataChanged notification, so
 * views keep their selection. AfterScroll becomes CurrentRowChanged unless the dataset has its
 * controls disabled.
 */
#include "dataset/DataSetModel.h"

#include <QLocale>

DataSetModel::DataSetModel(ClientDataSet* dataSet, const QStringList& fieldNames, QObject* parent)
    : QAbstractTableModel(parent)
    , Set(dataSet)
    , FieldNames(fieldNames)
    , Titles(fieldNames) {
    // Rejected at once, since the connections below need a live sender.
    if (!dataSet)
        throw DataSetError(QStringLiteral("A dataset model needs a dataset"));
    // FieldByName is called only for its check. With a structure present it raises DataSetError
    // for an unknown name, which aborts construction. A dataset without fields yet is accepted;
    // unknown columns then show nothing, because FieldIndex returns -1 for them.
    if (dataSet->FieldCount() > 0)
        for (const QString& name : fieldNames)
            dataSet->FieldByName(name);
    connect(dataSet, &ClientDataSet::dataReset, this, &DataSetModel::Reset);
    // Clearing Rows inside a reset stops views from asking for bookmarks of a dataset that is
    // going away.
    connect(dataSet, &QObject::destroyed, this, [this] {
        beginResetModel();
        Rows.clear();
        endResetModel();
    });
    connect(dataSet, &ClientDataSet::recordInserted, this, &DataSetModel::OnInserted);
    connect(dataSet, &ClientDataSet::recordChanged, this, &DataSetModel::OnChanged);
    connect(dataSet, &ClientDataSet::recordRemoved, this, &DataSetModel::OnRemoved);
    // Only scrolls with controls enabled are reported, so navigation with controls disabled does
    // not drive views row by row. The row is -1 when the current record is not shown.
    connect(dataSet, &ClientDataSet::AfterScroll, this, [this] {
        if (Set && !Set->ControlsDisabled())
            emit CurrentRowChanged(CurrentRow());
    });
    // The first snapshot; from here on Rows is kept equal to VisibleBookmarks by the handlers
    // below.
    Rows = dataSet->VisibleBookmarks();
}

// Out-of-range columns are ignored rather than growing Titles.
void DataSetModel::SetColumnTitle(int column, const QString& title) {
    if (column < 0 || column >= Titles.size())
        return;
    Titles[column] = title;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

// Every cell is reported changed, since any Float column may render differently. Nothing is
// emitted with no rows or no columns, because index(-1, …) would be invalid.
void DataSetModel::SetFloatDecimals(int decimals) {
    FloatDecimals = decimals;
    if (!Rows.isEmpty() && columnCount() > 0)
        emit dataChanged(index(0, 0), index(int(Rows.size()) - 1, columnCount() - 1));
}

Bookmark DataSetModel::BookmarkAt(int row) const {
    return row >= 0 && row < Rows.size() ? Rows[row] : 0;
}

// Bookmark 0 stands for "none" and maps to -1 without searching, matching BookmarkAt's result for
// an out-of-range row.
int DataSetModel::RowOf(Bookmark bookmark) const {
    return bookmark == 0 ? -1 : int(Rows.indexOf(bookmark));
}

// Follows the dataset's cursor through its bookmark, using a linear search over Rows.
int DataSetModel::CurrentRow() const {
    return Set ? RowOf(Set->GetBookmark()) : -1;
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Rows.size());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(FieldNames.size());
}

// Looked up by name on each call rather than cached, so columns follow a restructured dataset. The
// result is -1 when the field is absent.
int DataSetModel::FieldIndex(int column) const {
    if (!Set || column < 0 || column >= FieldNames.size())
        return -1;
    const Field* f = Set->FindField(FieldNames[column]);
    return f ? f->Index() : -1;
}

// EditRole returns the raw typed value. DisplayRole returns text: with FloatDecimals 2, a Float
// 3.14159 shows as "3.14" and a null Float as an empty string.
QVariant DataSetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Rows.size())
        return {};
    const int field = FieldIndex(index.column());
    if (field < 0)
        return {};
    const Bookmark b = Rows[index.row()];
    if (role == Qt::EditRole)
        return Set->ValueAt(b, field);
    if (role != Qt::DisplayRole)
        return {};
    if (FloatDecimals >= 0 && Set->Fields(field)->DataType() == FieldType::Float) {
        const QVariant v = Set->ValueAt(b, field);
        return v.isNull() ? QString() : QString::number(v.toDouble(), 'f', FloatDecimals);
    }
    return Set->TextAt(b, field);
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    // Vertical headers are 1-based, so section 0 shows 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    return section >= 0 && section < Titles.size() ? QVariant(Titles[section]) : QVariant();
}

void DataSetModel::Reset() {
    beginResetModel();
    Rows = Set ? Set->VisibleBookmarks() : QList<Bookmark>();
    endResetModel();
}

// Each change touches one record, so the new list differs from Rows only in that record.
void DataSetModel::OnInserted(Bookmark bookmark) {
    // The fresh snapshot gives the row where the dataset actually placed the record. A record the
    // current view hides (row -1) produces no notification.
    const QList<Bookmark> now = Set->VisibleBookmarks();
    const int row = int(now.indexOf(bookmark));
    if (row < 0)
        return;
    beginInsertRows(QModelIndex(), row, row);
    Rows = now;
    endInsertRows();
}

// There are four cases, by where the record was and where it is now. Newly visible gives an
// insert, newly hidden gives a remove, a changed position gives a move followed by dataChanged,
// and the same row gives only dataChanged.
void DataSetModel::OnChanged(Bookmark bookmark) {
    const QList<Bookmark> now = Set->VisibleBookmarks();
    const int from = int(Rows.indexOf(bookmark));
    const int to = int(now.indexOf(bookmark));
    if (from < 0 && to < 0)
        return;
    if (from < 0) {
        beginInsertRows(QModelIndex(), to, to);
        Rows = now;
        endInsertRows();
        return;
    }
    if (to < 0) {
        beginRemoveRows(QModelIndex(), from, from);
        Rows = now;
        endRemoveRows();
        return;
    }
    if (from != to) {
        // Qt's destination is the old-list row before which the moved row lands, so a move down
        // needs to+1. Moving b in [a,b,c,d] from row 1 to row 3 passes 4, giving [a,c,d,b].
        beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
        Rows = now;
        endMoveRows();
    }
    // Refreshes the record's cells at their final row.
    if (columnCount() > 0)
        emit dataChanged(index(to, 0), index(to, columnCount() - 1));
}

void DataSetModel::OnRemoved(Bookmark bookmark) {
    // Looked up in the old Rows, since the dataset no longer lists the record. removeAt keeps Rows
    // equal to the dataset's list without asking for it.
    const int row = int(Rows.indexOf(bookmark));
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    Rows.removeAt(row);
    endRemoveRows();
}
