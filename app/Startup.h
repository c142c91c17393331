#pragma once

#include <memory>

class TLogon_Frm;
class TWork_Frm;

// The two long-lived forms of a run, created in start-up order: the logon form first (the
// main form), then the work form, hidden. Sets and clears the globals Logon_Frm and Work_Frm.
class AppForms {
public:
    AppForms();
    ~AppForms();
    AppForms(const AppForms&) = delete;
    AppForms& operator=(const AppForms&) = delete;

    TLogon_Frm* mainForm() const { return Logon.get(); }

private:
    std::unique_ptr<TLogon_Frm> Logon;
    std::unique_ptr<TWork_Frm> Work;
};

// Start-up of the client: creates the forms, shows the main form and runs the event loop.
int runPick(int argc, char** argv);
