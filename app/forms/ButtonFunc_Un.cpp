/*
 * A frameless modal strip of four large buttons. Each button stores a tag and a dialog result as
 * dynamic properties, and all four share one click handler. That handler copies the tag into Tag
 * and then ends the dialog with the stored result. ShowBtn leaves the showing to the dialogs()
 * service, which reads Tag once the dialog has closed.
 */
#include "app/forms/ButtonFunc_Un.h"

#include "app/forms/ButtonPictures.h"
#include "app/forms/Dialogs.h"

#include <QKeyEvent>
#include <QPushButton>

namespace {
const char* const TagProperty = "Tag";
const char* const ResultProperty = "ModalResult";
} // namespace

TButtonFunc_Frm::TButtonFunc_Frm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint) {
    setFixedSize(440, 123);
    // Each button is 105 wide, placed at x 3, 112, 222 and 331, so neighbours sit four or five
    // pixels apart inside the 440-wide dialog.
    const auto make = [this](int x, int tag, int modalResult) {
        auto* button = new QPushButton(this);
        button->setGeometry(x, 2, 105, 117);
        button->setIconSize(QSize(64, 64));
        button->setProperty(TagProperty, tag);
        button->setProperty(ResultProperty, modalResult);
        connect(button, &QPushButton::clicked, this, [this, button] { BitBtn1Click(button); });
        return button;
    };
    BitBtn1 = make(3, 100, 1);
    BitBtn2 = make(112, 200, 1);
    BitBtn3 = make(222, 300, 1);
    // The fourth button ends the dialog with 2, not 1. QtDialogs::ShowBtn reads only Tag, so it
    // still reports 400.
    BitBtn4 = make(331, 400, 2);
    BitBtn1->setIcon(PrintPicture());
    BitBtn1->setToolTip(QStringLiteral("Отпечатване на документ"));
    BitBtn3->setIcon(UndoPicture());
    BitBtn3->setToolTip(QStringLiteral("Отмяна на последното сканиране"));
    BitBtn4->setIcon(BackPicture());
    BitBtn4->setToolTip(QStringLiteral("Обратбо към документа"));
}

void TButtonFunc_Frm::BitBtn1Click(QPushButton* Sender) {
    // Tag is set before done() so that it is already in place when exec returns to the caller.
    Tag = Sender->property(TagProperty).toInt();
    done(Sender->property(ResultProperty).toInt());
}

void TButtonFunc_Frm::keyPressEvent(QKeyEvent* event) {
    // Esc presses the fourth button, so it answers 400. QDialog's own Esc handling would reject
    // the dialog and leave Tag at 0.
    if (event->key() == Qt::Key_Escape)
        BitBtn4->click();
    else
        QDialog::keyPressEvent(event);
}

int ShowBtn() {
    return dialogs().ShowBtn();
}
