#pragma once

#include "rpc/Server.h"

#include <QDate>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <map>
#include <memory>
#include <mutex>

class AppDatabase;
class TWork_Frm;

// A request line as the fixture stores it: the document line and the summed quantities.
struct TFixtureLine {
    QString Material;
    int Requested;
    int Delivered;
    QString Account;
};

// The application server on the demo database plus requests of the tests' own, served in this
// process. Every call is recorded; single methods can be replaced for one start.
class TPickServer {
public:
    using TReplaced = std::map<QString, rpc::Handler>; // by method name, e.g. "ExtractDocument"

    TPickServer();
    ~TPickServer();

    void Exec(const QString& sql, const QVariantList& values = {});
    void AddRequest(const QString& number, const QString& customer,
                    const QList<TFixtureLine>& lines);

    void Start(TReplaced replaced = {});
    quint16 Port() const;
    void CallReal(const QString& method, rpc::Call& call) const;

    // Method names called since the last ClearCalls, in order.
    QStringList Calls() const;
    // The SQL texts sent to GetSQLResultFields.
    QStringList Statements() const;
    void ClearCalls();

    const QDate RequestDate = QDate::currentDate();

private:
    void Record(const QString& method, rpc::Call& call);

    QTemporaryDir Dir;
    std::shared_ptr<AppDatabase> Db;
    std::shared_ptr<rpc::MethodTable> Real;
    std::unique_ptr<rpc::Server> Server;
    mutable std::mutex Lock;
    QStringList CallList;
    QStringList StatementList;
};

// Logs the work form on to the server as user 1 the way the logon does, and gives it the
// groups "01" and "02", warehouse 1 and document prefix 7.
void LogOn(TWork_Frm& form, quint16 port);
