/*
 * Two large-font modal dialogs for a touch terminal. TMsg_Frm shows a message with " O K" and an
 * optional second button. TBox_Frm sizes itself to its text, with an icon, a headline, a
 * scrollable detail and a lone " O K". Each is built, filled by Prepare and then run by QtDialogs.
 * ShowMsg leaves the showing to the dialogs() service.
 */
#include "app/forms/Msg_Un.h"
#include "app/forms/ScreenFonts.h"

#include "app/forms/ButtonPictures.h"
#include "app/forms/Dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

namespace {
// Every button starts at y 180 and is 145 x 40. TBox_Frm moves its button down once the text is
// laid out.
QPushButton* MakeButton(QWidget* parent, const QString& caption, const QIcon& picture, int x) {
    auto* button = new QPushButton(picture, caption, parent);
    button->setGeometry(x, 180, 145, 40);
    button->setFont(timesBold(27));
    button->setIconSize(QSize(18, 18));
    // With auto-default off, no button becomes the default, so QDialog does not press one on
    // Enter.
    button->setAutoDefault(false);
    // Nothing in the dialog takes the focus, so with " O K" alone no key can close it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// These sizes serve TBox_Frm's layout; TMsg_Frm sets the same 482 x 225 with literals.
constexpr int DialogWidth = 482;
constexpr int DialogMinHeight = 225;
constexpr int Margin = 8;
constexpr int IconSize = 48;
// Long database texts scroll rather than push " O K" off the screen.
constexpr int MaxDetailHeight = 300;

QLabel* MakeTextLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    // Texts from the server are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Any icon value other than the three named ones falls back to the information picture. Prepare
// hides the icon label for NoIcon, so that case shows no picture at all.
QIcon BoxIcon(QMessageBox::Icon icon) {
    QStyle::StandardPixmap picture = QStyle::SP_MessageBoxInformation;
    if (icon == QMessageBox::Warning)
        picture = QStyle::SP_MessageBoxWarning;
    else if (icon == QMessageBox::Critical)
        picture = QStyle::SP_MessageBoxCritical;
    else if (icon == QMessageBox::Question)
        picture = QStyle::SP_MessageBoxQuestion;
    return QApplication::style()->standardIcon(picture);
}

// The same face as the other texts, at 20 points and not bold.
QFont DetailFont() {
    QFont font = timesBold(20);
    font.setBold(false);
    return font;
}
} // namespace

TMsg_Frm::TMsg_Frm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , MsgCap(new QLabel(this))
    , OkBtn(MakeButton(this, QStringLiteral(" O K"), OkPicture(), 165))
    , CancelBtn(MakeButton(this, QStringLiteral(" Н Е"), CancelPicture(), 242)) {
    setWindowTitle(QStringLiteral("Съобщение"));
    setFixedSize(482, 225);
    MsgCap->setGeometry(8, 8, 464, 161);
    MsgCap->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    MsgCap->setWordWrap(true);
    MsgCap->setFont(timesBold(24));
    CancelBtn->hide();
    // These results are read back through Answer, which turns anything but 1, such as a reject's
    // 0, into 2.
    connect(OkBtn, &QPushButton::clicked, this, [this] { done(OkResult); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(CancelResult); });
}

void TMsg_Frm::Prepare(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    if (Cancel) {
        CancelBtn->show();
        if (!CCaption.isEmpty()) {
            CancelBtn->setText(CCaption);
            // A long caption gets the whole button rather than crowding its picture.
            const int needed = CancelBtn->fontMetrics().horizontalAdvance(CCaption) +
                               CancelBtn->iconSize().width() + 16;
            if (needed > CancelBtn->width())
                CancelBtn->setIcon(QIcon());
        }
        // " O K" moves from 165 to 93, spanning 93 to 238, beside the second button at 242 to 387.
        // The pair then sits about the dialog's middle.
        OkBtn->move(OkBtn->x() - 72, OkBtn->y());
    }
    MsgCap->setText(Msg);
    // For example, FSize 18 replaces the 24-point design size; 0 leaves 24.
    if (FSize > 0) {
        QFont font = MsgCap->font();
        font.setPointSize(FSize);
        MsgCap->setFont(font);
    }
}

void TMsg_Frm::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc both choose the second button; with " O K" alone they do nothing.
    const int key = event->key();
    const bool dialogKey = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
    if (dialogKey && !CancelBtn->isHidden())
        CancelBtn->click();
}

void TMsg_Frm::closeEvent(QCloseEvent* event) {
    // Closing through the title bar rejects the dialog only when there is a second button. The
    // reject's result reads as 2, the same as pressing that button.
    if (!CancelBtn->isHidden())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

TBox_Frm::TBox_Frm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , IconCap(new QLabel(this))
    , MsgCap(MakeTextLabel(this, timesBold(24)))
    , DetailCap(MakeTextLabel(nullptr, DetailFont()))
    , DetailArea(new QScrollArea(this))
    , OkBtn(MakeButton(this, QStringLiteral(" O K"), OkPicture(), (DialogWidth - 145) / 2)) {
    setWindowTitle(appTitle());
    DetailArea->setWidget(DetailCap);
    DetailArea->setFrameShape(QFrame::NoFrame);
    DetailArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    DetailArea->setFocusPolicy(Qt::NoFocus);
    connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

void TBox_Frm::Prepare(const QString& Text, QMessageBox::Icon Icon) {
    // Only the first newline splits the text. For example, "No connection\nsocket timeout." shows
    // "No connection" as the message and "socket timeout." as the detail. Text without a newline
    // is all message, and the detail is hidden.
    const qsizetype lineEnd = Text.indexOf(QLatin1Char('\n'));
    const QString detail = lineEnd < 0 ? QString() : Text.mid(lineEnd + 1);
    MsgCap->setText(lineEnd < 0 ? Text : Text.left(lineEnd));

    int textX = Margin;
    IconCap->setVisible(Icon != QMessageBox::NoIcon);
    if (Icon != QMessageBox::NoIcon) {
        IconCap->setPixmap(BoxIcon(Icon).pixmap(IconSize, IconSize));
        IconCap->setGeometry(Margin, Margin, IconSize, IconSize);
        // The text starts at x 8 without an icon and at 64 with one, so the text width is 466 or
        // 410.
        textX += IconSize + Margin;
    }
    const int textWidth = DialogWidth - textX - Margin;
    MsgCap->setAlignment(Icon == QMessageBox::NoIcon ? Qt::AlignHCenter | Qt::AlignTop
                                                     : Qt::AlignLeft | Qt::AlignVCenter);
    // With an icon, the message is at least 48 tall, so a one-line message is centred beside the
    // icon.
    const int msgHeight =
        qMax(MsgCap->heightForWidth(textWidth), IconCap->isVisible() ? IconSize : 0);
    MsgCap->setGeometry(textX, Margin, textWidth, msgHeight);
    int bottom = Margin + msgHeight;

    DetailArea->setVisible(!detail.isEmpty());
    if (!detail.isEmpty()) {
        const int areaWidth = DialogWidth - 2 * Margin;
        // The label leaves room for the vertical scroll bar, so no text falls under the bar when
        // the detail scrolls.
        const int labelWidth = areaWidth - DetailArea->verticalScrollBar()->sizeHint().width();
        DetailCap->setText(detail);
        DetailCap->setFixedSize(labelWidth, DetailCap->heightForWidth(labelWidth));
        // Detail taller than 300 is cut to a 300-high area and scrolls inside it.
        const int areaHeight = qMin(DetailCap->height(), MaxDetailHeight);
        DetailArea->setGeometry(Margin, bottom + Margin, areaWidth, areaHeight);
        bottom += Margin + areaHeight;
    }
    // For example, a one-line message beside an icon gives bottom 56, and 56 + 11 + 40 + 5 = 112,
    // so the dialog keeps its 225 and " O K" stays at 180. A 300-high detail gives bottom 364, a
    // height of 420, and " O K" at 375.
    const int height = qMax(DialogMinHeight, bottom + 11 + OkBtn->height() + 5);
    OkBtn->move(OkBtn->x(), height - 5 - OkBtn->height());
    setFixedSize(DialogWidth, height);
}

void TBox_Frm::keyPressEvent(QKeyEvent*) {
    // An Enter from the scanner must not close a message the storekeeper has not read.
}

void TBox_Frm::closeEvent(QCloseEvent* event) {
    // Only " O K" ends the box. cancelAll still ends it, because reject() hides the dialog without
    // a close event.
    event->ignore();
}

int ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    return dialogs().ShowMsg(Msg, FSize, Cancel, CCaption);
}
