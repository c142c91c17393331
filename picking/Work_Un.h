#pragma once

#include "InactivityLock.h"
#include "Logon_un.h"
#include "SessionState.h"
#include "rpc/Client.h"

#include <QWidget>

#include <memory>

class QLineEdit;
class TKeyPreview;
class TServerMethods1Client;

// The work form: created hidden at start-up, shown after a successful logon. It owns what lives
// for the rest of the run: the connection, the server proxy and the session state.
class TWork_Frm : public QWidget, public TLogonTarget {
    Q_OBJECT

public:
    explicit TWork_Frm(QWidget* parent = nullptr);
    ~TWork_Frm() override;

    rpc::SqlConnection SQLCn;
    std::unique_ptr<TServerMethods1Client> DSSrv;
    TSessionState Session;

    QLineEdit* DocNum;
    TInactivityLock Lock; // owns LockTimer

    void FormShow();
    void FormKeyPress(QChar& Key);
    void FormMouseMove();
    void DbGrdMouseMove();

    rpc::SqlConnection& Connection() override { return SQLCn; }
    std::unique_ptr<TServerMethods1Client>& Proxy() override { return DSSrv; }
    TSessionState& SessionState() override { return Session; }
    void ShowAfterLogon() override;

protected:
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
    // The lock has expired: open dialogs close as cancelled and the run ends.
    void EndRun();

    TKeyPreview* Preview;
};

extern TWork_Frm* Work_Frm;
