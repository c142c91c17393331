#pragma once

#include "app/LogonFlow.h"
#include "app/SessionState.h"
#include "dataset/ClientDataSet.h"
#include "picking/PickList.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/DemoServer.h"

#include <QStringList>
#include <QVariant>

#include <mutex>

// A request line as the fixture stores it: the document line and the summed quantities.
struct FixtureLine {
    QString Material;
    int Requested;
    int Delivered;
    QString Account;
};

// The application server on the demo database plus requests of the tests' own, served in this
// process. Every call is recorded; single methods can be replaced for one start.
class PickServer {
    // First member: it starts before and stops after everything that records its calls.
    DemoServer Demo;

public:
    using Replaced = DemoServer::Replaced;

    PickServer();
    ~PickServer() { Demo.Stop(); }

    void Exec(const QString& sql, const QVariantList& values = {});
    // The first value of the first row; null when there is no row.
    QVariant Value(const QString& sql, const QVariantList& values = {});
    // A material of group "01" with its stack measure (20 pieces a stack).
    void AddMaterial(const QString& code, const QString& name);
    // A lot card of the material and its stock in warehouse 1 under account 302, this year:
    // an opening balance plus what came in during month ReceivedIn (none when 0).
    void AddLot(const QString& material, const QString& lot, double opening, int receivedIn = 0,
                double received = 0);
    // Dated RequestDate unless a date is given.
    void addRequest(const QString& number, const QString& customer, const QList<FixtureLine>& lines,
                    QDate date = {});

    void Start(Replaced replaced = {}) { Demo.Start(std::move(replaced)); }
    quint16 Port() const { return Demo.Port(); }
    void callReal(const QString& method, rpc::Call& call) const { Demo.callReal(method, call); }

    // Method names called since the last clearCalls, in order.
    QStringList Calls() const;
    // The SQL texts sent to GetSQLResultFields and GetSQLResultTb.
    QStringList Statements() const;
    // The account analytics asked for with SaldoAN.
    QStringList BalancesAsked() const;
    void clearCalls();

    const QDate RequestDate = Demo.RequestDate;

private:
    void Record(const QString& method, rpc::Call& call);

    mutable std::mutex Lock;
    QStringList CallList;
    QStringList StatementList;
    QStringList BalanceList;
};

// What the work form holds for its flows, without the form: for tests that construct no widget.
struct WorkData : LogonTarget {
    WorkData() { definePickList(TempCDS); }

    rpc::SqlConnection SQLCn;
    std::unique_ptr<TServerMethods1Client> DSSrv;
    SessionState Session;
    ClientDataSet TempCDS;
    DetailRef DTSave_CDS;

    rpc::SqlConnection& connection() override { return SQLCn; }
    std::unique_ptr<TServerMethods1Client>& proxy() override { return DSSrv; }
    SessionState& session() override { return Session; }
    void showAfterLogon() override {}
};

// Logs the work form (or its data) on to the server as user 1 the way the logon does, and gives
// it the groups "01" and "02", warehouse 1 and document prefix 7.
void logOn(LogonTarget& target, quint16 port);
