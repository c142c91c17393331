#pragma once

#include "rpc/Server.h"

#include <QDate>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

class AppDatabase;

// The application server on a demo database of its own, served in this process. A test may
// replace single methods of the server for one start, and watch every call.
class DemoServer {
public:
    using Replaced = std::map<QString, rpc::Handler>; // by method name, e.g. "NoToName"
    // Runs on the connection's thread before each call, with the method's name.
    using CallObserver = std::function<void(const QString& method, rpc::Call& call)>;

    DemoServer();
    ~DemoServer();

    // The day of the demo requests.
    const QDate RequestDate = QDate::currentDate();
    AppDatabase& Database() const { return *Db; }

    // Takes effect at the next Start.
    void observeCalls(CallObserver observer);
    void Start(Replaced replaced = {});
    void Stop();
    quint16 Port() const;
    int Connections() const;

    // The demo server's own method, for a replacement that changes what it answers.
    void callReal(const QString& method, rpc::Call& call) const;

    // Messages the server wrote to its log, oldest first, as "type: text".
    QStringList logMessages() const;

private:
    QTemporaryDir Dir;
    std::shared_ptr<AppDatabase> Db;
    std::shared_ptr<rpc::MethodTable> Real;
    CallObserver Observer;
    std::unique_ptr<rpc::Server> Server;
};

// A port on this machine where nothing listens.
quint16 closedPort();
