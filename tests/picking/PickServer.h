#pragma once

#include "DemoServer.h"

#include <QStringList>
#include <QVariant>

#include <mutex>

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
    // First member: it starts before and stops after everything that records its calls.
    TDemoServer Demo;

public:
    using TReplaced = TDemoServer::TReplaced;

    TPickServer();
    ~TPickServer() { Demo.Stop(); }

    void Exec(const QString& sql, const QVariantList& values = {});
    // A material of group "01" with its stack measure (20 pieces a stack).
    void AddMaterial(const QString& code, const QString& name);
    // A lot card of the material and its stock in warehouse 1 under account 302, this year:
    // an opening balance plus what came in during month ReceivedIn (none when 0).
    void AddLot(const QString& material, const QString& lot, double opening, int receivedIn = 0,
                double received = 0);
    void AddRequest(const QString& number, const QString& customer,
                    const QList<TFixtureLine>& lines);

    void Start(TReplaced replaced = {}) { Demo.Start(std::move(replaced)); }
    quint16 Port() const { return Demo.Port(); }
    void CallReal(const QString& method, rpc::Call& call) const { Demo.CallReal(method, call); }

    // Method names called since the last ClearCalls, in order.
    QStringList Calls() const;
    // The SQL texts sent to GetSQLResultFields and GetSQLResultTb.
    QStringList Statements() const;
    // The account analytics asked for with SaldoAN.
    QStringList BalancesAsked() const;
    void ClearCalls();

    const QDate RequestDate = Demo.RequestDate;

private:
    void Record(const QString& method, rpc::Call& call);

    mutable std::mutex Lock;
    QStringList CallList;
    QStringList StatementList;
    QStringList BalanceList;
};

// Logs the work form on to the server as user 1 the way the logon does, and gives it the
// groups "01" and "02", warehouse 1 and document prefix 7.
void LogOn(TWork_Frm& form, quint16 port);
