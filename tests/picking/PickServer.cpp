/*
 * Sets up the server side of the picking tests. PickServer wraps the demo server and records each
 * RPC call it is told of, keeping the lists under a mutex. It writes fixture rows straight into
 * the demo database with prepared SQL: materials, lots with their stock, and requests with their
 * lines. logOn prepares a LogonTarget's connection, client proxy and session as user 1 against a
 * running server.
 */
#include "tests/picking/PickServer.h"

#include "appserver/AppDatabase.h"
#include "appserver/DocumentStore.h"
#include "server/ClientProxy_Un.h"

#include <QSqlQuery>

PickServer::PickServer() {
    // Record takes Lock, as do Calls, Statements, BalancesAsked and clearCalls, so the lists are
    // never read while a call is being recorded.
    Demo.observeCalls([this](const QString& method, rpc::Call& call) { Record(method, call); });
}

// Values bind in the order given to the '?' placeholders of the prepared statement.
void PickServer::Exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(Demo.Database().owner());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

QVariant PickServer::Value(const QString& sql, const QVariantList& values) {
    QSqlQuery q(Demo.Database().owner());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
    return q.next() ? q.value(0) : QVariant();
}

void PickServer::AddMaterial(const QString& code, const QString& name) {
    Exec(QStringLiteral("INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr) "
                        "VALUES (?, ?, ?, 1, 2, '01')"),
         {code, name, name});
}

void PickServer::AddLot(const QString& material, const QString& lot, double opening, int receivedIn,
                        double received) {
    // The lot's id is the material and lot joined by '.', for example material 0001 and lot A give
    // 0001.A. The select copies names, measures and group from the material's row, so a lot of an
    // unknown material inserts no card.
    const QString id = material + QLatin1Char('.') + lot;
    Exec(QStringLiteral("INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr, "
                        "Partida) SELECT ?, Text_Text, Text_AltText, FirstMr, StekMr, Gr, ? "
                        "FROM MAT WHERE Id = ?"),
         {id, lot, material});
    // An2 holds the lot id, which the UPDATE below uses to find this stock row.
    Exec(QStringLiteral("INSERT INTO S_AMK_A (Godina, Smetka, An1, An2, DtNach) "
                        "VALUES (?, '302', '1', ?, ?)"),
         {QDate::currentDate().year(), id, opening});
    // The month becomes part of the column name, so receivedIn 3 writes DtM3. It is formatted into
    // the SQL because a column name cannot be a bound value.
    if (receivedIn > 0)
        Exec(QStringLiteral("UPDATE S_AMK_A SET DtM%1 = ? WHERE An2 = ?").arg(receivedIn),
             {received, id});
}

void PickServer::addRequest(const QString& number, const QString& customer,
                            const QList<FixtureLine>& lines, QDate date) {
    if (!date.isValid())
        date = RequestDate;
    QSqlDatabase db = Demo.Database().owner();
    // The document, the request header and its line rows are written in one transaction and
    // committed together at the end.
    db.transaction();
    // The header is record 1 with 24 text slots and each line has 16. Only the slots set here
    // carry values, and the rest stay empty.
    QStringList header(24);
    header[0] = date.toString(QStringLiteral("dd.MM.yyyy"));
    header[1] = number;
    header[16] = customer;
    header[17] = QStringLiteral("Клиент ") + customer;
    header[23] = QStringLiteral("МОЛ ") + customer;
    QList<DocRecord> records{{1, 20, header}};
    for (const FixtureLine& line : lines) {
        QStringList l(16);
        l[0] = QStringLiteral("1");
        l[1] = line.Material;
        l[5] = QString::number(line.Requested);
        l[10] = line.Account;
        l[12] = line.Material;
        l[13] = QStringLiteral("a3");
        l[14] = QStringLiteral("a4");
        l[15] = QStringLiteral("a5");
        // Numbering follows the records already in the list, so with two lines the header is 1 and
        // the lines are 2 and 3.
        records.append({int(records.size()) + 1, 22, l});
    }
    // The stored document's two archive numbers are written to Sar1 and Sar2, linking the
    // F_ZAIAVKI row to it.
    const StoredDocument doc = DocumentStore(db).store(610, date, number, 0, records);
    Exec(QStringLiteral("INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data, Sar1, Sar2) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)"),
         {date.year(), date.month(), number, customer, date, doc.arhNo1, doc.arhNo2});
    // Rd counts the lines from 1 in the order given, the same order as the document lines.
    int rd = 0;
    for (const FixtureLine& line : lines)
        Exec(QStringLiteral("INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol, DKol) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {date.year(), date.month(), number, ++rd, line.Material, "1", line.Account,
              line.Requested, line.Delivered});
    db.commit();
}

// Every method name is kept. For the two SQL methods and for SaldoAN the first text argument is
// also kept in its own list.
void PickServer::Record(const QString& method, rpc::Call& call) {
    std::lock_guard guard(Lock);
    CallList << method;
    if (method == QLatin1String("GetSQLResultFields") || method == QLatin1String("GetSQLResultTb"))
        StatementList << call.text(0);
    else if (method == QLatin1String("SaldoAN"))
        BalanceList << call.text(0);
}

QStringList PickServer::Calls() const {
    std::lock_guard guard(Lock);
    return CallList;
}

QStringList PickServer::Statements() const {
    std::lock_guard guard(Lock);
    return StatementList;
}

QStringList PickServer::BalancesAsked() const {
    std::lock_guard guard(Lock);
    return BalanceList;
}

// All three lists clear under one lock, so a reader never sees them partly cleared.
void PickServer::clearCalls() {
    std::lock_guard guard(Lock);
    CallList.clear();
    StatementList.clear();
    BalanceList.clear();
}

// Sets the connection parameters, opens the connection and builds the client proxy over it. It
// then makes the UserInit and FirmaLogin calls and sets the remaining session values to fixed
// ones.
void logOn(LogonTarget& target, quint16 port) {
    rpc::SqlConnection& SQLCn = target.connection();
    std::unique_ptr<TServerMethods1Client>& DSSrv = target.proxy();
    SessionState& Session = target.session();
    SQLCn.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    SQLCn.setParam(QStringLiteral("Port"), QString::number(port));
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("1"));
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("1111"));
    SQLCn.open();
    DSSrv = std::make_unique<TServerMethods1Client>(SQLCn.dbxConnection(), false);
    QString userSession;
    // lastFid starts at 0, is passed to UserInit and FirmaLogin, and is then stored as FirmId.
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    Session.OrvanUser =
        DSSrv->UserInit(QStringLiteral("1"), userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    // A refused firm log-in ends the whole test process through qFatal instead of returning.
    if (!DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        qFatal("pick server: firm log-in refused");
    Session.FirmId = lastFid;
    Session.KartKoefId = DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbKart"),
                                                      QStringLiteral("Mrka_Metro"), false);
    // GRFilt and GrSQLFilt hold the same two groups, once as a list and once as a quoted SQL list.
    Session.GRFilt = QStringList{QStringLiteral("01"), QStringLiteral("02")};
    Session.GrSQLFilt = QStringLiteral("'01','02'");
    Session.FromSkl = QStringLiteral("1");
    Session.DocPrefix = QStringLiteral("7");
}
