/*
 * Shows the pick list's data source in a fixed five-column grid. PickGridCells sits between the
 * DataSetModel and the view: it formats floats, sets each column's font and alignment, and picks
 * each cell's background. PickGrid builds the view around that proxy and gives the proxy its
 * horizontal header, so header titles are fitted to the widths the columns really have. A flash
 * stores a bookmark and a colour on the proxy and starts a single-shot timer; EndFlash clears the
 * bookmark when the timer fires. Because data() looks up each row's bookmark while painting, the
 * colour follows the record wherever the row has moved.
 */
#include "picking/PickGrid.h"
#include "app/forms/ScreenFonts.h"

#include "app/TextHelpers.h"
#include "dataset/DataSetModel.h"
#include "picking/FitFont.h"

#include <QFont>
#include <QHeaderView>
#include <QPalette>

namespace {

// The look of one grid column. Field names the source field shown there, Width is the starting
// pixel width, and FontPixels is the cell font size.
struct ColumnLook {
    const char* Field;
    const char* Title;
    int Width;
    Qt::Alignment Align;
    int FontPixels;
};

// The entries must stay in PickGrid::Column order. data(), headerData() and columnFields() all use
// the column number as the index into this table.
const ColumnLook Columns[PickGrid::ColumnCount] = {
    {"MatNo", "Код", 52, Qt::AlignLeft, 21},
    {"MatDesc", "Наименование", 200, Qt::AlignLeft, 15},
    {"VidPrice2", "Стек/Бр", 65, Qt::AlignHCenter, 21},
    {"Amount", "Заявено", 65, Qt::AlignRight, 21},
    {"ProdSum", "Маркирано", 65, Qt::AlignRight, 21},
};

constexpr int RowHeight = 25;
constexpr int HeaderMargin = 6; // room the header keeps beside a title

} // namespace

// Invalid indexes, and columns past the table, are passed through to the source unchanged.
QVariant PickGridCells::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= PickGrid::ColumnCount)
        return QIdentityProxyModel::data(index, role);
    const ColumnLook& look = Columns[index.column()];
    switch (role) {
    case Qt::DisplayRole: {
        // The raw value is read through EditRole so that its type can be checked. Only doubles are
        // reformatted: 12.5 becomes "12.50", and its '.' is then replaced by decimalSeparator().
        // Other types keep the source's display text.
        const QVariant value = QIdentityProxyModel::data(index, Qt::EditRole);
        if (value.typeId() != QMetaType::Double)
            return QIdentityProxyModel::data(index, role);
        return QString::number(value.toDouble(), 'f', 2)
            .replace(QLatin1Char('.'), decimalSeparator());
    }
    case Qt::FontRole:
        return timesBold(look.FontPixels);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(look.Align | Qt::AlignVCenter);
    case Qt::BackgroundRole: {
        // The flash is checked before the colour event and overrides it. FlashRow 0 means no
        // flash, so a record whose bookmark is 0 never lights up. The cast relies on the
        // constructor having set a DataSetModel as the source.
        if (FlashRow != 0 &&
            static_cast<const DataSetModel*>(sourceModel())->BookmarkAt(index.row()) == FlashRow)
            return QBrush(FlashColor);
        QBrush brush = QPalette().brush(QPalette::Base);
        // The row is passed one higher than the model row, so that model row 0 is grid row 1 and
        // row 0 is the header, as cellText also counts.
        if (OnGetCellColor)
            OnGetCellColor(index.row() + 1, index.column(), brush);
        return brush;
    }
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

QVariant PickGridCells::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < PickGrid::ColumnCount) {
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(Columns[section].Title);
        if (role == Qt::FontRole)
            return fitFont(timesBold(16), QString::fromUtf8(Columns[section].Title),
                           (Header ? Header->sectionSize(section) : Columns[section].Width) -
                               HeaderMargin,
                           12);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

PickGrid::PickGrid(DataSetModel* DataSrc, QWidget* parent)
    : QTableView(parent)
    , Cells(new PickGridCells(this)) {
    // The view sees only the proxy, never the data source directly.
    Cells->setSourceModel(DataSrc);
    setModel(Cells);
    setFont(timesBold(21));
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("QTableView { gridline-color: silver; }"));

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setMinimumSectionSize(RowHeight);
    verticalHeader()->setDefaultSectionSize(RowHeight);

    QHeaderView* header = horizontalHeader();
    // The header is handed to the proxy because the last section stretches, so its real width
    // differs from the 65 in the table.
    Cells->Header = header;
    header->setFixedHeight(RowHeight);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < ColumnCount; ++column)
        setColumnWidth(column, Columns[column].Width);
    // The marked quantity takes the room left of the grid's width, so that its title can be read.
    header->setStretchLastSection(true);

    // Single-shot: each Flash restarts the timer, so a new flash replaces the row and colour of
    // any flash still running.
    FlashTimer.setSingleShot(true);
    FlashTimer.setInterval(FlashMs);
    connect(&FlashTimer, &QTimer::timeout, this, &PickGrid::EndFlash);
}

void PickGrid::Flash(Bookmark row, const QColor& color) {
    Cells->FlashRow = row;
    Cells->FlashColor = color;
    // A selected row would hide the colour.
    clearSelection();
    viewport()->update();
    FlashTimer.start();
}

// With FlashRow back at 0, data() falls back to the colour event; the repaint removes the colour
// at once.
void PickGrid::EndFlash() {
    Cells->FlashRow = 0;
    viewport()->update();
}

QStringList PickGrid::columnFields() {
    QStringList fields;
    for (const ColumnLook& look : Columns)
        fields << QLatin1String(look.Field);
    return fields;
}

// ARow counts the header as row 0, so ARow 1 reads model row 0.
QString PickGrid::cellText(int ARow, int ACol) const {
    return Cells->index(ARow - 1, ACol).data(Qt::DisplayRole).toString();
}
