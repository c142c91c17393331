#pragma once

#include "dataset/ClientDataSet.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>

// A table model over a dataset: one row per visible record in the dataset's current order, one
// column per chosen field. It follows posts, deletes and resets of the dataset.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Unknown field names raise DataSetError when the dataset has a structure.
    DataSetModel(ClientDataSet* dataSet, const QStringList& fieldNames, QObject* parent = nullptr);

    void SetColumnTitle(int column, const QString& title);
    // Decimals for Float fields in the display role; -1 (default) gives the field's own text.
    void SetFloatDecimals(int decimals);

    ClientDataSet* DataSet() const { return Set; }
    Bookmark BookmarkAt(int row) const; // 0 when out of range
    int RowOf(Bookmark bookmark) const; // -1 when not shown
    int CurrentRow() const;             // row of the dataset's current record, or -1

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

signals:
    void CurrentRowChanged(int row);

private:
    void Reset();
    void OnInserted(Bookmark bookmark);
    void OnChanged(Bookmark bookmark);
    void OnRemoved(Bookmark bookmark);
    int FieldIndex(int column) const;

    QPointer<ClientDataSet> Set;
    QStringList FieldNames;
    QStringList Titles;
    int FloatDecimals = -1;
    QList<Bookmark> Rows;
};
