#pragma once

#include <QDialog>

class QPushButton;

// The strip of four large function buttons opened from the grid's context menu.
class TButtonFunc_Frm : public QDialog {
    Q_OBJECT

public:
    explicit TButtonFunc_Frm(QWidget* owner);

    // Remembers which button was pressed; the button's own result then closes the dialog.
    void BitBtn1Click(QPushButton* Sender);

    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3;
    QPushButton* BitBtn4;
    int Tag = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// Shows the function buttons modally; the tag of the button pressed (100, 200, 300 or 400), 0 when
// the dialog was closed without one.
int ShowBtn();
