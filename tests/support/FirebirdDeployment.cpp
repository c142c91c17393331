/*
 * Runs scripts/firebird-server.sh through bash to set up and tear down a Firebird server in a test
 * folder, and to run application servers against it. FirebirdDeployment starts the server in its
 * constructor and reads the folder the script fills: appserver.ini for the database settings and
 * firebird.pid for the server's process id. AppServerProcess borrows a deployment for its folder
 * and appserver argument, and must not outlive it. It appends the server's output to a log file
 * and reads that log back to learn the port the server listens on.
 */
#include "tests/support/FirebirdDeployment.h"

#include "tests/support/DemoServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <csignal>
#include <stdexcept>

namespace {

// PICK_SOURCE_DIR is a compile-time macro, so the script is always taken from the source tree,
// whatever the tests' working directory.
const QString script = QStringLiteral(PICK_SOURCE_DIR "/scripts/firebird-server.sh");

} // namespace

// Signal 0 sends nothing; kill only reports whether the process can be signalled, so a process
// owned by another user also counts as absent.
bool processExists(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

FirebirdDeployment::FirebirdDeployment(const QString& dir, const QString& appserver)
    : dir_(dir)
    , appserver_(appserver) {
    // Set before the script runs, so that a failed start still makes stopQuietly run the stop
    // script and clear away whatever was half set up.
    running_ = true;
    try {
        runScript({"start", "--dir", dir_, "--port", QString::number(closedPort()), "--appserver",
                   appserver_});
    } catch (...) {
        stopQuietly();
        throw;
    }
}

FirebirdDeployment::~FirebirdDeployment() {
    stopQuietly();
}

void FirebirdDeployment::stopQuietly() {
    try {
        stop();
    } catch (const std::exception& e) {
        qWarning("%s", e.what());
    }
}

// Stdout and stderr are merged, so an error message carries everything the script printed. A
// script that takes longer than 180 s counts as failed.
QString FirebirdDeployment::runScript(const QStringList& arguments) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("bash", QStringList{script} + arguments);
    const bool finished = p.waitForFinished(180000);
    const QString output = QString::fromLocal8Bit(p.readAll());
    if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("firebird-server.sh " + arguments.join(' ').toStdString() +
                                 " failed: " + output.toStdString());
    return output;
}

DbSettings FirebirdDeployment::settings() const {
    const QSettings ini(dir_ + "/appserver.ini", QSettings::IniFormat);
    return DbSettings::fromSettings(ini);
}

qint64 FirebirdDeployment::serverPid() const {
    QFile file(dir_ + "/firebird.pid");
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // A missing file or unparsable text both yield 0.
    return file.readAll().trimmed().toLongLong();
}

void FirebirdDeployment::stop() {
    if (!running_)
        return;
    // Cleared before the script runs, so a stop that throws is not tried again by the destructor.
    running_ = false;
    runScript({"stop", "--dir", dir_});
}

AppServerProcess::AppServerProcess(const FirebirdDeployment& deployment, const QString& log)
    : deployment_(deployment)
    , log_(log) {}

AppServerProcess::~AppServerProcess() {
    stop();
}

void AppServerProcess::start(quint16 port) {
    // Into a file, so that a full pipe never holds the server up.
    process_.setStandardOutputFile(log_, QIODevice::Append);
    process_.setStandardErrorFile(log_, QIODevice::Append);
    QFile file(log_);
    // The log is opened for appending, so the offset of its old end lets the scan below read only
    // this run's output.
    const qint64 before = file.exists() ? file.size() : 0;
    process_.start("bash", {script, "appserver", "--dir", deployment_.dir(), "--appserver",
                            deployment_.appserver(), "--port", QString::number(port)});
    if (!process_.waitForStarted())
        throw std::runtime_error("cannot start " + script.toStdString());
    // The server names its port once it listens.
    static const QRegularExpression listening(R"(listening on [^:\s]+:(\d+))");
    QString said;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        // Serves as a 100 ms sleep that returns early when the process exits.
        process_.waitForFinished(100);
        if (file.open(QIODevice::ReadOnly)) {
            file.seek(before);
            said = QString::fromUtf8(file.readAll());
            file.close();
        }
        const QRegularExpressionMatch m = listening.match(said);
        if (m.hasMatch()) {
            port_ = quint16(m.captured(1).toUInt());
            return;
        }
        // A server that exits without listening fails at once, without waiting out the 60 s.
        if (process_.state() != QProcess::Running)
            break;
    }
    kill();
    throw std::runtime_error("the application server did not start: " + said.toStdString());
}

void AppServerProcess::stop() {
    if (!running())
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000))
        kill();
}

void AppServerProcess::kill() {
    if (!running())
        return;
    process_.kill();
    process_.waitForFinished(-1);
}

double AppServerProcess::residentMiB() const {
    QFile status(QString("/proc/%1/status").arg(pid()));
    if (!running() || !status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}
