#include "tests/support/ScriptedDialogs.h"

#include "app/forms/ButtonFunc_Un.h"
#include "app/forms/Msg_Un.h"

#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>

namespace {
// Captions of the buttons the storekeeper can see, left to right.
QStringList VisibleButtons(const QWidget& dialog) {
    QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
    buttons.removeIf([](const QPushButton* b) { return b->isHidden(); });
    std::sort(buttons.begin(), buttons.end(),
              [](const QPushButton* a, const QPushButton* b) { return a->x() < b->x(); });
    QStringList captions;
    for (const QPushButton* b : buttons)
        captions << (b->text().isEmpty() ? b->toolTip() : b->text());
    return captions;
}
} // namespace

ScriptedDialogs::ScriptedDialogs()
    : InPlace(*this) {}

QVariant ScriptedDialogs::Answer(const QVariant& unscripted, const QVariant& cancelled,
                                 const ShownDialog& shown) {
    // Recorded when it opens, so that dialogs opened under it come after it.
    const qsizetype at = Shown.size();
    Shown << shown;
    if (WhileOpen)
        WhileOpen(shown);
    QVariant result = unscripted;
    if (Cancelled)
        result = cancelled;
    else if (!Answers.empty()) {
        result = Answers.front();
        Answers.pop_front();
    }
    Shown[at].Result = result;
    return result;
}

int ScriptedDialogs::ShowMsg(const QString& Msg, int FSize, bool Cancel, const QString& CCaption) {
    // The real form is filled, so what is recorded is what it would show.
    TMsg_Frm frm(nullptr);
    frm.Prepare(Msg, FSize, Cancel, CCaption);
    ShownDialog shown;
    shown.Kind = ShownDialog::Msg;
    shown.Text = frm.MsgCap->text();
    shown.Caption = frm.windowTitle();
    shown.Font = frm.MsgCap->font();
    shown.Buttons = VisibleButtons(frm);
    return Answer(TMsg_Frm::OkResult, TMsg_Frm::CancelResult, shown).toInt();
}

int ScriptedDialogs::ShowBtn() {
    TButtonFunc_Frm frm(nullptr);
    ShownDialog shown;
    shown.Kind = ShownDialog::Btn;
    shown.Buttons = VisibleButtons(frm);
    return Answer(0, 0, shown).toInt();
}

void ScriptedDialogs::ShowMessage(const QString& Text) {
    Box(ShownDialog::Message, Text, QMessageBox::NoIcon);
}

void ScriptedDialogs::MessageBox(const QString& Text, QMessageBox::Icon Icon) {
    Box(ShownDialog::Box, Text, Icon);
}

void ScriptedDialogs::Box(ShownDialog::DialogKind Kind, const QString& Text,
                          QMessageBox::Icon Icon) {
    // Filled like the real box, so that what is recorded is what it would show.
    TBox_Frm frm(nullptr);
    frm.Prepare(Text, Icon);
    ShownDialog shown;
    shown.Kind = Kind;
    shown.Text = Text;
    shown.Caption = frm.windowTitle();
    shown.Font = frm.MsgCap->font();
    shown.Icon = Icon;
    shown.Buttons = VisibleButtons(frm);
    Answer({}, {}, shown);
}

QString ScriptedDialogs::InputBox(const QString& Caption, const QString& Prompt,
                                  const QString& Default) {
    ShownDialog shown;
    shown.Kind = ShownDialog::Input;
    shown.Text = Prompt;
    shown.Caption = Caption;
    shown.Default = Default;
    shown.Buttons = QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")};
    return Answer(Default, Default, shown).toString();
}

void ScriptedDialogs::Preview(const QString& Caption, const PaintPages& Paint) {
    ShownDialog shown;
    shown.Kind = ShownDialog::Preview;
    shown.Caption = Caption;
    // The pages are painted as the preview would paint them, into a file nobody keeps.
    QTemporaryDir dir;
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("preview.pdf")));
    Paint(printer);
    Answer({}, {}, shown);
}
