#include "Work_Un.h"

#include <QCloseEvent>
#include <QCoreApplication>

TWork_Frm* Work_Frm = nullptr;

TWork_Frm::TWork_Frm(QWidget* parent)
    : QWidget(parent) {}

void TWork_Frm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    FormClose();
}

// However the work form is closed, the run ends once the current handler returns.
void TWork_Frm::FormClose() {
    QCoreApplication::exit(0);
}
