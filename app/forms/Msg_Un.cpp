#include "app/forms/Msg_Un.h"
#include "app/forms/ScreenFonts.h"

#include "app/forms/ButtonPictures.h"
#include "app/forms/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {
QPushButton* MakeButton(QWidget* parent, const QString& caption, const QIcon& picture, int x) {
    auto* button = new QPushButton(picture, caption, parent);
    button->setGeometry(x, 180, 145, 40);
    button->setFont(timesBold(27));
    button->setIconSize(QSize(18, 18));
    button->setAutoDefault(false);
    // Nothing in the dialog takes the focus, so with " O K" alone no key can close it.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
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
        OkBtn->move(OkBtn->x() - 72, OkBtn->y());
    }
    MsgCap->setText(Msg);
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
    if (!CancelBtn->isHidden())
        QDialog::closeEvent(event);
    else
        event->ignore();
}

int ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    return dialogs().ShowMsg(Msg, FSize, Cancel, CCaption);
}
