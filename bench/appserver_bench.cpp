// Stock query and SaldoAN through the application server, next to the same SQL
// run directly on the database, on a generated data set (10,000 materials,
// 1,000,000 ledger rows). Usage: appserver_bench [database file] [--regenerate]
#include "appserver/AppDatabase.h"
#include "appserver/DataGenerator.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "dataset/ClientDataSet.h"
#include "server/ClientProxy_Un.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The number of counted rounds. The loop runs one more round as a warm-up.
constexpr int samples = 300;

// Builds the stock at the end of month `month`. The stock is the opening debit plus monthly debits
// 1..month, minus the same credits; for month 2 it is (DtNach+DtM1+DtM2) - (KtNach+KtM1+KtM2). It
// covers every An2 starting with the material and a dot, in both S_AMK_A and S_AMK_D. Only lots
// whose MAT row has FinPartida=0 and whose summed stock is above zero are kept. The material is
// pasted into the text, not bound.
QString stockSql(const QString& material, int year, int month) {
    QString dt = "(DtNach";
    QString kt = "(KtNach";
    for (int i = 1; i <= month; ++i) {
        dt += "+DtM" + QString::number(i);
        kt += "+KtM" + QString::number(i);
    }
    dt += ") ";
    kt += ") ";
    const QString y = QString::number(year);
    const QString like = "'" + material + ".%'";
    return "Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_A A Where (A.Godina=" + y +
           ")And(A.Smetka='302')And(A.An1='1')And(A.An2 like " + like +
           ")And(A.BelK=0)Union All Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_D D Where (D.Godina=" + y +
           ")And(D.Smetka='302')And(D.An1='1')And(D.An2 like " + like +
           ")And(D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 Group "
           "By AN2 having Sum(NalKol)>0";
}

// The balance SaldoAN computes, as plain SQL with the key written in.
QString saldoSql(const QString& key, int year, int month) {
    // Uses the same month sums as stockSql, but with an exact An2 match. %1 is filled with each
    // table name in turn, and the outer SUM adds the two parts.
    QString dt = "DtNach";
    QString kt = "KtNach";
    for (int i = 1; i <= month; ++i) {
        dt += " + DtM" + QString::number(i);
        kt += " + KtM" + QString::number(i);
    }
    const QString part = "SELECT (" + dt + ") - (" + kt +
                         ") AS B FROM %1 WHERE Godina = " + QString::number(year) +
                         " AND BelK = 0 AND Smetka = '302' AND An1 = '1' AND An2 = '" + key + "'";
    return "SELECT SUM(B) FROM (" + part.arg("S_AMK_A") + " UNION ALL " + part.arg("S_AMK_D") + ")";
}

struct Stats {
    double median;
    double p95;
};

// Takes a copy and sorts it. The median is the element at size/2 and p95 the element at
// size*95/100; for 300 samples these are indices 150 and 285. The vector must not be empty.
Stats stats(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100]};
}

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The ratio is the server median over the direct median: 2.00 means the server path takes twice as
// long.
void report(const char* what, const Stats& server, const Stats& direct) {
    std::printf("%-22s server median %7.3f ms  p95 %7.3f ms | direct median %7.3f ms  p95 %7.3f "
                "ms | ratio %.2f\n",
                what, server.median, server.p95, direct.median, direct.p95,
                server.median / direct.median);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    DbSettings settings;
    settings.location = "/tmp/appserver-bench.fdb";
    // Every argument not starting with "--" is taken as the database path, and the last one wins.
    for (const QString& a : args)
        if (!a.startsWith("--"))
            settings.location = a;
    // Removing the file makes the block below build it again.
    if (args.contains("--regenerate"))
        QFile::remove(settings.location);

    // Runs only when the file is missing. Its time is printed on its own and is not part of the
    // samples.
    if (!QFile::exists(settings.location)) {
        QElapsedTimer t;
        t.start();
        AppDatabase::create(settings);
        AppDatabase db(settings);
        insertDemoData(db, QDate::currentDate());
        generateData(db, GeneratorOptions{});
        db.closeThreadConnections();
        std::printf("generated %s (10,000 materials, 1,000,000 ledger rows) in %.1f s\n",
                    qPrintable(settings.location), elapsedMs(t) / 1000);
    }

    auto db = std::make_shared<AppDatabase>(settings);
    // An in-process server on a free loopback port, sharing the database object with the direct
    // queries below.
    rpc::Server server(loadCredentials(*db), makeMethodTable(db));
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(server.errorString()));
    rpc::SqlConnection connection;
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(server.serverPort()));
    connection.setParam("DSAuthenticationUser", QString::number(demo::users[0].number));
    connection.setParam("DSAuthenticationPassword", demo::users[0].password);
    connection.open();
    TServerMethods1Client proxy(connection.dbxConnection(), false);
    {
        std::unique_ptr<QIODevice> prava;
        qint64 size = 0;
        int counter = 0;
        int state = 0;
        QString msg;
        // Calls made through the proxy below depend on this firm login succeeding. Its output
        // arguments are discarded at the end of the block.
        if (!proxy.FirmaLogin(demo::firmId, prava, size, counter, state, msg))
            qFatal("firm login refused");
    }

    const QDate today = QDate::currentDate();
    QSqlDatabase direct = db->owner(); // the same database, read without the server
    std::vector<double> serverStock, directStock, serverSaldo, directSaldo;
    qint64 rows = 0;
    for (int i = -1; i < samples; ++i) { // the first round warms up and is not counted
        // For example, i = 0 gives material 13, i = 1 gives 7932, and i = 2 gives 5851. Because
        // 7919 has no common factor with 10000, the 300 counted rounds each hit a different
        // material.
        const QString material = generatedMaterial(i < 0 ? 0 : (i * 7919 + 13) % 10000);
        const QString key = material + ".240101";
        const QString sql = stockSql(material, today.year(), today.month());

        QElapsedTimer t;
        t.start();
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        // The server time includes decoding the stream into a MemTable, so both sides end with the
        // rows in hand.
        proxy.GetSQLResultTb(sql, stream, size, idx, 1);
        MemTable table;
        table.LoadFromStream(*stream);
        const double viaServer = elapsedMs(t);
        rows += table.RecordCount();

        t.restart();
        QSqlQuery q(direct);
        // The direct side only steps through the rows and counts them, with nothing copied into a
        // table.
        q.setForwardOnly(true);
        q.exec(sql);
        qint64 directRows = 0;
        while (q.next())
            ++directRows;
        const double onDatabase = elapsedMs(t);
        // Both paths must return the same number of rows, or the timings would not describe the
        // same work.
        if (directRows != table.RecordCount())
            qFatal("row counts differ for %s", qPrintable(material));

        t.restart();
        const double balance =
            proxy.SaldoAN("302/1/" + key, today.month(), true, false, "", false, today.year());
        const double saldoServer = elapsedMs(t);

        t.restart();
        q.exec(saldoSql(key, today.year(), today.month()));
        q.next();
        const double saldoDirect = elapsedMs(t);
        // The two balances are compared exactly. Any difference aborts the run.
        if (q.value(0).toDouble() != balance)
            qFatal("balances differ for %s", qPrintable(key));

        // The warm-up round (i = -1) is checked but not recorded.
        if (i >= 0) {
            serverStock.push_back(viaServer);
            directStock.push_back(onDatabase);
            serverSaldo.push_back(saldoServer);
            directSaldo.push_back(saldoDirect);
        }
    }
    std::printf("%d materials, %.1f lots with stock each on average\n", samples,
                double(rows) / (samples + 1));
    report("stock query", stats(serverStock), stats(directStock));
    report("SaldoAN", stats(serverSaldo), stats(directSaldo));
    // Releases this copy of the connection handle so that none is still in use when the database
    // closes its connections.
    direct = QSqlDatabase();
    db->closeThreadConnections();
    return 0;
}
