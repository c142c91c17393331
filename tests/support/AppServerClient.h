#pragma once

#include "appserver/DemoData.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <memory>

class MemTable;

// One line of an issue document as the client's save sends it.
struct DocLine {
    QString material;
    QString lot;
    int amount;
    QString request; // empty: not tied to a request
    QString account = "302";
};

// The stream that the client's save sends for SOBRA: header 3011 and line records 3014; the
// request lines are those of requests of requestDate.
QByteArray issueDocument(const QString& number, const QList<DocLine>& lines,
                         const QDate& requestDate);

// A terminal's connection to an application server through the client's real proxy, logged on
// with a user number and password.
class AppServerClient {
public:
    AppServerClient(quint16 port, const QString& user, const QString& password);

    bool logIntoFirm(int firm = demo::firmId);
    double saldo(const QString& key, int month = QDate::currentDate().month());
    // Stores an issue document for the user; false when its number is taken.
    bool sobra(const QByteArray& doc, qint64& sar1, qint64& sar2, int user = 1);
    // The rows of a client statement in the in-memory table's format; nothing when it failed.
    std::unique_ptr<MemTable> stock(const QString& sql);

    rpc::SqlConnection connection;
    std::unique_ptr<TServerMethods1Client> proxy;
};
