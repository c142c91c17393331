#include "Logon_un.h"

#include <QCloseEvent>
#include <QCoreApplication>

TLogon_Frm* Logon_Frm = nullptr;

TLogon_Frm::TLogon_Frm(QWidget* parent)
    : QWidget(parent) {}

void TLogon_Frm::closeEvent(QCloseEvent* event) {
    // The main form: closing it ends the run. After a successful logon it is only hidden.
    QWidget::closeEvent(event);
    QCoreApplication::exit(0);
}
