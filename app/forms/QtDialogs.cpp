/*
 * The real Dialogs. Each method builds its dialog on the stack, owned by dialogOwner(), and hands
 * it to Run. Run centres the dialog over the anchor window, runs it modally and lists it in Open
 * so cancelAll can reject it. Once cancelAll has set Cancelled, Run returns false at once, and
 * each method gives its cancelled answer: 2, 0 or Default.
 */
#include "app/forms/QtDialogs.h"

#include "app/forms/ButtonFunc_Un.h"
#include "app/forms/Msg_Un.h"

#include <QApplication>
#include <QInputDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScreen>

// The dialog is centred on the anchor's frame, then kept inside the screen's available area. For
// example, on an area 1024 wide starting at 0, a 482-wide dialog centred on x 100 would start at
// -141, so it is moved to 0. When the dialog is wider than the area, qMax keeps the lower bound,
// so it starts at the area's left.
QRect dialogPlace(const QSize& size) {
    QWidget* mainForm = dialogAnchor();
    // Without an anchor, the dialog is centred on the primary screen.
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

int QtDialogs::ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    TMsg_Frm frm(dialogOwner());
    frm.Prepare(Msg, FSize, Cancel, CCaption);
    return Run(frm) ? frm.Answer() : TMsg_Frm::CancelResult;
}

int QtDialogs::ShowBtn() {
    TButtonFunc_Frm frm(dialogOwner());
    return Run(frm) ? frm.Tag : 0;
}

void QtDialogs::ShowMessage(const QString& Text) {
    MessageBox(Text, QMessageBox::NoIcon);
}

void QtDialogs::MessageBox(const QString& Text, QMessageBox::Icon Icon) {
    TBox_Frm box(dialogOwner());
    box.Prepare(Text, Icon);
    Run(box);
}

QString QtDialogs::InputBox(const QString& Caption, const QString& Prompt, const QString& Default) {
    QInputDialog box(dialogOwner());
    box.setWindowTitle(Caption);
    box.setLabelText(Prompt);
    box.setTextValue(Default);
    // Run can succeed while the storekeeper cancelled the box, so the box's own result decides
    // between the typed text and Default.
    if (Run(box) && box.result() == QDialog::Accepted)
        return box.textValue();
    return Default;
}

void QtDialogs::Preview(const QString& Caption, const PaintPages& Paint) {
    QPrintPreviewDialog preview(dialogOwner());
    preview.setWindowTitle(Caption);
    // Paint is captured by reference; the preview and its connection end with this call, so the
    // reference does not outlive Paint.
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                     [&Paint](QPrinter* printer) { Paint(*printer); });
    Run(preview);
}

void QtDialogs::cancelAll() {
    Cancelled = true;
    // Each reject ends its dialog's exec. The guarded pointers skip any dialog already destroyed.
    for (const QPointer<QDialog>& dialog : std::as_const(Open))
        if (dialog)
            dialog->reject();
}

bool QtDialogs::Run(QDialog& dialog) {
    if (Cancelled)
        return false;
    // The dialog's size is settled first, so it is centred with its real size.
    dialog.adjustSize();
    dialog.setGeometry(dialogPlace(dialog.size()));
    // Guarded, because the window that was active may be destroyed while the dialog runs.
    const QPointer<QWidget> active = QApplication::activeWindow();
    Open.append(&dialog);
    dialog.exec();
    // Removed once exec returns, so Open holds only dialogs still running when cancelAll walks it.
    Open.removeAll(&dialog);
    // Gives the keyboard back to the window that was active before the dialog, or to the dialog's
    // parent if that window has gone.
    ActivateAgain(active ? active.data() : dialog.parentWidget());
    // False when cancelAll ran during exec, so callers disregard what the dialog answered.
    return !Cancelled;
}

void QtDialogs::ActivateAgain(QWidget* widget) {
    // Without a window manager nothing gives the keyboard back to the form a dialog covered, and
    // the focus changes the flows rely on happen only in an active window.
    if (!widget)
        return;
    QWidget* window = widget->window();
    if (window->isVisible() && !window->isActiveWindow())
        window->activateWindow();
}
