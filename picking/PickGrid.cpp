#include "PickGrid.h"

#include "DataSetModel.h"
#include "FitFont.h"
#include "TextHelpers.h"

#include <QFont>
#include <QHeaderView>
#include <QPalette>

namespace {

struct TColumnLook {
    const char* Field;
    const char* Title;
    int Width;
    Qt::Alignment Align;
    int FontPixels;
};

const TColumnLook Columns[TPickGrid::ColumnCount] = {
    {"MatNo", "Код", 52, Qt::AlignLeft, 21},
    {"MatDesc", "Наименование", 200, Qt::AlignLeft, 15},
    {"VidPrice2", "Стек/Бр", 65, Qt::AlignHCenter, 21},
    {"Amount", "Заявено", 65, Qt::AlignRight, 21},
    {"ProdSum", "Маркирано", 65, Qt::AlignRight, 21},
};

constexpr int RowHeight = 25;
constexpr int HeaderMargin = 6; // room the header keeps beside a title

QFont TimesBold(int pixels) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QVariant TPickGridCells::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= TPickGrid::ColumnCount)
        return QIdentityProxyModel::data(index, role);
    const TColumnLook& look = Columns[index.column()];
    switch (role) {
    case Qt::DisplayRole: {
        const QVariant value = QIdentityProxyModel::data(index, Qt::EditRole);
        if (value.typeId() != QMetaType::Double)
            return QIdentityProxyModel::data(index, role);
        return QString::number(value.toDouble(), 'f', 2)
            .replace(QLatin1Char('.'), DecimalSeparator());
    }
    case Qt::FontRole:
        return TimesBold(look.FontPixels);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(look.Align | Qt::AlignVCenter);
    case Qt::BackgroundRole: {
        QBrush brush = QPalette().brush(QPalette::Base);
        if (OnGetCellColor)
            OnGetCellColor(index.row() + 1, index.column(), brush);
        return brush;
    }
    default:
        return QIdentityProxyModel::data(index, role);
    }
}

QVariant TPickGridCells::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && section >= 0 && section < TPickGrid::ColumnCount) {
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(Columns[section].Title);
        if (role == Qt::FontRole)
            return FitFont(TimesBold(16), QString::fromUtf8(Columns[section].Title),
                           (Header ? Header->sectionSize(section) : Columns[section].Width) -
                               HeaderMargin,
                           12);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignCenter);
    }
    return QIdentityProxyModel::headerData(section, orientation, role);
}

TPickGrid::TPickGrid(DataSetModel* DataSrc, QWidget* parent)
    : QTableView(parent)
    , Cells(new TPickGridCells(this)) {
    Cells->setSourceModel(DataSrc);
    setModel(Cells);
    setFont(TimesBold(21));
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
    Cells->Header = header;
    header->setFixedHeight(RowHeight);
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < ColumnCount; ++column)
        setColumnWidth(column, Columns[column].Width);
    // The marked quantity takes the room left of the grid's width, so that its title can be read.
    header->setStretchLastSection(true);
}

QStringList TPickGrid::ColumnFields() {
    QStringList fields;
    for (const TColumnLook& look : Columns)
        fields << QLatin1String(look.Field);
    return fields;
}

QString TPickGrid::CellText(int ARow, int ACol) const {
    return Cells->index(ARow - 1, ACol).data(Qt::DisplayRole).toString();
}
