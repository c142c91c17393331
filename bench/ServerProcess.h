#pragma once

#include <QProcess>
#include <QString>

// The application server run as a process of its own, as in production, on a database that
// its own "generate" command made: the benchmarks compare builds of the server this way.
class ServerProcess {
public:
    // Creates the database with `appserver generate` when it does not exist yet.
    static void generate(const QString& appserver, const QString& database, int materials,
                         int ledgerRows, int requests, int lines);

    ServerProcess(const QString& appserver, const QString& database);
    ~ServerProcess(); // stops the server
    quint16 port() const { return port_; }
    // Resident memory of the server process now, in MiB.
    double residentMiB() const;

private:
    QProcess process_;
    quint16 port_ = 0;
};
