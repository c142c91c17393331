#pragma once

#include "app/forms/Dialogs.h"

#include <QFont>
#include <QList>
#include <QStringList>
#include <QVariant>

#include <deque>

// One dialog as the storekeeper would have seen it.
struct ShownDialog {
    enum DialogKind { Msg, Btn, Message, Box, Input, Preview };

    DialogKind Kind = Msg;
    QString Text;    // the message, or the input box's prompt
    QString Caption; // the window caption
    QFont Font;      // the font of the message, or of a box's first line, as set on its label
    QStringList Buttons;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Default; // the input box's default text
    QVariant Result; // what the dialog answered
};

// Dialogs for tests: answers come from a script, and every dialog is recorded. Put in place for
// as long as it lives. Unscripted dialogs answer " O K", 0 and the default text.
class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs();

    // The answer of the next ShowMsg, ShowBtn or InputBox, in the order they are shown.
    void Script(const QVariant& answer) { Answers.push_back(answer); }

    int ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) override;
    int ShowBtn() override;
    void ShowMessage(const QString& Text) override;
    void MessageBox(const QString& Text, QMessageBox::Icon Icon) override;
    QString InputBox(const QString& Caption, const QString& Prompt,
                     const QString& Default) override;
    void Preview(const QString& Caption, const PaintPages& Paint) override;
    void cancelAll() override { Cancelled = true; }

    QList<ShownDialog> Shown;
    // Runs while each dialog is open, before it answers: a timer firing under a modal dialog.
    std::function<void(const ShownDialog&)> WhileOpen;
    bool Cancelled = false;

private:
    void Box(ShownDialog::DialogKind Kind, const QString& Text, QMessageBox::Icon Icon);
    QVariant Answer(const QVariant& unscripted, const QVariant& cancelled,
                    const ShownDialog& shown);

    std::deque<QVariant> Answers;
    DialogsOverride InPlace;
};
