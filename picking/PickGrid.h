#pragma once

#include <QBrush>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QTableView>
#include <QTimer>

#include "dataset/ClientDataSet.h"

#include <functional>

class DataSetModel;

// Grid row ARow (0 is the header) and column ACol are being painted; the handler may change the
// background brush.
using CellColorHandler = std::function<void(int ARow, int ACol, QBrush& ABrush)>;

// What the pick list grid shows of its data source: floats as "%.2f" with the locale's decimal
// separator, the fonts and alignments of the columns, the background from the colour event.
class PickGridCells : public QIdentityProxyModel {
    Q_OBJECT

public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    CellColorHandler OnGetCellColor;
    // A row that lights up in its own colour for a moment; the colour event does not run for it.
    Bookmark FlashRow = 0;
    QColor FlashColor;
    // Titles are fitted to the widths this header gives the columns.
    QPointer<const QHeaderView> Header;
};

// The pick list grid DbGrd: five fixed columns, rows 25 high, whole-row selection, read-only.
class PickGrid : public QTableView {
    Q_OBJECT

public:
    enum Column { ColMatNo, ColMatDesc, ColVidPrice2, ColAmount, ColProdSum, ColumnCount };

    PickGrid(DataSetModel* DataSrc, QWidget* parent);

    // The field of each column, in column order.
    static QStringList columnFields();

    // The text a cell shows; ARow counts the header as row 0.
    QString cellText(int ARow, int ACol) const;
    void setOnGetCellColor(CellColorHandler handler) { Cells->OnGetCellColor = std::move(handler); }

    // The record's row lights up in the colour for FlashMs, wherever the row is by then; a new
    // flash ends the last one.
    static constexpr int FlashMs = 400;
    void Flash(Bookmark row, const QColor& color);
    bool Flashing() const { return FlashTimer.isActive(); }

private:
    void EndFlash();

    PickGridCells* Cells;
    QTimer FlashTimer;
};
