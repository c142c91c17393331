#pragma once

#include "DemoServer.h"
#include "ScriptedDialogs.h"
#include "Startup.h"

#include <QString>

#include <functional>
#include <memory>

// A run of the client as far as the logon: both forms, the logon form shown, dialogs answered by
// script, a settings file beside the test, and the demo server.
class TLogonFixture {
public:
    explicit TLogonFixture(TDemoServer& server);
    ~TLogonFixture();

    // The settings file for user 1 against the demo server (or the given port).
    void WriteSettings(const QString& userSection, int port = -1);
    void RemoveSettings();

    // Types into the logon fields and presses the log-on button.
    void LogOn(const QString& user, const QString& password);
    // The same inside the event loop, for attempts that end the run: the loop's exit code,
    // or -1 when the run did not end.
    int LogOnInLoop(const QString& user, const QString& password);

    TDemoServer& Server;
    TScriptedDialogs Script;
    TAppForms Forms;
};

// Runs the event loop with the action queued; the exit code, or -1 when nothing ended the loop
// within the given time.
int RunLoopAfter(const std::function<void()>& action, int timeoutMs = 10000);
