#pragma once

#include <QMessageBox>
#include <QString>

#include <exception>
#include <memory>

class Dialogs;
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

// What the logon flow shows on the logon form.
class LogonView {
public:
    virtual ~LogonView() = default;
    virtual QString userId() const = 0;   // UserId
    virtual QString password() const = 0; // Pass
    virtual void clearPassword() = 0;
    virtual void focusPassword() = 0;
    virtual void hideForm() = 0;
    // The run ends once the running handler has returned.
    virtual void endRun() = 0;
};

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

// The logon: the settings file of the typed user, the connection, then the user, the firm and
// the cards on the server. A connection that does not open leaves the form for another try; a
// firm that refuses leaves the open connection for another press; any other failure ends the
// run. The password is cleared from the form once the storekeeper is logged on.
class LogonFlow {
public:
    LogonFlow(LogonTarget& target, Dialogs& dialogs, LogonView& view);

    // LogonBtnClick.
    void run();

private:
    // False when it failed and the storekeeper was told why.
    bool openConnection();
    // Steps after the connection is open; false when the firm refused the user.
    bool logOn(qint32 firmId);
    void endRun();
    // A failure past the opening of the connection: the storekeeper is told, and the run ends.
    void endAfterError(const std::exception& error);

    LogonTarget& Target;
    Dialogs& Seam;
    LogonView& View;
};

// After the connection broke (a server restart, a network failure): the connection opened again
// and logged on with the user and firm of the logon, and the proxy and the measure card renewed.
// PickError when the firm refuses.
void logOnAgain(LogonTarget& target);
