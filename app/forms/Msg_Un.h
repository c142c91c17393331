#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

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

// Shows Msg modally; 1 for " O K", 2 for the second button (shown when Cancel is true, captioned
// CCaption unless that is empty).
int ShowMsg(const QString& Msg, int FSize, bool Cancel = false, const QString& CCaption = {});
