#pragma once

#include <QMessageBox>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class TouchKeyboard;
class TServerMethods1Client;
struct SessionState;
namespace rpc {
class SqlConnection;
}

// What a logon opens and fills: the connection, proxy and session state that the work form owns
// for the rest of the run, and the work form itself.
class LogonTarget {
public:
    virtual ~LogonTarget() = default;
    virtual rpc::SqlConnection& connection() = 0;
    virtual std::unique_ptr<TServerMethods1Client>& proxy() = 0;
    virtual SessionState& session() = 0;
    // Shows the work form with the focus in the request-number field.
    virtual void showAfterLogon() = 0;
};

// The work form registers itself when it is created.
void setLogonTarget(LogonTarget* target);
LogonTarget* logonTarget();

// The logon form. Created first at start-up, so it is the application's main form.
class TLogon_Frm : public QWidget {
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
    // Opens the connection; false when it failed and the storekeeper was told why.
    bool openConnection();
    // Steps after the connection is open; false when the firm refused the user.
    bool logOn(qint32 firmId);
    void setHeight(int height);
};

extern TLogon_Frm* Logon_Frm;

// The four numbers of the client's version, taken from the build.
void GetFileVerssion(int& Major1, int& Major2, int& Minor1, int& Minor2);
// "1.0.2.005": the numbers joined with dots, the fourth with at least three digits.
QString versionText(int Major1, int Major2, int Minor1, int Minor2);

// What the storekeeper is told when opening the connection failed: the socket error number
// in the error text, after its first character, decides.
QString openErrorText(const QString& error);

// The box shown for a failure after the connection is open; here the number stands in
// parentheses.
struct LogonErrorBox {
    QString Text;
    QMessageBox::Icon Icon;
};
LogonErrorBox logonErrorBox(const QString& error);
