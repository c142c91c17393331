#include "Startup.h"

#include "Logon_un.h"
#include "TextHelpers.h"
#include "Work_Un.h"

#include <QApplication>

TAppForms::TAppForms()
    : Logon(std::make_unique<TLogon_Frm>())
    , Work(std::make_unique<TWork_Frm>()) {
    // Only the forms' close handlers end the run, never a gap with no visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    Logon_Frm = Logon.get();
    Work_Frm = Work.get();
}

TAppForms::~TAppForms() {
    Work_Frm = nullptr;
    Logon_Frm = nullptr;
}

int RunPick(int argc, char** argv) {
    QApplication app(argc, argv);
    // Numbers are read with the separator the user had when the client started.
    DecimalSeparator();
    TAppForms forms;
    forms.MainForm()->show();
    return app.exec();
}
