#include "app/Startup.h"

#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "app/forms/Logon_un.h"
#include "picking/Work_Un.h"

#include <QApplication>

AppForms::AppForms()
    : Logon(std::make_unique<TLogon_Frm>())
    , Work(std::make_unique<TWork_Frm>()) {
    // Only the forms' close handlers end the run, never a gap with no visible window.
    QApplication::setQuitOnLastWindowClosed(false);
    Logon_Frm = Logon.get();
    Work_Frm = Work.get();
    setDialogAnchor(Logon.get());
}

AppForms::~AppForms() {
    Work_Frm = nullptr;
    Logon_Frm = nullptr;
}

int runPick(int argc, char** argv) {
    QApplication app(argc, argv);
    // Numbers are read with the separator the user had when the client started.
    decimalSeparator();
    AppForms forms;
    forms.mainForm()->show();
    return app.exec();
}
