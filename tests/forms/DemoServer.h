#pragma once

#include "rpc/Server.h"

#include <QString>
#include <QTemporaryDir>

#include <map>
#include <memory>

class AppDatabase;

// The application server on a demo database of its own, served in this process. A test may
// replace single methods of the server for one start.
class TDemoServer {
public:
    using TReplaced = std::map<QString, rpc::Handler>; // by method name, e.g. "NoToName"

    TDemoServer();
    ~TDemoServer();

    void Start(TReplaced replaced = {});
    void Stop();
    quint16 Port() const;
    int Connections() const;

    // The demo server's own method, for a replacement that changes what it answers.
    void CallReal(const QString& method, rpc::Call& call) const;

    // Messages the server wrote to its log, oldest first, as "type: text".
    QStringList LogMessages() const;

private:
    QTemporaryDir Dir;
    std::shared_ptr<AppDatabase> Db;
    std::shared_ptr<rpc::MethodTable> Real;
    std::unique_ptr<rpc::Server> Server;
};

// A port on this machine where nothing listens.
quint16 ClosedPort();
