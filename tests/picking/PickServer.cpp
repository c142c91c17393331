#include "tests/picking/PickServer.h"

#include "appserver/AppDatabase.h"
#include "appserver/DocumentStore.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"

#include <QSqlQuery>

PickServer::PickServer() {
    Demo.observeCalls([this](const QString& method, rpc::Call& call) { Record(method, call); });
}

void PickServer::Exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(Demo.Database().owner());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

void PickServer::addRequest(const QString& number, const QString& customer,
                            const QList<FixtureLine>& lines) {
    QSqlDatabase db = Demo.Database().owner();
    db.transaction();
    QStringList header(24);
    header[0] = RequestDate.toString(QStringLiteral("dd.MM.yyyy"));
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
        l[12] = line.Material + QStringLiteral(".a2");
        l[13] = QStringLiteral("a3");
        l[14] = QStringLiteral("a4");
        l[15] = QStringLiteral("a5");
        records.append({int(records.size()) + 1, 22, l});
    }
    const StoredDocument doc = DocumentStore(db).store(610, RequestDate, number, 0, records);
    Exec(QStringLiteral("INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data, Sar1, Sar2) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)"),
         {RequestDate.year(), RequestDate.month(), number, customer, RequestDate, doc.arhNo1,
          doc.arhNo2});
    int rd = 0;
    for (const FixtureLine& line : lines)
        Exec(QStringLiteral("INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol, DKol) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
             {RequestDate.year(), RequestDate.month(), number, ++rd, line.Material, "1",
              line.Account, line.Requested, line.Delivered});
    db.commit();
}

void PickServer::Record(const QString& method, rpc::Call& call) {
    std::lock_guard guard(Lock);
    CallList << method;
    if (method == QLatin1String("GetSQLResultFields") || method == QLatin1String("GetSQLResultTb"))
        StatementList << call.text(0);
}

QStringList PickServer::Calls() const {
    std::lock_guard guard(Lock);
    return CallList;
}

QStringList PickServer::Statements() const {
    std::lock_guard guard(Lock);
    return StatementList;
}

void PickServer::clearCalls() {
    std::lock_guard guard(Lock);
    CallList.clear();
    StatementList.clear();
}

void logOn(TWork_Frm& form, quint16 port) {
    form.SQLCn.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    form.SQLCn.setParam(QStringLiteral("Port"), QString::number(port));
    form.SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("1"));
    form.SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("1111"));
    form.SQLCn.open();
    form.DSSrv = std::make_unique<TServerMethods1Client>(form.SQLCn.dbxConnection(), false);
    QString userSession;
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    form.Session.OrvanUser =
        form.DSSrv->UserInit(QStringLiteral("1"), userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    if (!form.DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        qFatal("pick server: firm log-in refused");
    form.Session.KartKoefId = form.DSSrv->RemKartArray_OpenKart(
        QStringLiteral("@DbKart"), QStringLiteral("Mrka_Metro"), false);
    form.Session.GRFilt = QStringList{QStringLiteral("01"), QStringLiteral("02")};
    form.Session.GrSQLFilt = QStringLiteral("'01','02'");
    form.Session.FromSkl = QStringLiteral("1");
    form.Session.DocPrefix = QStringLiteral("7");
}
