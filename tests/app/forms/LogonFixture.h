#pragma once

#include "app/Startup.h"
#include "tests/support/DemoServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QString>

#include <functional>
#include <memory>

// A run of the client as far as the logon: both forms, the logon form shown, dialogs answered by
// script, a settings file beside the test, and the demo server.
class LogonFixture {
public:
    explicit LogonFixture(DemoServer& server);
    ~LogonFixture();

    // The settings file for user 1 against the demo server (or the given port).
    void writeSettings(const QString& userSection, int port = -1);
    void removeSettings();

    // Types into the logon fields and presses the log-on button.
    void logOn(const QString& user, const QString& password);
    // The same inside the event loop, for attempts that end the run: the loop's exit code,
    // or -1 when the run did not end.
    int logOnInLoop(const QString& user, const QString& password);

    DemoServer& Server;
    ScriptedDialogs Script;
    AppForms Forms;
};

// Runs the event loop with the action queued; the exit code, or -1 when nothing ended the loop
// within the given time.
int runLoopAfter(const std::function<void()>& action, int timeoutMs = 10000);
