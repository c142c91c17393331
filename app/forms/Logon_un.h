#pragma once

#include "app/LogonFlow.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TouchKeyboard;

// The work form registers itself when it is created.
void setLogonTarget(LogonTarget* target);
LogonTarget* logonTarget();

// The logon form. Created first at start-up, so it is the application's main form.
class TLogon_Frm : public QWidget, public LogonView {
    Q_OBJECT

public:
    static constexpr int CompactHeight = 165;
    static constexpr int KeyboardHeight = 500;

    explicit TLogon_Frm(QWidget* parent = nullptr);
    ~TLogon_Frm() override;

    void FormShow();
    void BitBtn1Click();
    void FormKeyPress(QChar& Key);
    void LogonBtnClick();

    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* UserId;
    QLineEdit* Pass;
    QPushButton* LogonBtn;
    QToolButton* SpeedButton1;
    TouchKeyboard* KeyBrd;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QString userId() const override;
    QString password() const override;
    void clearPassword() override;
    void focusPassword() override;
    void hideForm() override { hide(); }
    void endRun() override;
    void setHeight(int height);
};

extern TLogon_Frm* Logon_Frm;

// The four numbers of the client's version, taken from the build.
void GetFileVerssion(int& Major1, int& Major2, int& Minor1, int& Minor2);
// "1.0.2.005": the numbers joined with dots, the fourth with at least three digits.
QString versionText(int Major1, int Major2, int Minor1, int Minor2);
