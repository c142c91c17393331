#pragma once

#include <QWidget>

// The logon form. Created first at start-up, so it is the application's main form.
class TLogon_Frm : public QWidget {
    Q_OBJECT

public:
    explicit TLogon_Frm(QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
};

extern TLogon_Frm* Logon_Frm;
