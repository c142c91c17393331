#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

class QPrinter;
class QWidget;

// Paints the pages of a report onto the printer the preview hands over.
using PaintPages = std::function<void(QPrinter& printer)>;

// Every modal dialog a flow opens goes through here, so that tests can answer dialogs by script
// and see exactly what the storekeeper would have seen.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The large-font message dialog: 1 for " O K", 2 for the second button or a cancelled dialog.
    virtual int ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) = 0;
    // The function-button strip: the tag of the button pressed (100..400), 0 when closed otherwise.
    virtual int ShowBtn() = 0;
    // The plain information box: the text and an OK button. Both boxes are large enough for a
    // finger; the first line of the text is the message, the lines below it its detail.
    virtual void ShowMessage(const QString& Text) = 0;
    // The message box with an icon and an OK button, captioned with the application title.
    virtual void MessageBox(const QString& Text, QMessageBox::Icon Icon) = 0;
    // The simple input box; cancelling it gives back Default.
    virtual QString InputBox(const QString& Caption, const QString& Prompt,
                             const QString& Default) = 0;
    // The report preview; returns when the storekeeper has closed it.
    virtual void Preview(const QString& Caption, const PaintPages& Paint) = 0;

    // The run is ending: open dialogs close as if cancelled, later ones answer cancelled at once.
    virtual void cancelAll() = 0;
};

// The dialogs in use: the real ones unless a test has put its own in place.
Dialogs& dialogs();

// Puts a replacement in place for as long as it lives (tests).
class DialogsOverride {
public:
    explicit DialogsOverride(Dialogs& replacement);
    ~DialogsOverride();
    DialogsOverride(const DialogsOverride&) = delete;
    DialogsOverride& operator=(const DialogsOverride&) = delete;

private:
    Dialogs* Previous;
};

// The window that owns every dialog (the work form).
void setDialogOwner(QWidget* owner);
QWidget* dialogOwner();
// The window dialogs are centred over (the main form, also while it is hidden).
void setDialogAnchor(QWidget* anchor);
QWidget* dialogAnchor();

// The title of the application, used as the caption of the standard boxes.
QString appTitle();
