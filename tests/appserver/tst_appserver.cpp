// The application server through the client's real proxy, against a server in
// this process on a loopback port and a fresh demo database.
#include "app/TextHelpers.h"
#include "appserver/AppDatabase.h"
#include "appserver/ClientSql.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "dataset/ClientDataSet.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/AppServerClient.h"

#include <QBuffer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

namespace {

// Ends every value with NUL, the last one included, so {"62", "0"} gives "62", NUL, "0", NUL, the
// form in which NoToName and GetSQLResultFields return values.
QString values(const QStringList& list) {
    QString text;
    for (const QString& v : list)
        text += v + QChar(0);
    return text;
}

// The demo data is inserted for requestDate, 15 March of the current year, so the expected rows
// hold in any year.
const int thisYear = QDate::currentDate().year();
const QDate requestDate(thisYear, 3, 15);
const QString requestDateText = requestDate.toString("dd.MM.yyyy");
// Only materials in groups 01 and 02 count in the request sums, so a request for other groups sums
// to two empty values.
const QString groupFilter = "'01','02'";

// The client's statements, built from the same pieces as the client builds them.
QString sumsStatement(const QString& year, const QString& month, const QString& number) {
    // The number goes through sqlString, so a quote inside it stays part of the value and matches
    // no request.
    return "Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left join \"MAT\" "
           "mat on (mat.id=zk.st)  Where (God=" +
           year + ")And(Mes=" + month + ")And(NDoc=" + sqlString(number) + ")And (Mat.Gr in (" +
           groupFilter + "))";
}

// The detailed form groups by document, customer and date; the summed form groups by customer
// group, so quantities of one material add up across documents. The subgroup is applied only
// together with a group, and the date range starts and ends on the same day.
QString dayStatement(bool detailed, const QString& group, const QString& subgroup,
                     const QString& warehouse) {
    QString sql =
        detailed
            ? "Select A.NDoc,A.NCust,A.Data,B.skl,B.Sm,B.St,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as "
              "ZSt,Sum(B.DKol)As DKol,Sum(B.DSt)As Dst From \"F_ZAIAVKI\" A left join "
              "\"KLIENTY\" KL on (Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  Where (A.Data Between "
            : "Select Kl.grupa,B.skl,B.St,B.Sm,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as ZSt,Sum(B.DKol)As "
              "DKol,Sum(B.DSt)As Dst,B.PoFakt From \"F_ZAIAVKI\" A left join \"KLIENTY\" KL on "
              "(Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  Where (A.Data Between ";
    sql += sqlString(requestDateText) + " And " + sqlString(requestDateText) + ")";
    if (!group.isEmpty()) {
        sql += "And(KL.grupa=" + sqlString(group) + ")";
        if (!subgroup.isEmpty())
            sql += "And(KL.podgrupa=" + sqlString(subgroup) + ")";
    }
    if (!warehouse.isEmpty())
        sql += "And(B.Skl=" + sqlString(warehouse) + ")";
    sql += detailed ? "And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) group by "
                      "Ndoc,NCust,Data,skl,st,Sm"
                    : "And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) group by "
                      "grupa,skl,st,Sm,PoFakt";
    return sql;
}

QString stockStatement(const QString& material, const QString& warehouse,
                       const QString& smFilt = "Smetka='302'") {
    // Builds the balance from the opening value plus each month up to the current one: in May this
    // is "(DtNach+DtM1+DtM2+DtM3+DtM4+DtM5) ", the same for Kt.
    const int n = QDate::currentDate().month();
    QString dt = "(DtNach";
    QString kt = "(KtNach";
    for (int i = 1; i <= n; ++i) {
        dt += "+DtM" + QString::number(i);
        kt += "+KtM" + QString::number(i);
    }
    dt += ") ";
    kt += ") ";
    const QString year = QString::number(thisYear);
    // Unions the two ledger tables, matches every lot of the material through the "material."
    // prefix, drops lots with FinPartida set and keeps only positive balances.
    return "Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_A A Where (A.Godina=" + year + ")And(A." + smFilt +
           ")And(A.An1=" + sqlString(warehouse) + ")And(A.An2 like " + sqlString(material + ".%") +
           ")And(A.BelK=0)" + "Union All " + "Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_D D Where (D.Godina=" + year + ")And(D." + smFilt +
           ")And(D.An1=" + sqlString(warehouse) + ")And(D.An2 like " + sqlString(material + ".%") +
           ")And(D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 Group "
           "By AN2 having Sum(NalKol)>0";
}

// "An2=NalKol" per row, in An2 order.
QStringList stockRows(MemTable& table) {
    // Sorting by An2 makes the rows come out in a fixed order whatever order the server sent them
    // in.
    table.SetIndexFieldNames("An2");
    QStringList rows;
    for (table.First(); !table.Eof(); table.Next())
        rows << table.FieldByName("An2")->AsString() + "=" +
                    table.FieldByName("NalKol")->AsString();
    return rows;
}

QByteArray issueDocument(const QString& number, const QList<DocLine>& lines) {
    // Issues every test document with the request date, so it matches the demo request.
    return issueDocument(number, lines, requestDate);
}

// Reads the whole stream into a new dataset that the caller owns.
std::unique_ptr<ClientDataSet> loaded(std::unique_ptr<QIODevice>& stream) {
    auto set = std::make_unique<ClientDataSet>();
    set->LoadFromStream(*stream);
    return set;
}

using Client = AppServerClient;

} // namespace

class AppServerTest : public QObject {
    Q_OBJECT

private:
    // Holds the demo database file for the run.
    QTemporaryDir dir;
    // Shared with the server's method table, which gets it in initTestCase.
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<rpc::Server> server;
    // The logged-on client that most test functions use, user 1 in the default firm.
    std::unique_ptr<Client> client;

    // qFatal ends the whole run, because the tests after it cannot work without a logged-on
    // client.
    std::unique_ptr<Client> connect(const QString& user = "1", const QString& password = "1111") {
        auto c = std::make_unique<Client>(server->serverPort(), user, password);
        if (!c->logIntoFirm())
            qFatal("firm login refused");
        return c;
    }
    // Until a statement starting so runs (waits) on another attachment, at most 60 s.
    bool waitForStatement(const QString& start) {
        const QString name = "statement-watch";
        bool running = false;
        {
            QSqlDatabase watch =
                openDatabase(name, db->settings(), db->settings().user, db->settings().password);
            QSqlQuery q(watch);
            const QString sql = "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1 AND "
                                "MON$SQL_TEXT STARTING WITH " +
                                sqlString(start);
            for (int i = 0; i < 600 && !running; ++i) {
                // Prepared again each time: a transaction of its own, a new view of the
                // monitoring tables.
                if (!q.exec(sql) || !q.next())
                    qFatal("the monitoring tables cannot be read");
                running = q.value(0).toInt() > 0;
                if (!running)
                    QTest::qWait(100);
            }
        }
        QSqlDatabase::removeDatabase(name);
        return running;
    }
    // Reads the first column of the first row through the owner connection; any failure aborts the
    // run.
    int count(const QString& sql) {
        QSqlQuery q(db->owner());
        if (!q.exec(sql) || !q.next())
            qFatal("count failed: %s", qPrintable(sql));
        return q.value(0).toInt();
    }

private slots:
    // The database must be created and filled before the server loads its credentials from it.
    // Port 0 lets the system pick a free loopback port, which connect then reads back from the
    // server.
    void initTestCase() {
        QVERIFY(dir.isValid());
        DbSettings settings;
        settings.location = dir.filePath("demo.fdb");
        AppDatabase::create(settings);
        db = std::make_shared<AppDatabase>(settings);
        insertDemoData(*db, requestDate);
        server = std::make_unique<rpc::Server>(loadCredentials(*db), makeMethodTable(db));
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        client = connect();
    }

    // The client goes before the server it is connected to, and the database's per-thread
    // connections are closed last.
    void cleanupTestCase() {
        client.reset();
        server.reset();
        db->closeThreadConnections();
    }

    void logOn() {
        Client c(server->serverPort(), "2", "2222");
        // Without the flag the reply is the bare version; with it, "@" and a dd.MM.yyyy date
        // follow.
        QCOMPARE(c.proxy->GetServerVersion(false), QString(APPSERVER_VERSION));
        const QString version = c.proxy->GetServerVersion(true);
        QVERIFY(version.startsWith(QString(APPSERVER_VERSION) + "@"));
        QVERIFY(QDate::fromString(version.section('@', 1).left(10), "dd.MM.yyyy").isValid());

        // Data calls need a firm.
        QString text;
        // A data call made before any firm is chosen is refused.
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, c.proxy->GetNastrX(750, 0, 0, 1));

        QString session;
        // Set to -5 so the checks show that UserInit wrote them.
        int lang = -5;
        int lastFid = -5;
        std::unique_ptr<QIODevice> stream = std::make_unique<QBuffer>();
        qint64 size = 0;
        // A second UserInit on the same connection with another user is refused.
        QCOMPARE(c.proxy->UserInit("2", session, lang, lastFid, stream, size), 2);
        QVERIFY(!session.isEmpty());
        QCOMPARE(lastFid, demo::firmId);
        QCOMPARE(stream->size(), size);
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 c.proxy->UserInit("1", session, lang, lastFid, stream, size));

        // A firm the user is not granted gives false, and the same client can still log into its
        // own firm afterwards.
        QVERIFY(!c.logIntoFirm(99)); // not granted
        QVERIFY(c.logIntoFirm());
        QCOMPARE(c.proxy->GetNastrX(750, 0, 0, 1), QString("0"));
        QCOMPARE(c.proxy->GetNastrX(1, 705, 301, 326), QString("1"));
        // An unknown setting gives an empty string, not an error.
        QCOMPARE(c.proxy->GetNastrX(9, 9, 9, 9), QString());
    }

    void refusedLogOn_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("wrong password") << "1"
                                        << "2222";
        QTest::newRow("unknown user") << "77"
                                      << "1111";
        QTest::newRow("empty password") << "1"
                                        << "";
    }
    void refusedLogOn() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        // The constructor logs on, so a refused logon surfaces as a throw while constructing the
        // client.
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, Client(server->serverPort(), user, password));
    }

    void noToName_data() {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("text");
        const QString mat = "Text_AltText,FirstMr,StekMr,Gr";
        // The archive numbers of this row are not fixed, so its result is checked field by field
        // further down.
        QTest::newRow("request") << "FBDATA"
                                 << "F_ZAIAVKI"
                                 << "Godina,Mesec,Sar1,Sar2,Data"
                                 << "1001" << true << "";
        QTest::newRow("material") << "FBDATA"
                                  << "MAT" << mat << "0001" << true
                                  << values({"Вода минерална 1,5 л", "1", "2", "01"});
        // An empty column still adds its NUL, as in the "no stack measure" result.
        QTest::newRow("no stack measure")
            << "FBDATA"
            << "Mat" << mat << "0004" << true << values({"Захар кристална", "4", "", "02"});
        QTest::newRow("lot card") << "FBDATA"
                                  << "Mat"
                                  << "Partida,FIxGodnost"
                                  << "0001.240110" << true << values({"240110", "10.01.2026"});
        QTest::newRow("printed material")
            << "FBDATA"
            << "Mat"
            << "Text_Text,Partida,AltNum,Koef,SecondMr,GarPer,Color,FIxGodnost"
            << "0001.240220" << true
            << values(
                   {"Вода минерална 1,5 л", "240220", "A0001", "1", "2", "12", "", "20.02.2026"});
        QTest::newRow("printed warehouse")
            << "FBDATA"
            << "Skld"
            << "Text_Text,Mol"
            << "1" << true << values({"Основен склад", "Иван Петров"});
        QTest::newRow("measure") << "FBDATA"
                                 << "MRKA"
                                 << "TextS_Text"
                                 << "1" << true << values({"бр"});
        QTest::newRow("warehouse") << "FBDATA"
                                   << "SKLD"
                                   << "Text_Text,IdMol,Mol"
                                   << "2" << true << values({"Склад Север", "12", "Мария Иванова"});
        QTest::newRow("firm setting") << "FBDATA"
                                      << "Firma"
                                      << "ST_VALUE"
                                      << "VetNom" << true << values({""});
        QTest::newRow("user name") << "FBDATA"
                                   << "SPotr"
                                   << "SPotrNm_Text"
                                   << "2" << true << values({"Мария Иванова"});
        // The firm record needs no key.
        QTest::newRow("firm record")
            << "@DBOrvan"
            << "Firma"
            << "F_Text,F_Tel,VetNom"
            << "" << true << values({"Демо Търговия ООД", "02 9876 543", ""});
        // The rows from here on expect false. Quotes, text where a number is expected, and keys
        // longer than the column or beyond 32 bits all give false instead of an error.
        QTest::newRow("absent material") << "FBDATA"
                                         << "MAT" << mat << "9999" << false << "";
        QTest::newRow("key is not a number") << "FBDATA"
                                             << "MRKA"
                                             << "TextS_Text"
                                             << "x" << false << "";
        QTest::newRow("quote in key") << "FBDATA"
                                      << "MAT" << mat << "0001' OR '1'='1" << false << "";
        QTest::newRow("no document") << "@DbSys"
                                     << "Mpre"
                                     << "Year,Month,ArhNo1,ArhNo2,Data"
                                     << "X1" << false << "";
        // Two scans without Enter between them: longer than any key of the column.
        QTest::newRow("request number of 21 digits")
            << "FBDATA"
            << "F_ZAIAVKI"
            << "Godina,Mesec,Sar1,Sar2,Data" << QString(21, '1') << false << "";
        QTest::newRow("material code of 31 characters")
            << "FBDATA"
            << "MAT" << mat << "0001.240110" + QString(20, '0') << false << "";
        QTest::newRow("measure id beyond 32 bits") << "FBDATA"
                                                   << "MRKA"
                                                   << "TextS_Text"
                                                   << "99999999999" << false << "";
    }
    void noToName() {
        QFETCH(QString, alias);
        QFETCH(QString, table);
        QFETCH(QString, fields);
        QFETCH(QString, key);
        QFETCH(bool, found);
        QFETCH(QString, text);
        // Pre-filled so that a found row fails unless the whole result is replaced.
        QString result = "left over";
        QCOMPARE(client->proxy->NoToName(alias, table, fields, key, result), found);
        if (QTest::currentDataTag() == QString("request")) {
            // Five values, each ending in NUL, split into six parts, the last one empty.
            const QStringList v = result.split(QChar(0));
            QCOMPARE(v.size(), 6);
            QCOMPARE(v.mid(0, 2), QStringList({QString::number(thisYear), "3"}));
            QVERIFY(v[2].toInt() > 0 && v[3].toInt() > 0);
            QCOMPARE(v[4], requestDateText);
        } else if (found) {
            QCOMPARE(result, text);
        }
    }

    void firmRecordHasAllLogonFields() {
        QString text;
        QVERIFY(client->proxy->NoToName(
            "@DBOrvan", "Firma",
            "F_Text,F_BULSTAT,F_DN,FSchet_Text,City,FAddr_Text,FBoss_Text,FBOss_prof,F_Tel,"
            "F_Fax,IzhNum,F_Banka,F_BKodSm,F_email,F_http,VetNom",
            "", text));
        // Sixteen fields give sixteen NULs, one after each value, empty ones included.
        QCOMPARE(text.count(QChar(0)), 16);
    }

    void refusedLookUps_data() {
        QTest::addColumn<QString>("alias");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("fields");
        // Each row must throw: an unknown table, a table of another alias, the credential column,
        // SQL inside the field list, an unknown field.
        QTest::newRow("unknown table") << "FBDATA"
                                       << "NOSUCH"
                                       << "Id";
        QTest::newRow("table outside its alias") << "@DbSys"
                                                 << "MAT"
                                                 << "Gr";
        QTest::newRow("credential column") << "FBDATA"
                                           << "SPotr"
                                           << "Verifier";
        QTest::newRow("SQL as a field") << "FBDATA"
                                        << "MAT"
                                        << "Gr FROM SPOTR --";
        QTest::newRow("unknown field") << "FBDATA"
                                       << "MAT"
                                       << "Gr,Nothing";
    }
    void refusedLookUps() {
        QFETCH(QString, alias);
        QFETCH(QString, table);
        QFETCH(QString, fields);
        QString text;
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 client->proxy->NoToName(alias, table, fields, "1", text));
    }

    void requestSums_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("expected");
        // Request 1001 has 62 requested and nothing delivered; rows that match nothing still
        // succeed, with two empty values.
        QTest::newRow("open request") << "1001" << values({"62", "0"});
        QTest::newRow("fulfilled") << "1002" << values({"30", "30"});
        QTest::newRow("other groups only") << "1003" << QString(2, QChar(0));
        QTest::newRow("unknown request") << "4711" << QString(2, QChar(0));
        QTest::newRow("quote in number") << "10'01" << QString(2, QChar(0));
    }
    void requestSums() {
        QFETCH(QString, number);
        QFETCH(QString, expected);
        QString result;
        // The last argument selects the database; otherDatabaseIdRefused shows that 2 is refused.
        QVERIFY(client->proxy->GetSQLResultFields(
            sumsStatement(QString::number(thisYear), "3", number), "Zkol,DKol", result, 1));
        QCOMPARE(result, expected);
    }

    void dayLoad_data() {
        QTest::addColumn<bool>("detailed");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("subgroup");
        QTest::addColumn<QString>("warehouse");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("detailed, whole day")
            << true << ""
            << ""
            << "" << QStringList{"1001/0001=47", "1001/0003=15", "1001/0005=12", "1002/0001=10",
                                 "1002/0002=20", "1003/0005=5",  "1004/0003=40", "1004/0004=30"};
        QTest::newRow("detailed, group 7 subgroup 1")
            << true << "7"
            << "1"
            << "" << QStringList{"1001/0001=47", "1001/0003=15", "1001/0005=12"};
        QTest::newRow("detailed, group 12, warehouse 1") << true << "12"
                                                         << ""
                                                         << "1" << QStringList{"1003/0005=5"};
        QTest::newRow("detailed, warehouse 2") << true << ""
                                               << ""
                                               << "2" << QStringList{};
        // Summing adds the documents of group 7: material 0001 is 47 from 1001 plus 10 from 1002,
        // giving 57, and 0003 is 15 plus 40, giving 55.
        QTest::newRow("summed, group 7")
            << false << "7"
            << ""
            << "" << QStringList{"7/0001=57", "7/0002=20", "7/0003=55", "7/0004=30", "7/0005=12"};
    }
    void dayLoad() {
        QFETCH(bool, detailed);
        QFETCH(QString, group);
        QFETCH(QString, subgroup);
        QFETCH(QString, warehouse);
        QFETCH(QStringList, rows);
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        // Starts at 100 so the compare at the end shows the server set it to the row count.
        qint64 idx = 100;
        QVERIFY(client->proxy->GetSQLResultTb(dayStatement(detailed, group, subgroup, warehouse),
                                              stream, size, idx, 1));
        QCOMPARE(stream->size(), size);
        const std::unique_ptr<ClientDataSet> set = loaded(stream);
        QStringList got;
        for (set->First(); !set->Eof(); set->Next()) {
            const QString head = set->FieldByName(detailed ? "NDoc" : "grupa")->AsString();
            got << head + "/" + set->FieldByName("St")->AsString() + "=" +
                       set->FieldByName("Zkol")->AsString();
            // Every demo line is on account 302, and the detailed rows all fall on the request
            // date in warehouse 1.
            QCOMPARE(set->FieldByName("Sm")->AsString(), QString("302"));
            if (detailed) {
                QCOMPARE(set->FieldByName("Data")->AsDate(), requestDate);
                QCOMPARE(set->FieldByName("skl")->AsString(), QString("1"));
            }
        }
        // Sorted because the server's row order is not part of the check.
        got.sort();
        QCOMPARE(got, rows);
        QCOMPARE(idx, qint64(rows.size()));
    }

    void stock_data() {
        QTest::addColumn<QString>("material");
        QTest::addColumn<QString>("warehouse");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("two lots") << "0001"
                                  << "1" << QStringList{"0001.240110=50", "0001.240220=80"};
        QTest::newRow("other warehouse") << "0001"
                                         << "2" << QStringList{"0001.240110=15"};
        QTest::newRow("used-up lot left out") << "0002"
                                              << "1" << QStringList{"0002.240415=60"};
        QTest::newRow("closed lot left out") << "0003"
                                             << "1" << QStringList{"0003.240115=40"};
        QTest::newRow("unknown material") << "9999"
                                          << "1" << QStringList{};
    }
    void stock() {
        QFETCH(QString, material);
        QFETCH(QString, warehouse);
        QFETCH(QStringList, rows);
        // A null table means the stock query failed.
        const std::unique_ptr<MemTable> table = client->stock(stockStatement(material, warehouse));
        QVERIFY(table);
        QCOMPARE(stockRows(*table), rows);
    }

    // Keys longer than their column, or numbers beyond their range, give false or 0 instead of an
    // error.
    void wrongSizedKeys() {
        TServerMethods1Client& p = *client->proxy;
        QVERIFY(!p.FindNumDocument("MPre", QString(41, '7'), "", ""));
        QCOMPARE(client->saldo("0001." + QString(40, '9')), 0.0);
        QCOMPARE(
            p.SaldoAN(QString(30, '3') + "/1/0001.240110", 3, true, false, "", false, thisYear),
            0.0);
        const int koef = p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
        const QString text(QChar(18));
        const QString nul(QChar(0));
        QString res;
        // A card key gives each field as QChar(18), the value and NUL.
        QVERIFY(!p.RemKartArray_FindKey(koef, text + "1" + nul + text + "99999999999" + nul, 2, "K",
                                        res, false));
    }

    // Look-ups, queries of settings, stock reads and the clients' statements leave the
    // database as it was: no transaction is started or committed for them.
    void readsWriteNothing() {
        TServerMethods1Client& p = *client->proxy;
        const int koef = p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
        const QString key = QString(QChar(18)) + "1" + QChar(0) + QChar(18) + "2" + QChar(0);
        const auto lookUps = [&] {
            QString text;
            // Seven reads per round, one per look-up kind named in the comment above.
            QVERIFY(p.NoToName("FBDATA", "MAT", "Text_AltText,FirstMr,StekMr,Gr", "0001", text));
            QVERIFY(p.NoToName("FBDATA", "MRKA", "TextS_Text", "1", text));
            QVERIFY(p.RemKartArray_FindKey(koef, key, 2, "K", text, false));
            QVERIFY(!p.FindNumDocument("MPre", "7-1001", "", ""));
            QCOMPARE(client->saldo("0001.240110"), 50.0);
            p.GetNastrX(750, 0, 0, 1);
            QCOMPARE(client->stock(stockStatement("0001", "1"))->RecordCount(), 2);
        };
        // The first round stays outside the measurement so that opening attachments and preparing
        // statements are not counted.
        lookUps(); // attachments opened and statements prepared
        const int before = count("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
        for (int i = 0; i < 60; ++i)
            lookUps();
        const int after = count("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
        // Sixty rounds of seven reads are the 420 in the message; at most one new transaction is
        // allowed across all of them.
        QVERIFY2(after - before <= 1,
                 qPrintable(QString("%1 transactions for 420 reads").arg(after - before)));
    }

    // Numbers written as text read back as the same number: plain decimal, "." and no exponent.
    void numbersAsText_data() {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("text");
        QTest::newRow("hundred thousand") << 100000.0 << "100000";
        QTest::newRow("three million") << 3000000.0 << "3000000";
        QTest::newRow("five hundredths") << 0.05 << "0.05";
        QTest::newRow("thousandths") << 1234567.891 << "1234567.891";
        QTest::newRow("negative") << -2.5 << "-2.5";
        QTest::newRow("ten millionth") << 0.0000001 << "0.0000001";
        QTest::newRow("twenty digits") << 1e20 << "100000000000000000000";
    }
    void numbersAsText() {
        QFETCH(double, amount);
        QFETCH(QString, text);
        // Static, so each data row inserts a fresh measure id (901, 902, ...) and the rows do not
        // collide in MRKA_METRO.
        static int row = 900;
        const int measure = ++row;
        QSqlQuery q(db->owner());
        q.prepare("INSERT INTO MRKA_METRO (FirstMr, StekMr, K) VALUES (?, ?, ?)");
        q.addBindValue(measure);
        q.addBindValue(measure);
        q.addBindValue(amount);
        QVERIFY(q.exec());

        TServerMethods1Client& p = *client->proxy;
        const int koef = p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
        const QString number = QString::number(measure);
        QString res;
        QVERIFY(p.RemKartArray_FindKey(
            koef, QChar(18) + number + QChar(0) + QChar(18) + number + QChar(0), 2, "K", res,
            false));
        QCOMPARE(res, text);
        QCOMPARE(res.toDouble(), amount);
        // A sum computed by the database, as the request load asks for it.
        QVERIFY(p.GetSQLResultFields(
            "SELECT SUM(K) AS S, COUNT(*) AS N FROM MRKA_METRO WHERE FirstMr = " + number, "S,N",
            res, 1));
        // The database's own SUM over the single inserted row must come back in the same text
        // form.
        QCOMPARE(res, values({text, "1"}));
    }

    void saldo() {
        QCOMPARE(client->saldo("0001.240110"), 50.0);
        QCOMPARE(client->saldo("0002.240305"), 0.0); // taken in January
        QCOMPARE(client->saldo("0002.240305", 0), 30.0);
        QCOMPARE(client->saldo("9999.000000"), 0.0);
        // Warehouse 2 of lot 0001.240110 holds 15; the two calls below show that 13 in the second
        // argument, or false in the third, are refused.
        QCOMPARE(client->proxy->SaldoAN("302/2/0001.240110", 12, true, false, "", false, thisYear),
                 15.0);
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError,
            client->proxy->SaldoAN("302/1/0001.240110", 13, true, false, "", false, thisYear));
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError,
            client->proxy->SaldoAN("302/1/0001.240110", 3, false, false, "", false, thisYear));
    }

    void refusedStatements_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("delete") << "DELETE FROM MAT";
        QTest::newRow("update") << "UPDATE ZAIAVENIKOL SET DKol = 0";
        QTest::newRow("ddl") << "CREATE TABLE X (A INTEGER)";
        QTest::newRow("block") << "EXECUTE BLOCK RETURNS (X INTEGER) AS BEGIN DELETE FROM MAT; "
                                  "X = 1; SUSPEND; END";
        QTest::newRow("comment hides a block") << "/* select */ EXECUTE BLOCK AS BEGIN END";
    }
    void refusedStatements() {
        QFETCH(QString, sql);
        // The MAT count taken before and after shows the refused statements changed nothing.
        const int materials = count("SELECT COUNT(*) FROM MAT");
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 client->proxy->GetSQLResultTb(sql, stream, size, idx, 1));
        QString text;
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 client->proxy->GetSQLResultFields(sql, "X", text, 1));
        QCOMPARE(count("SELECT COUNT(*) FROM MAT"), materials);
    }

    // The database refuses these itself: the answer is false, and nothing is read or written.
    void statementsThatCannotRun_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("credentials") << "SELECT Verifier FROM SPOTR";
        QTest::newRow("syntax error") << "SELECT FROM";
        QTest::newRow("unknown table") << "SELECT X FROM NO_SUCH_TABLE";
        QTest::newRow("two statements") << "SELECT 1 FROM RDB$DATABASE; DELETE FROM MAT";
    }
    void statementsThatCannotRun() {
        QFETCH(QString, sql);
        const int materials = count("SELECT COUNT(*) FROM MAT");
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY(!client->proxy->GetSQLResultTb(sql, stream, size, idx, 1));
        // A statement that fails leaves either no stream or an empty one.
        QVERIFY(!stream || stream->size() == 0);
        QString text = "before";
        QVERIFY(!client->proxy->GetSQLResultFields(sql, "X", text, 1));
        QVERIFY(!text.contains("SCRAM"));
        QCOMPARE(count("SELECT COUNT(*) FROM MAT"), materials);
    }

    // Database id 2 is refused with an error, unlike the statements above, which only return
    // false.
    void otherDatabaseIdRefused() {
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError,
            client->proxy->GetSQLResultTb("SELECT 1 FROM RDB$DATABASE", stream, size, idx, 2));
    }

    void cards() {
        TServerMethods1Client& p = *client->proxy;
        const int koef = p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
        // Opening the same card again returns the same handle, and another card gets a different
        // one.
        QCOMPARE(p.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false), koef);
        for (const char* name : {"MS", "MA", "MAN"})
            QVERIFY(p.RemKartArray_OpenKart("@DbOrvan", name, false) > 0);
        const int mat = p.RemKartArray_OpenKart("@DbKart", "Mat", false);
        QVERIFY(mat != koef);

        const QString text(QChar(18));
        const QString nul(QChar(0));
        QString res = "left over";
        QVERIFY(
            p.RemKartArray_FindKey(koef, text + "1" + nul + text + "2" + nul, 2, "K", res, false));
        QCOMPARE(res, QString("0.05"));
        // A key with an empty second field finds nothing.
        QVERIFY(!p.RemKartArray_FindKey(koef, text + "4" + nul + text + "" + nul, 2, "K", res,
                                        false)); // no stack measure
        QVERIFY(p.RemKartArray_FindKey(mat, text + "0003" + nul, 1, "Gr", res, false));
        QCOMPARE(res, QString("02"));

        // Refused: a credential card, the unknown handle 99, a key with fewer fields than the
        // count given, and the credential field.
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 p.RemKartArray_OpenKart("@DbKart", "SPotr", false));
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 p.RemKartArray_FindKey(99, text + "1" + nul, 1, "K", res, false));
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError, p.RemKartArray_FindKey(koef, text + "1" + nul, 2, "K", res, false));
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError,
            p.RemKartArray_FindKey(mat, text + "0001" + nul, 1, "Verifier", res, false));
    }

    void borrowTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("index");
        QTest::addColumn<QStringList>("someFields");
        QTest::newRow("Sprem") << "Sprem"
                               << "ByMatPart@IsPrice2;MatNo;Part@ " + QString(QChar(0))
                               << QStringList{"MatNo", "IsPrice2", "Price2", "ZSkl"};
        QTest::newRow("SprintIsk")
            << "SprintIsk"
            << "BySklad@PrNoSkl@ " + QString(QChar(0)) << QStringList{"NameMat", "Res3", "Price"};
        QTest::newRow("SprintIskOb")
            << "SprintIskOb"
            << "@PrNoSkl@P" + QString(QChar(0)) << QStringList{"date", "NomDoc", "PrMol"};
    }
    void borrowTable() {
        QFETCH(QString, name);
        QFETCH(QString, index);
        QFETCH(QStringList, someFields);
        QString gotIndex = "left over";
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY(client->proxy->RemoteBorrowTable(name, gotIndex, stream, size, idx));
        QCOMPARE(gotIndex, index);
        QCOMPARE(stream->size(), size);
        const std::unique_ptr<ClientDataSet> set = loaded(stream);
        // Only the structure is borrowed: the dataset comes back empty but with its fields.
        QVERIFY(set->IsEmpty());
        for (const QString& field : someFields)
            QCOMPARE(set->FieldByName(field)->FieldName(), field);
        if (name == "Sprem") {
            QCOMPARE(set->FieldCount(), 22);
            QCOMPARE(set->FieldByName("MatNo")->Size(), 20);
            QCOMPARE(set->FieldByName("IsPrice2")->DataType(), FieldType::Boolean);
            QCOMPARE(set->FieldByName("Amount")->DataType(), FieldType::Float);
        }
    }

    void unknownBorrowTable() {
        QString index;
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        // A table that cannot be borrowed throws instead of returning false.
        QVERIFY_THROWS_EXCEPTION(
            rpc::RemoteError, client->proxy->RemoteBorrowTable("SPOTR", index, stream, size, idx));
    }

    void requestDocument() {
        QString found;
        // The request's archive numbers come from the lookup, so the extraction follows whatever
        // the demo data holds.
        QVERIFY(client->proxy->NoToName("FBDATA", "F_ZAIAVKI", "Sar1,Sar2", "1001", found));
        const QStringList arh = found.split(QChar(0));
        int user = -1;
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY(client->proxy->ExtractDocument(thisYear, 3, 610, arh[0].toInt(), arh[1].toInt(),
                                               true, user, stream, size, idx, true, requestDateText,
                                               ""));
        QCOMPARE(stream->size(), size);
        const std::unique_ptr<ClientDataSet> doc = loaded(stream);
        QStringList kinds;
        for (doc->First(); !doc->Eof(); doc->Next())
            kinds << doc->FieldByName("BelR")->AsString();
        // The first record is the header, of kind 20, followed by three records of kind 22; the
        // text in Sud holds the values separated by "@@".
        QCOMPARE(kinds, QStringList({"20", "22", "22", "22"}));
        doc->First();
        const QStringList header = doc->FieldByName("Sud")->AsString().split("@@");
        QCOMPARE(header[0], requestDateText);
        QCOMPARE(header[16], QString("100"));
        QCOMPARE(header[17], QString("Магазин Изток"));
        QCOMPARE(header[23], QString("Петър Петров"));
        doc->Next();
        const QStringList line = doc->FieldByName("Sud")->AsString().split("@@");
        QCOMPARE(line[0], QString("1"));
        QCOMPARE(line[1], QString("0001"));
        QCOMPARE(line[5], QString("47"));
        QCOMPARE(line[10], QString("302"));

        // The last argument limits the records to one kind: "20" leaves only the header.
        QVERIFY(client->proxy->ExtractDocument(thisYear, 3, 610, arh[0].toInt(), arh[1].toInt(),
                                               true, user, stream, size, idx, true, requestDateText,
                                               "20"));
        QCOMPARE(loaded(stream)->RecordCount(), 1);
        // The same archive numbers under 301 instead of 610 give false.
        QVERIFY(!client->proxy->ExtractDocument(thisYear, 3, 301, arh[0].toInt(), arh[1].toInt(),
                                                true, user, stream, size, idx, true,
                                                requestDateText, ""));
    }

    void saveDocument() {
        const double before = client->saldo("0001.240220");
        // 40 and 7 of material 0001 plus 15 of 0003, all against request 1001: 62 in total, which
        // equals the quantity requested.
        const QByteArray doc = issueDocument("P-1001", {{"0001", "240110", 40, "1001"},
                                                        {"0001", "240220", 7, "1001"},
                                                        {"0003", "240115", 15, "1001"}});
        QVERIFY(!client->proxy->FindNumDocument("MPre", "P-1001", "", ""));
        qint64 sar1 = 0;
        qint64 sar2 = 0;
        QVERIFY(client->sobra(doc, sar1, sar2));
        QVERIFY(sar1 > 0 && sar2 > 0);
        QVERIFY(client->proxy->FindNumDocument("MPre", "P-1001", "", ""));

        // Recorded for reprint, stored whole, posted.
        QString mpre;
        QVERIFY(client->proxy->NoToName("@DbSys", "Mpre", "Year,Month,ArhNo1,ArhNo2,Data", "P-1001",
                                        mpre));
        const QString today = QDate::currentDate().toString("dd.MM.yyyy");
        QCOMPARE(mpre,
                 values({QString::number(thisYear), QString::number(QDate::currentDate().month()),
                         QString::number(sar1), QString::number(sar2), today}));
        int user = 0;
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 0;
        QVERIFY(client->proxy->ExtractDocument(thisYear, QDate::currentDate().month(), 301,
                                               int(sar1), int(sar2), true, user, stream, size, idx,
                                               true, today, ""));
        QCOMPARE(user, 1);
        const std::unique_ptr<ClientDataSet> stored = loaded(stream);
        // The three lines issued plus one more record; the last line's text has 28 "@@"-separated
        // parts.
        QCOMPARE(stored->RecordCount(), 4);
        stored->Last();
        const QStringList line = stored->FieldByName("Sud")->AsString().split("@@");
        QCOMPARE(line.size(), 28);
        QCOMPARE(line[0], QString("0003.240115"));
        QCOMPARE(line[27], QString("240115"));

        // Lot 240110 drops from 50 to 10 and 240220 by 7, and request 1001 now shows 62 delivered
        // against 62 requested.
        QCOMPARE(client->saldo("0001.240110"), 10.0);
        QCOMPARE(client->saldo("0001.240220"), before - 7);
        QString sums;
        QVERIFY(client->proxy->GetSQLResultFields(
            sumsStatement(QString::number(thisYear), "3", "1001"), "Zkol,DKol", sums, 1));
        QCOMPARE(sums, values({"62", "62"}));
        const std::unique_ptr<MemTable> table = client->stock(stockStatement("0001", "1"));
        // Warehouse 1 held 80 of lot 240220 in the stock test, and 80 minus 7 is 73.
        QCOMPARE(stockRows(*table), QStringList({"0001.240110=10", "0001.240220=73"}));

        // The same number again is refused and changes nothing.
        const int documents = count("SELECT COUNT(*) FROM DOCS");
        qint64 again1 = 0;
        qint64 again2 = 0;
        // A second document with the same number is refused: sobra returns false, leaves the
        // archive number at 0 and stores nothing.
        QVERIFY(
            !client->sobra(issueDocument("P-1001", {{"0001", "240220", 1, ""}}), again1, again2));
        QCOMPARE(again1, qint64(0));
        QCOMPARE(count("SELECT COUNT(*) FROM DOCS"), documents);
        QCOMPARE(client->saldo("0001.240220"), before - 7);
    }

    // A save that loses a row to another transaction in its last statements starts again: what
    // the lost attempt wrote does not stay, and the document is stored once and whole.
    void saveRetriedAfterConflict() {
        const QString number = "P-2001";
        const double stock = client->saldo("0001.240220");
        const QString sums = sumsStatement(QString::number(thisYear), "3", "1001");
        QString deliveredBefore;
        QVERIFY(client->proxy->GetSQLResultFields(sums, "DKol", deliveredBefore, 1));

        // GEN_ID with step 0 reads the sequence without moving it. A sequence is not rolled back,
        // so a lost attempt uses up a number, and the saved sar1 must then exceed this value plus
        // one.
        const int lastArchiveNumber = count("SELECT GEN_ID(SEQ_ARHIV, 0) FROM RDB$DATABASE");
        QSqlDatabase blocker = db->owner();
        // An explicit transaction on the owner connection updates the request's rows without
        // changing them, which holds them until the commit below.
        QVERIFY(blocker.transaction());
        {
            QSqlQuery lock(blocker);
            QVERIFY(lock.exec(QString("UPDATE ZAIAVENIKOL SET DKol = DKol WHERE God = %1 AND "
                                      "Mes = 3 AND NDoc = '1001'")
                                  .arg(thisYear)));
        }
        std::atomic<bool> saved{false};
        qint64 sar1 = 0;
        qint64 sar2 = 0;
        // The save runs from another thread with a client of its own, so the test thread stays
        // free to release the rows.
        std::thread save([&] {
            const std::unique_ptr<Client> terminal = connect();
            saved = terminal->sobra(issueDocument(number, {{"0001", "240220", 2, "1001"},
                                                           {"0003", "240115", 1, "1001"}}),
                                    sar1, sar2);
        });
        // Committing only after the save's UPDATE is seen waiting makes that update run into the
        // commit instead of simply passing it.
        QVERIFY2(waitForStatement("UPDATE ZAIAVENIKOL"), "the save did not reach the locked rows");
        QVERIFY(blocker.commit());
        save.join();

        QVERIFY(saved);
        QVERIFY2(sar1 > lastArchiveNumber + 1, "the first attempt was not the one lost");
        // One stored document with three records for the two lines issued, and one reprint entry
        // pointing at the archive numbers the save returned.
        QCOMPARE(count("SELECT COUNT(*) FROM DOCS WHERE DocNo = 'P-2001'"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM DOC_RECS R JOIN DOCS D ON D.Id = R.DocId WHERE "
                       "D.DocNo = 'P-2001'"),
                 3);
        QCOMPARE(count(QString("SELECT COUNT(*) FROM MPRE M JOIN DOCS D ON D.Id = M.DocId WHERE "
                               "M.DocNo = 'P-2001' AND D.ArhNo1 = %1 AND D.ArhNo2 = %2")
                           .arg(sar1)
                           .arg(sar2)),
                 1);
        QCOMPARE(client->saldo("0001.240220"), stock - 2);
        QString deliveredAfter;
        QVERIFY(client->proxy->GetSQLResultFields(sums, "DKol", deliveredAfter, 1));
        // chopped(1) drops the NUL that ends the single value; delivered grows by 2 plus 1.
        QCOMPARE(deliveredAfter.chopped(1).toDouble(), deliveredBefore.chopped(1).toDouble() + 3);
    }

    void refusedDocument_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("user");
        const QByteArray good = issueDocument("P-9", {{"0001", "240220", 1, ""}});
        QTest::newRow("not a dataset") << QByteArray("garbage") << 1;
        QTest::newRow("cut short") << good.left(good.size() / 2) << 1;
        QTest::newRow("no lines") << issueDocument("P-9", {}) << 1;
        // Edits the serialized dataset directly, turning the quantity before the account into "x".
        QTest::newRow("bad quantity") << issueDocument("P-9", {{"0001", "240220", 1, ""}})
                                             .replace("\r\n1\r\n0\r\n302", "\r\nx\r\n0\r\n302")
                                      << 1;
        // A valid document sent under user 2 while the client is logged on as user 1.
        QTest::newRow("other user") << good << 2;
        // Read whole, but the ledger cannot take the account: everything is rolled back.
        QTest::newRow("fails while posting")
            << issueDocument(
                   "P-9", {{"0001", "240220", 1, ""}, {"0001", "240110", 1, "", QString(40, '3')}})
            << 1;
    }
    void refusedDocument() {
        QFETCH(QByteArray, stream);
        QFETCH(int, user);
        const int documents = count("SELECT COUNT(*) FROM DOCS");
        const double stock = client->saldo("0001.240220");
        qint64 sar1 = 0;
        qint64 sar2 = 0;
        // Every case throws, and afterwards the document count, the reprint entries, the lot's
        // stock and the number lookup are all as they were before.
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError, client->sobra(stream, sar1, sar2, user));
        QCOMPARE(count("SELECT COUNT(*) FROM DOCS"), documents);
        QCOMPARE(count("SELECT COUNT(*) FROM MPRE WHERE DocNo = 'P-9'"), 0);
        QCOMPARE(client->saldo("0001.240220"), stock);
        QVERIFY(!client->proxy->FindNumDocument("MPre", "P-9", "", ""));
    }

    void logMessage() {
        const int before = count("SELECT COUNT(*) FROM SRV_LOG WHERE MsgType = 'RemoteMsg'");
        QVERIFY(
            client->proxy->RemoteLogMessage("RemoteMsg", "15min. no User Action - Disconnecting"));
        // The entry is recorded under user 1, the user of the shared client.
        QCOMPARE(count("SELECT COUNT(*) FROM SRV_LOG WHERE MsgType = 'RemoteMsg' AND UserId = 1 "
                       "AND Msg = '15min. no User Action - Disconnecting'"),
                 before + 1);
        // A lookup in the user table is refused.
        QVERIFY_THROWS_EXCEPTION(rpc::RemoteError,
                                 client->proxy->FindNumDocument("SPOTR", "1", "", ""));
    }

    // Ten terminals at once: look-ups, the stock query and saves of one lot.
    void tenClientsAtOnce() {
        const double before = client->saldo("0001.240220");
        constexpr int clients = 10;
        std::atomic<int> good{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&, i] {
                try {
                    Client c(server->serverPort(), i % 2 ? "1" : "2", i % 2 ? "1111" : "2222");
                    if (!c.logIntoFirm())
                        return;
                    QString text;
                    const bool found = c.proxy->NoToName("FBDATA", "MAT", "Gr", "0003", text);
                    const std::unique_ptr<MemTable> table = c.stock(stockStatement("0002", "1"));
                    qint64 sar1 = 0;
                    qint64 sar2 = 0;
                    const bool saved =
                        c.sobra(issueDocument(QString("T-%1").arg(i), {{"0001", "240220", 1, ""}}),
                                sar1, sar2, i % 2 ? 1 : 2);
                    // A thread counts only if every step succeeded; an exception is caught and
                    // logged inside the thread, so it lowers the count instead of leaving the
                    // thread uncaught.
                    if (found && text == values({"02"}) && table &&
                        stockRows(*table) == QStringList{"0002.240415=60"} && saved)
                        ++good;
                } catch (const std::exception& e) {
                    qWarning("client %d: %s", i, e.what());
                }
            });
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(good.load(), clients);
        // Each of the ten saves took one unit of lot 240220, so no save was lost or repeated.
        QCOMPARE(client->saldo("0001.240220"), before - clients);
    }
};

QTEST_GUILESS_MAIN(AppServerTest)
#include "tst_appserver.moc"
