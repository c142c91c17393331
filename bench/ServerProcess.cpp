/*
 * Runs the server binary as a child process. generate builds a database once through the binary's
 * generate command. The constructor starts the server on a port it chooses and learns that port by
 * re-reading the standard-error log file until a "listening on" line appears. The destructor stops
 * the process, and residentMiB reads its resident size from /proc. A start that fails, or that
 * gives no port within 60 seconds, ends the program through qFatal.
 */
#include "bench/ServerProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <cstdio>

void ServerProcess::generate(const QString& appserver, const QString& database, int materials,
                             int ledgerRows, int requests, int lines) {
    // Any existing file counts as already generated, whatever it holds: to rebuild, remove the
    // file first.
    if (QFile::exists(database))
        return;
    std::printf("generating %s (%d materials, %d ledger rows, %d request(s) of %d lines)...\n",
                qPrintable(database), materials, ledgerRows, requests, lines);
    std::fflush(stdout);
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(appserver, {"generate", "-d", database, "--materials", QString::number(materials),
                        "--ledger-rows", QString::number(ledgerRows), "--requests",
                        QString::number(requests), "--lines", QString::number(lines)});
    // The wait has no timeout (-1). A crash or a nonzero exit code aborts the benchmark.
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        qFatal("%s generate failed", qPrintable(appserver));
}

ServerProcess::ServerProcess(const QString& appserver, const QString& database) {
    // Into a file, so that a full pipe never holds the server up.
    const QString log = database + ".log";
    process_.setStandardErrorFile(log, QIODevice::Truncate);
    // Port 0 lets the server pick a free port, which is why the port has to be read back from its
    // log.
    process_.start(appserver, {"run", "-d", database, "--port", "0", "--plain-tcp"});
    if (!process_.waitForStarted())
        qFatal("cannot start %s", qPrintable(appserver));
    // The server names its port on its standard error once it listens.
    static const QRegularExpression listening(R"(listening on [^:\s]+:(\d+))");
    QByteArray said;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 60000) {
        // Serves as a 200 ms pause that returns early once the process exits. The whole log is
        // then read again, so a line written between polls is still found.
        process_.waitForFinished(200);
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            said = file.readAll();
        const QRegularExpressionMatch m = listening.match(QString::fromUtf8(said));
        if (m.hasMatch()) {
            port_ = quint16(m.captured(1).toUInt());
            return;
        }
        // A server that has stopped will never announce a port, so the wait ends here instead of
        // after 60 s. said keeps its last output for the message.
        if (process_.state() != QProcess::Running)
            break;
    }
    qFatal("the server did not start: %s", said.constData());
}

ServerProcess::~ServerProcess() {
    // Asks for a clean shutdown first and kills the process only if it is still running after 10
    // s.
    process_.terminate();
    if (!process_.waitForFinished(10000))
        process_.kill();
}

double ServerProcess::residentMiB() const {
    QFile status(QString("/proc/%1/status").arg(process_.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    return -1;
}
