/*
 * Runs the application server inside the test process on a private copy of a demo database. The
 * template database is created and filled once per process, then copied with its credentials file
 * into each DemoServer's temporary directory. Start rebuilds the method table from the server's
 * method list, taking a test's replacement by name or else the real handler, wraps each handler in
 * the observer if one is set, and listens on a free local port. Stop drops the server; Port and
 * Connections need a started one.
 */
#include "tests/support/DemoServer.h"

#include "appserver/AppDatabase.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "server/ServerMethodList.h"

#include <QDate>
#include <QFile>
#include <QSqlQuery>
#include <QTcpServer>

namespace {
// Creating a database takes seconds; every demo server of a test program starts from a copy of
// one made on first use.
const DbSettings& DemoTemplate(const QDate& requestDate) {
    static QTemporaryDir dir;
    // The static initializer runs once, so the requestDate of the first call is built into the
    // template for every later caller.
    static const DbSettings settings = [&] {
        DbSettings made;
        made.location = dir.filePath(QStringLiteral("template.fdb"));
        AppDatabase::create(made);
        AppDatabase database(made);
        insertDemoData(database, requestDate);
        database.closeThreadConnections();
        return made;
    }();
    return settings;
}

void CopyFile(const QString& from, const QString& to) {
    // qFatal ends the test program; QFile::copy also fails when the target already exists.
    if (!QFile::copy(from, to))
        qFatal("demo server: cannot copy %s", qPrintable(from));
}
} // namespace

DemoServer::DemoServer() {
    DbSettings settings;
    settings.location = Dir.filePath(QStringLiteral("demo.fdb"));
    const DbSettings& demo = DemoTemplate(RequestDate);
    CopyFile(demo.location, settings.location);
    CopyFile(demo.credentialsLocation(), settings.credentialsLocation());
    Db = std::make_shared<AppDatabase>(settings);
    Real = makeMethodTable(Db);
}

DemoServer::~DemoServer() {
    Stop();
    Db->closeThreadConnections();
}

void DemoServer::Start(Replaced replaced) {
    Stop();
    auto table = std::make_shared<rpc::MethodTable>();
    for (const ServerMethod* listed : methods::All) {
        const QString method = listed->name();
        const rpc::Method* real = Real->find(listed->commandText());
        const auto own = replaced.find(method);
        // Replacements are keyed by the short method name, real handlers by command text.
        rpc::Handler handler = own == replaced.end() ? real->handler : own->second;
        if (Observer)
            handler = [observer = Observer, method, handler](rpc::Call& call) {
                observer(method, call);
                handler(call);
            };
        table->add(real->commandText, real->signature, handler);
    }
    Server = std::make_unique<rpc::Server>(loadCredentials(*Db), table);
    if (!Server->listen(QHostAddress::LocalHost, 0))
        qFatal("demo server: %s", qPrintable(Server->errorString()));
}

void DemoServer::observeCalls(CallObserver observer) {
    Observer = std::move(observer);
}

void DemoServer::Stop() {
    Server.reset();
}

quint16 DemoServer::Port() const {
    return Server->serverPort();
}

int DemoServer::Connections() const {
    return Server->connectionCount();
}

void DemoServer::callReal(const QString& method, rpc::Call& call) const {
    Real->find(QStringLiteral("TServerMethods1.") + method)->handler(call);
}

QStringList DemoServer::logMessages() const {
    QSqlQuery q(Db->owner());
    execOrThrow(q, QStringLiteral("SELECT MsgType, Msg FROM SRV_LOG ORDER BY Stamp"));
    QStringList messages;
    while (q.next())
        messages << q.value(0).toString() + QStringLiteral(": ") + q.value(1).toString();
    return messages;
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when probe goes
}
