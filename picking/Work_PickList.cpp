// The work form's pick list: its dataset, grid and panels, and the handlers that keep them.
#include "app/forms/ScreenFonts.h"
#include "picking/Work_Un.h"

#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "app/forms/ErrorGuard.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetModel.h"
#include "picking/EventHook.h"
#include "picking/FitFont.h"
#include "picking/LastScanLine.h"
#include "picking/PickGrid.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Shared by the right-aligned labels and by the width the status text may use in TempCDSAfterPost.
// It lies inside the form's width of 480.
constexpr int StatusRight = 458; // right edge of the marked total and the status

// Changes one role on a copy of the widget's palette, so all other colours stay as they are.
void setTextColor(QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    widget->setPalette(palette);
}

QLabel* newLabel(QWidget* parent, int x, int y, int fontPixels, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setFont(timesBold(fontPixels));
    label->move(x, y);
    // Only a label with text is sized to it here. An empty label keeps its default size until the
    // caller resizes it.
    if (!text.isEmpty())
        label->adjustSize();
    return label;
}

// A label that fits its text and keeps its right edge where it is: a layout does the sizing.
QLabel* newRightLabel(QWidget* parent, int right, int y, int height, int fontPixels) {
    // The box runs from the panel's left edge to right, and the stretch pushes the label to its
    // right end, so a longer text grows leftwards. The box ignores the mouse, so presses still
    // reach ClearBtn, which lies inside its span.
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setGeometry(0, y, right, height);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    auto* label = new QLabel(box);
    label->setFont(timesBold(fontPixels));
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    layout->addWidget(label, 0, Qt::AlignTop);
    return label;
}

QPushButton* newButton(QWidget* parent, const QRect& place, const QString& text, int fontPixels,
                       const QColor& color) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(place);
    button->setFont(timesBold(fontPixels));
    // Coloured only while it can be pressed; a disabled button keeps the grey text.
    QPalette palette = button->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, color);
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, color);
    button->setPalette(palette);
    // Every button starts disabled. TempCDSAfterPost enables SaveBtn, and the form's clear paths
    // enable ClearBtn.
    button->setEnabled(false);
    return button;
}

} // namespace

void TWork_Frm::createPickList() {
    // The dataset and its fields must exist before DataSetModel and PickGrid are built on it.
    TempCDS = new ClientDataSet(this);
    definePickList(*TempCDS);
    connect(TempCDS, &ClientDataSet::AfterPost, this,
            [this](ClientDataSet* DataSet) { TempCDSAfterPost(DataSet); });
    // The totals of a load that posted with the grid suspended, shown once when it resumes.
    connect(TempCDS, &ClientDataSet::dataReset, this, [this] {
        // The flag is cleared before the totals are shown, so a later reset does not show them
        // again unless another suspended post sets it.
        if (StatusDeferred && !TempCDS->ControlsDisabled()) {
            StatusDeferred = false;
            runGuarded([this] { TempCDSAfterPost(TempCDS); });
        }
    });
    // The grid's columns are bound to dataset fields through PickGrid::columnFields.
    DataSrc = new DataSetModel(TempCDS, PickGrid::columnFields(), this);

    Panel1 = new QWidget(this);
    Panel1->setFixedHeight(41);
    // DocNum was created and placed in the constructor. Here it only moves into Panel1 and keeps
    // its geometry.
    DocNum->setParent(Panel1);
    CustName = newLabel(Panel1, 139, 8, 21);
    // 480 - 139 - 4 = 337 pixels, from x 139 to 4 pixels short of the form's right edge.
    CustName->resize(480 - 139 - 4, 25);

    DbGrd = new PickGrid(DataSrc, this);
    DbGrd->setOnGetCellColor(
        [this](int ARow, int ACol, QBrush& ABrush) { DbGrdGetCellColor(ARow, ACol, ABrush); });
    DbGrd->viewport()->setMouseTracking(true);
    // Returning false lets the grid still handle every event. Mouse moves additionally renew the
    // lock through DbGrdMouseMove.
    new EventHook(DbGrd->viewport(), [this](QEvent* event) {
        if (event->type() == QEvent::MouseMove)
            runGuarded([this] { DbGrdMouseMove(); });
        return false;
    });

    Panel2 = new QWidget(this);
    Panel2->setFixedHeight(65);
    SaveBtn = newButton(Panel2, {2, 5, 135, 60}, QStringLiteral("ЗАПИС"), 35, QColor(0, 128, 128));
    Label1 = newLabel(Panel2, 140, 5, 21, QStringLiteral("ОБЩО кол-во:"));
    SumZCap = newLabel(Panel2, 285, 5, 21);
    SumZCap->resize(90, 25);
    SumZCap->setAlignment(Qt::AlignRight | Qt::AlignTop);
    SumMCap = newRightLabel(Panel2, StatusRight, 5, 28, 21);
    ResLb = newRightLabel(Panel2, StatusRight, 33, 32, 24);
    ClearBtn =
        newButton(Panel2, {140, 33, 119, 31}, QStringLiteral("Изчистване"), 21, QColor(128, 0, 0));
    ClearBtn->setFocusPolicy(Qt::ClickFocus); // not a tab stop, but a touch still leaves DocNum
    connect(ClearBtn, &QPushButton::clicked, this,
            [this] { runGuarded([this] { ClearBtnClick(); }); });

    // From top to bottom: Panel1, then the grid, which takes all spare height (stretch 1), then
    // the last-scan line, then Panel2.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(DbGrd, 1);
    LastScan = new LastScanLine(this);
    layout->addWidget(LastScan);
    layout->addWidget(Panel2);

    new EventHook(DocNum, [this](QEvent* event) {
        if (event->type() == QEvent::KeyPress) {
            QString text = static_cast<QKeyEvent*>(event)->text();
            // Only presses that produce exactly one character reach DocNumKeyPress. Keys with no
            // text, such as arrows, do not.
            if (text.size() == 1) {
                QChar Key = text[0];
                runGuarded([&] { DocNumKeyPress(Key); });
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A dialog or another window taking over is no exit from the field.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The exit runs from a zero-delay timer, so DocNumExit starts only after the focus-out
            // event has been handled.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                QTimer::singleShot(0, this, [this] { runGuarded([this] { DocNumExit(); }); });
        }
        // False lets DocNum process the key and the focus change itself.
        return false;
    });
    DocNum->setFocus();
}

QString TWork_Frm::entryText() const {
    return DocNum->text();
}

bool TWork_Frm::entryLocked() const {
    return DocNum->isReadOnly();
}

void TWork_Frm::clearEntry() {
    DocNum->clear();
}

void TWork_Frm::focusEntry() {
    DocNum->setFocus();
}

void TWork_Frm::selectEntry() {
    DocNum->setFocus();
    DocNum->selectAll();
}

void TWork_Frm::lockEntry(bool locked) {
    DocNum->setReadOnly(locked);
    // When locked, the field takes the form's button colour.
    setTextColor(DocNum, QPalette::Base,
                 locked ? palette().color(QPalette::Button) : QColor(Qt::white));
}

QString TWork_Frm::customerName() const {
    return CustName->text();
}

void TWork_Frm::setCustomerName(const QString& name) {
    CustName->setText(name);
}

void TWork_Frm::enableClear() {
    ClearBtn->setEnabled(true);
}

void TWork_Frm::disableButtons() {
    SaveBtn->setEnabled(false);
    ClearBtn->setEnabled(false);
}

void TWork_Frm::enableButtons() {
    ClearBtn->setEnabled(true);
    // SaveBtn follows the totals through TempCDSAfterPost. On an empty pick list that method
    // returns early, so SaveBtn stays as it was.
    TempCDSAfterPost(TempCDS);
}

void TWork_Frm::clearForm() {
    // ClearBtn is disabled first so that ClearBtnClick skips its question.
    ClearBtn->setEnabled(false);
    ClearBtnClick();
}

void TWork_Frm::keepPainting() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TWork_Frm::TempCDSAfterPost(ClientDataSet*) {
    // An empty list leaves the labels and SaveBtn unchanged. ClearBtnClick clears the labels
    // itself.
    if (TempCDS->IsEmpty())
        return;
    // Nobody sees the labels while the grid is suspended: the last post's totals are the ones.
    if (TempCDS->ControlsDisabled()) {
        StatusDeferred = true;
        return;
    }
    // The totals are the dataset's aggregates TotalZKol and TotalMKol. pickStatus turns the pair
    // into the status text, its colour and whether saving is allowed.
    const double TotalZKol = TempCDS->AggregateByName(QStringLiteral("TotalZKol"))->AsFloat();
    const double TotalMKol = TempCDS->AggregateByName(QStringLiteral("TotalMKol"))->AsFloat();
    SumZCap->setText(FloatToStr(TotalZKol));
    SumMCap->setText(FloatToStr(TotalMKol));
    const PickStatus status = pickStatus(TotalZKol, TotalMKol);
    ResLb->setText(status.Text);
    // Between ClearBtn and the right edge; a long difference gets smaller letters, not hidden ones.
    ResLb->setFont(
        fitFont(timesBold(24), status.Text, StatusRight - ClearBtn->geometry().right() - 2, 14));
    setTextColor(ResLb, QPalette::WindowText, status.Color);
    SaveBtn->setEnabled(status.SaveEnabled);
}

void TWork_Frm::DbGrdGetCellColor(int ARow, int, QBrush& ABrush) {
    // Row 0 and below are left alone. A row turns green when its ColAmount and ColProdSum cells
    // show the same text, compared as displayed strings.
    if (ARow <= 0)
        return;
    if (DbGrd->cellText(ARow, PickGrid::ColAmount) == DbGrd->cellText(ARow, PickGrid::ColProdSum))
        ABrush = QColor(0, 240, 0);
}

void TWork_Frm::ClearBtnClick() {
    // Asked only when the storekeeper pressed the button; after a save it is already disabled.
    if (ClearBtn->isEnabled() &&
        dialogs().ShowMsg(QStringLiteral("Набраните данни ще бъдат изтрити. Сигурни ли сте???"), 36,
                          true, {}) == 2)
        return;
    // The detail reference is released before the pick list is emptied.
    DTSave_CDS.releaseDetail();
    ClearBtn->setEnabled(false);
    // EmptyDataSet runs only on a dataset that is active and not empty.
    if (TempCDS->Active() && !TempCDS->IsEmpty())
        TempCDS->EmptyDataSet();
    DocNum->clear();
    // Makes DocNum editable and white again, so that a new number can be typed.
    lockEntry(false);
    ResLb->clear();
    CustName->clear();
    SumZCap->clear();
    SumMCap->clear();
    DocNum->setFocus();
}
