#include "QtDialogs.h"

#include "ButtonFunc_Un.h"
#include "Logon_un.h"
#include "Msg_Un.h"

#include <QApplication>
#include <QInputDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>

QRect DialogPlace(const QSize& size) {
    QWidget* mainForm = Logon_Frm;
    QScreen* screen = mainForm ? mainForm->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QRect anchor = mainForm ? mainForm->frameGeometry() : area;
    QRect placed(QPoint(), size);
    placed.moveCenter(anchor.center());
    // A dialog wider than the main form must not start off the screen.
    placed.moveLeft(qBound(area.left(), placed.left(),
                           qMax(area.left(), area.x() + area.width() - size.width())));
    placed.moveTop(qBound(area.top(), placed.top(),
                          qMax(area.top(), area.y() + area.height() - size.height())));
    return placed;
}

int TQtDialogs::ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    TMsg_Frm frm(DialogOwner());
    frm.Prepare(Msg, FSize, Cancel, CCaption);
    return Run(frm) ? frm.Answer() : TMsg_Frm::CancelResult;
}

int TQtDialogs::ShowBtn() {
    TButtonFunc_Frm frm(DialogOwner());
    return Run(frm) ? frm.Tag : 0;
}

void TQtDialogs::ShowMessage(const QString& Text) {
    QMessageBox box(QMessageBox::NoIcon, AppTitle(), Text, QMessageBox::Ok, DialogOwner());
    Run(box);
}

void TQtDialogs::MessageBox(const QString& Text, QMessageBox::Icon Icon) {
    QMessageBox box(Icon, AppTitle(), Text, QMessageBox::Ok, DialogOwner());
    Run(box);
}

QString TQtDialogs::InputBox(const QString& Caption, const QString& Prompt,
                             const QString& Default) {
    QInputDialog box(DialogOwner());
    box.setWindowTitle(Caption);
    box.setLabelText(Prompt);
    box.setTextValue(Default);
    if (Run(box) && box.result() == QDialog::Accepted)
        return box.textValue();
    return Default;
}

void TQtDialogs::Preview(const QString& Caption, const TPaintPages& Paint) {
    QPrintPreviewDialog preview(DialogOwner());
    preview.setWindowTitle(Caption);
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                     [&Paint](QPrinter* printer) { Paint(*printer); });
    Run(preview);
}

void TQtDialogs::CancelAll() {
    Cancelled = true;
    for (const QPointer<QDialog>& dialog : std::as_const(Open))
        if (dialog)
            dialog->reject();
}

bool TQtDialogs::Run(QDialog& dialog) {
    if (Cancelled)
        return false;
    dialog.adjustSize();
    dialog.setGeometry(DialogPlace(dialog.size()));
    const QPointer<QWidget> active = QApplication::activeWindow();
    Open.append(&dialog);
    dialog.exec();
    Open.removeAll(&dialog);
    ActivateAgain(active ? active.data() : dialog.parentWidget());
    return !Cancelled;
}

void TQtDialogs::ActivateAgain(QWidget* widget) {
    // Without a window manager nothing gives the keyboard back to the form a dialog covered, and
    // the focus changes the flows rely on happen only in an active window.
    if (!widget)
        return;
    QWidget* window = widget->window();
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
}
