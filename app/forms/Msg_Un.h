#pragma once

#include <QDialog>
#include <QMessageBox>

class QLabel;
class QPushButton;
class QScrollArea;

// The large-font message dialog; with its second button it asks a yes/no question.
class TMsg_Frm : public QDialog {
    Q_OBJECT

public:
    static constexpr int OkResult = 1;
    static constexpr int CancelResult = 2;

    explicit TMsg_Frm(QWidget* owner);

    // Fills the dialog for one message; FSize in points, 0 or less keeps the design font.
    void Prepare(const QString& Msg, int FSize, bool Cancel, const QString& CCaption);
    // 1 when " O K" closed the dialog, otherwise 2.
    int Answer() const { return result() == OkResult ? OkResult : CancelResult; }

    QLabel* MsgCap;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The platform's boxes (the error box, the plain information box) in the large style of the
// message dialog: the first line of the text in its font beside the icon, the lines below it,
// the technical detail, smaller and scrollable, and " O K" alone, which no key replaces.
class TBox_Frm : public QDialog {
    Q_OBJECT

public:
    explicit TBox_Frm(QWidget* owner);

    void Prepare(const QString& Text, QMessageBox::Icon Icon);

    QLabel* IconCap;
    QLabel* MsgCap;
    QLabel* DetailCap;
    QScrollArea* DetailArea;
    QPushButton* OkBtn;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// Shows Msg modally; 1 for " O K", 2 for the second button (shown when Cancel is true, captioned
// CCaption unless that is empty).
int ShowMsg(const QString& Msg, int FSize, bool Cancel = false, const QString& CCaption = {});
