#pragma once

#include "appserver/DbSettings.h"

#include <QProcess>
#include <QString>

// Firebird's server as scripts/firebird-server.sh starts it: in a folder of its own, on a free
// port, with the demo database of today created through it.
class FirebirdDeployment {
public:
    // Throws std::runtime_error with the script's output when the server does not start.
    FirebirdDeployment(const QString& dir, const QString& appserver);
    ~FirebirdDeployment(); // stops the server
    FirebirdDeployment(const FirebirdDeployment&) = delete;
    FirebirdDeployment& operator=(const FirebirdDeployment&) = delete;

    const QString& dir() const { return dir_; }
    const QString& appserver() const { return appserver_; }
    // The database as the application servers' settings file names it, with its users.
    DbSettings settings() const;
    // The process id of the Firebird server, 0 once it is stopped.
    qint64 serverPid() const;
    void stop();

private:
    QString runScript(const QStringList& arguments) const;
    void stopQuietly(); // for destructors: a failure is only logged

    QString dir_;
    QString appserver_;
    bool running_ = false;
};

// An application server process that the script starts on the deployment's database.
class AppServerProcess {
public:
    AppServerProcess(const FirebirdDeployment& deployment, const QString& log);
    ~AppServerProcess(); // stops it

    // Starts it on the port, or a free one for 0, and waits until it listens; throws
    // std::runtime_error with its log when it does not.
    void start(quint16 port = 0);
    // SIGTERM, and SIGKILL when it has not left after 5 s.
    void stop();
    void kill(); // SIGKILL

    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // Resident memory now, in MiB; -1 when it does not run.
    double residentMiB() const;

private:
    const FirebirdDeployment& deployment_;
    QString log_;
    QProcess process_;
    quint16 port_ = 0;
};

// Whether a process with this id exists.
bool processExists(qint64 pid);
