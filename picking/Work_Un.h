#pragma once

#include "SessionState.h"

#include <QWidget>

// The work form: created hidden at start-up, shown after a successful logon.
class TWork_Frm : public QWidget {
    Q_OBJECT

public:
    explicit TWork_Frm(QWidget* parent = nullptr);

    TSessionState Session;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormClose();
};

extern TWork_Frm* Work_Frm;
