// The work form's pick list: its dataset, grid and panels, and the handlers that keep them.
#include "Work_Un.h"

#include "ClientDataSet.h"
#include "DataSetModel.h"
#include "Dialogs.h"
#include "ErrorGuard.h"
#include "EventHook.h"
#include "FitFont.h"
#include "PickGrid.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int StatusRight = 458; // right edge of the marked total and the status

QFont TimesBold(int pixels) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setPixelSize(pixels);
    return font;
}

void SetTextColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

QLabel* NewLabel(QWidget* parent, int x, int y, int fontPixels, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(TimesBold(fontPixels));
    label->move(x, y);
    if (!text.isEmpty())
        label->adjustSize();
    return label;
}

// A label that fits its text and keeps its right edge where it is: a layout does the sizing.
QLabel* NewRightLabel(QWidget* parent, int right, int y, int height, int fontPixels) {
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setGeometry(0, y, right, height);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    auto* label = new QLabel(box);
    label->setFont(TimesBold(fontPixels));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(label, 0, Qt::AlignTop);
    return label;
}

QPushButton* NewButton(QWidget* parent, const QRect& place, const QString& text, int fontPixels,
                       const QColor& color) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(place);
    button->setFont(TimesBold(fontPixels));
    // Coloured only while it can be pressed; a disabled button keeps the grey text.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, color);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    button->setPalette(palette);
    button->setEnabled(false);
    return button;
}

} // namespace

void TWork_Frm::CreatePickList() {
    TempCDS = new ClientDataSet(this);
    DefinePickList(*TempCDS);
    connect(TempCDS, &ClientDataSet::AfterPost, this,
            [this](ClientDataSet* DataSet) { TempCDSAfterPost(DataSet); });
    // The totals of a load that posted with the grid suspended, shown once when it resumes.
    connect(TempCDS, &ClientDataSet::dataReset, this, [this] {
        if (StatusDeferred && !TempCDS->ControlsDisabled()) {
            StatusDeferred = false;
            RunGuarded([this] { TempCDSAfterPost(TempCDS); });
        }
    });
    DataSrc = new DataSetModel(TempCDS, TPickGrid::ColumnFields(), this);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(41);
    DocNum->setParent(Panel1);
    CustName = NewLabel(Panel1, 139, 8, 21);
    CustName->resize(480 - 139 - 4, 25);

    DbGrd = new TPickGrid(DataSrc, this);
    DbGrd->SetOnGetCellColor(
        [this](int ARow, int ACol, QBrush& ABrush) { DbGrdGetCellColor(ARow, ACol, ABrush); });
    DbGrd->viewport()->setMouseTracking(true);
    new TEventHook(DbGrd->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::MouseMove)
            RunGuarded([this] { DbGrdMouseMove(); });
        return false;
    });

    Panel2 = new QWidget(this);
    Panel2->setFixedHeight(65);
    SaveBtn = NewButton(Panel2, {2, 5, 135, 60}, QStringLiteral("ЗАПИС"), 35, QColor(0, 128, 128));
    Label1 = NewLabel(Panel2, 140, 5, 21, QStringLiteral("ОБЩО кол-во:"));
    SumZCap = NewLabel(Panel2, 285, 5, 21);
    SumZCap->resize(90, 25);
    SumZCap->setAlignment(Qt::AlignRight | Qt::AlignTop);
    SumMCap = NewRightLabel(Panel2, StatusRight, 5, 28, 21);
    ResLb = NewRightLabel(Panel2, StatusRight, 33, 32, 24);
    ClearBtn =
        NewButton(Panel2, {140, 33, 119, 31}, QStringLiteral("Изчистване"), 21, QColor(128, 0, 0));
    ClearBtn->setFocusPolicy(Qt::ClickFocus); // not a tab stop, but a touch still leaves DocNum
    connect(ClearBtn, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { ClearBtnClick(); }); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DbGrd, 1);
    layout->addWidget(Panel2);

    new TEventHook(DocNum, [this](QEvent* event) {
        if (event->type() == QEvent::KeyPress) {
            QString text = static_cast<QKeyEvent*>(event)->text();
            if (text.size() == 1) {
                QChar Key = text[0];
                RunGuarded([&] { DocNumKeyPress(Key); });
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A dialog or another window taking over is no exit from the field.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                QTimer::singleShot(0, this, [this] { RunGuarded([this] { DocNumExit(); }); });
        }
        return false;
    });
    DocNum->setFocus();
}

void TWork_Frm::LockDocNum(bool locked) {
    DocNum->setReadOnly(locked);
    SetTextColor(DocNum, QPalette::Base,
                 locked ? palette().color(QPalette::Button) : QColor(Qt::white));
}

void TWork_Frm::TempCDSAfterPost(ClientDataSet*) {
    if (TempCDS->IsEmpty())
        return;
    // Nobody sees the labels while the grid is suspended: the last post's totals are the ones.
    if (TempCDS->ControlsDisabled()) {
        StatusDeferred = true;
        return;
    }
    const double TotalZKol = TempCDS->AggregateByName(QStringLiteral("TotalZKol"))->AsFloat();
    const double TotalMKol = TempCDS->AggregateByName(QStringLiteral("TotalMKol"))->AsFloat();
    SumZCap->setText(FloatToStr(TotalZKol));
    SumMCap->setText(FloatToStr(TotalMKol));
    const TPickStatus status = PickStatus(TotalZKol, TotalMKol);
    ResLb->setText(status.Text);
    // Between ClearBtn and the right edge; a long difference gets smaller letters, not hidden ones.
    ResLb->setFont(
        FitFont(TimesBold(24), status.Text, StatusRight - ClearBtn->geometry().right() - 2, 14));
    SetTextColor(ResLb, QPalette::WindowText, status.Color);
    SaveBtn->setEnabled(status.SaveEnabled);
}

void TWork_Frm::DbGrdGetCellColor(int ARow, int, QBrush& ABrush) {
    if (ARow <= 0)
        return;
    if (DbGrd->CellText(ARow, TPickGrid::ColAmount) == DbGrd->CellText(ARow, TPickGrid::ColProdSum))
        ABrush = QColor(0, 240, 0);
}

void TWork_Frm::ClearBtnClick() {
    // Asked only when the storekeeper pressed the button; after a save it is already disabled.
    if (ClearBtn->isEnabled() &&
        Dialogs().ShowMsg(QStringLiteral("Набраните данни ще бъдат изтрити. Сигурни ли сте???"), 36,
                          true, {}) == 2)
        return;
    DTSave_CDS.ReleaseDetail();
    ClearBtn->setEnabled(false);
    if (TempCDS->Active() && !TempCDS->IsEmpty())
        TempCDS->EmptyDataSet();
    DocNum->clear();
    LockDocNum(false);
    ResLb->clear();
    CustName->clear();
    SumZCap->clear();
    SumMCap->clear();
    DocNum->setFocus();
}
