#pragma once

#include <QBrush>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QTableView>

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

private:
    PickGridCells* Cells;
};
