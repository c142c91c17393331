#pragma once

#include "app/forms/Dialogs.h"

#include <QList>
#include <QPointer>

class QDialog;

// The dialogs the storekeeper sees: modal Qt dialogs owned by the work form and centred over the
// main form.
class QtDialogs : public Dialogs {
public:
    int ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) override;
    int ShowBtn() override;
    void ShowMessage(const QString& Text) override;
    void MessageBox(const QString& Text, QMessageBox::Icon Icon) override;
    QString InputBox(const QString& Caption, const QString& Prompt,
                     const QString& Default) override;
    void Preview(const QString& Caption, const PaintPages& Paint) override;
    void cancelAll() override;

private:
    // Shows the dialog modally where it belongs; false when it was cancelled or never shown.
    bool Run(QDialog& dialog);
    // Makes the window that was active before a dialog active again once it has closed.
    static void ActivateAgain(QWidget* widget);

    QList<QPointer<QDialog>> Open;
    bool Cancelled = false;
};

// Where a dialog's client area of the given size goes: centred over the main form, on its screen.
QRect dialogPlace(const QSize& size);
