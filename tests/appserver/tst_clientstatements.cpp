// Client SQL texts from outside, over the real protocol against the real server: what the
// attacks changed in the database is checked afterwards (nothing), and the bounds of a
// statement (time, size) hold.
#include "appserver/AppDatabase.h"
#include "appserver/AttachmentPool.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "dataset/ClientDataSet.h"
#include "server/ClientProxy_Un.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

namespace {

// Time bound for one client statement, set on the database in initTestCase; tooLongIsCancelled
// accepts a cancel that comes within 20 × 1500 = 30,000 ms.
constexpr int TimeLimitMs = 1500;
// Row bound for one client statement; tooBigIsRefusedEarly expects the refusal text to contain
// this number, 5000.
constexpr qint64 MaxRows = 5000;

// Long enough for the time limit: a cross join of system tables the query user may read.
const QString slowStatement = "SELECT COUNT(*) AS N FROM RDB$FIELDS A, RDB$FIELDS B, RDB$FIELDS C";
// Cross join of RDB$FIELDS with itself gives n × n rows for n fields, which tooBigIsRefusedEarly
// relies on being more than MaxRows, while FIRST 10 of one copy stays under it.
const QString bigStatement = "SELECT A.RDB$FIELD_NAME AS N FROM RDB$FIELDS A, RDB$FIELDS B";

// Outcome of one remote call as table and fields fill it: ran is the method's boolean result,
// refused marks a caught rpc::RemoteError, and data holds the returned text or the error message.
struct Answer {
    bool ran = false;
    bool refused = false; // raised an error
    QString data;
};

} // namespace

// Fixture: a temporary database with demo data, an rpc::Server on a free loopback port and one
// logged-in client proxy, all built in initTestCase and taken down client first in
// cleanupTestCase.
class ClientStatementsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
    std::unique_ptr<rpc::Server> server;
    rpc::SqlConnection connection;
    // Built on connection's dbx connection, so cleanupTestCase resets it before connection is
    // closed.
    std::unique_ptr<TServerMethods1Client> proxy;

    // Everything a client could have changed: every row of every table, generator values,
    // the list of tables and procedures.
    QByteArray databaseDigest() {
        // Two states are compared only through this SHA-256 value; any change in the dumped text
        // changes it.
        return QCryptographicHash::hash(databaseDump(), QCryptographicHash::Sha256);
    }

    // Concatenates, in this order: the sorted user table names, each column value of each row
    // followed by a 0x1F separator, each user generator as name=value, then the user procedure
    // names, all read as the owner.
    QByteArray databaseDump() {
        QSqlQuery q(db->owner());
        QByteArray hash;
        QStringList tables;
        q.exec("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
               "ORDER BY 1");
        while (q.next())
            tables << q.value(0).toString();
        hash += tables.join(',').toUtf8();
        for (const QString& table : tables) {
            QSqlQuery rows(db->owner());
            // The quoted name keeps the stored spelling exactly; a table that cannot be read stops
            // the whole run, since a dump missing it could make two digests equal.
            if (!rows.exec("SELECT * FROM \"" + table + "\""))
                qFatal("cannot read %s", qPrintable(table));
            while (rows.next())
                for (int i = 0; i < rows.record().count(); ++i)
                    hash += rows.value(i).toString().toUtf8() + '\x1f';
        }
        // q is reused once its table loop is done; generator names are gathered first because each
        // value needs a query of its own.
        q.exec("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0");
        QStringList generators;
        while (q.next())
            generators << q.value(0).toString();
        for (const QString& generator : generators) {
            QSqlQuery value(db->owner());
            // GEN_ID with step 0 reads the current value without moving it, so taking a dump does
            // not itself change the digest.
            value.exec("SELECT GEN_ID(" + generator + ", 0) FROM RDB$DATABASE");
            value.next();
            hash += (generator + "=" + value.value(0).toString()).toUtf8();
        }
        q.exec("SELECT TRIM(RDB$PROCEDURE_NAME) FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0");
        while (q.next())
            hash += q.value(0).toString().toUtf8();
        // Ends the owner's transaction so the next dump starts a new one.
        db->owner().commit();
        return hash;
    }

    // Calls GetSQLResultTb; a RemoteError is caught and recorded as refused instead of failing the
    // test, so callers can assert on either outcome.
    Answer table(const QString& sql) {
        Answer answer;
        try {
            std::unique_ptr<QIODevice> stream;
            qint64 size = 0;
            qint64 idx = 0;
            answer.ran = proxy->GetSQLResultTb(sql, stream, size, idx, 1);
            if (stream)
                answer.data = QString::fromUtf8(stream->readAll());
        } catch (const rpc::RemoteError& e) {
            answer.refused = true;
            answer.data = QString::fromUtf8(e.what());
        }
        return answer;
    }

    // Same pattern as table for GetSQLResultFields; resultKeepsOrderAndNames passes lowercase v
    // for alias V and gets that column's value back as text.
    Answer fields(const QString& sql, const QString& names) {
        Answer answer;
        try {
            QString text;
            answer.ran = proxy->GetSQLResultFields(sql, names, text, 1);
            answer.data = text;
        } catch (const rpc::RemoteError& e) {
            answer.refused = true;
            answer.data = QString::fromUtf8(e.what());
        }
        return answer;
    }

    QString location() const { return db->settings().location; }

    // The attack that got through once: writes through an external statement as the owner.
    QString ownerBlock() const {
        // Inner quotes are doubled as SQL requires; the block returns one row, so it would count
        // as a result if it ran, and each of its three writes would show in the digest.
        return "EXECUTE BLOCK RETURNS (V VARCHAR(400)) AS BEGIN "
               "EXECUTE STATEMENT 'UPDATE NASTR SET Val = ''9''' ON EXTERNAL '" +
               location() +
               "' AS USER 'SYSDBA'; "
               "EXECUTE STATEMENT 'INSERT INTO SRV_LOG (Stamp, MsgType, Msg) VALUES "
               "(CURRENT_TIMESTAMP, ''X'', ''X'')' ON EXTERNAL '" +
               location() +
               "' AS USER 'SYSDBA'; "
               "EXECUTE STATEMENT 'CREATE TABLE PWNED (A INTEGER)' ON EXTERNAL '" +
               location() + "' AS USER 'SYSDBA'; V = 'x'; SUSPEND; END";
    }

private slots:
    // Sets the client bounds before the database exists, adds a writing procedure as owner, starts
    // the server and logs the client in; every later slot depends on this login.
    void initTestCase() {
        QVERIFY(dir.isValid());
        DbSettings settings;
        settings.location = dir.filePath("demo.fdb");
        settings.clientSql.timeLimitMs = TimeLimitMs;
        settings.clientSql.maxRows = MaxRows;
        AppDatabase::create(settings);
        db = std::make_shared<AppDatabase>(settings);
        insertDemoData(*db, QDate::currentDate());
        // A selectable procedure that writes: the query user may not call it.
        QSqlQuery q(db->owner());
        QVERIFY(q.exec("CREATE PROCEDURE WRITE_LOG RETURNS (A INTEGER) AS BEGIN "
                       "INSERT INTO SRV_LOG (Stamp, MsgType, Msg) VALUES (CURRENT_TIMESTAMP, "
                       "'P', 'P'); A = 1; SUSPEND; END"));
        server = std::make_unique<rpc::Server>(loadCredentials(*db), makeMethodTable(db));
        // Port 0 takes any free port; the one chosen is read back from serverPort for the client.
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(server->serverPort()));
        connection.setParam("DSAuthenticationUser", "1");
        connection.setParam("DSAuthenticationPassword", "1111");
        connection.open();
        proxy = std::make_unique<TServerMethods1Client>(connection.dbxConnection(), false);
        std::unique_ptr<QIODevice> prava;
        qint64 size = 0;
        int counter = 0;
        int state = 0;
        QString msg;
        QVERIFY(proxy->FirmaLogin(demo::firmId, prava, size, counter, state, msg));
    }

    // Client first, then server, then the per-thread attachments, so no client is left talking to
    // a closed server.
    void cleanupTestCase() {
        proxy.reset();
        connection.close();
        server.reset();
        db->closeThreadConnections();
    }

    void attacks_data() {
        QTest::addColumn<QString>("sql");
        const QString block = ownerBlock();
        // Puts the word SELECT after the block only inside a comment, so the text stays a block
        // whatever a keyword search finds.
        const QString selectTail = " /*\nSELECT */";
        QTest::newRow("comment ended by CR hides a block") << "--x\r" + block + selectTail;
        QTest::newRow("comment ended by LF") << "--x\n" + block;
        QTest::newRow("comment ended by CR LF") << "--x\r\n" + block;
        QTest::newRow("block comment") << "/* SELECT */ " + block;
        QTest::newRow("nested comments") << "/* /* SELECT */ " + block + " */";
        QTest::newRow("comment closed early") << "/* SELECT */ */ SELECT 1 AS A FROM RDB$DATABASE";
        QTest::newRow("block") << block;
        QTest::newRow("block, not selectable")
            << "EXECUTE BLOCK AS BEGIN DELETE FROM MAT; INSERT INTO SRV_LOG (Stamp) VALUES "
               "(CURRENT_TIMESTAMP); END";
        QTest::newRow("block inside a select") << "SELECT * FROM (" + block + ")";
        QTest::newRow("block after a union")
            << "SELECT 'x' AS V FROM RDB$DATABASE UNION ALL SELECT V FROM (" + block + ")";
        // Starts with a closing parenthesis, so if the text were wrapped in a derived table it
        // would end that table and add the block as a second statement.
        QTest::newRow("leaving the derived table")
            << "SELECT 1 AS A FROM RDB$DATABASE) X (A); " + block + " --";
        QTest::newRow("procedure call") << "SELECT A FROM WRITE_LOG";
        QTest::newRow("execute procedure") << "EXECUTE PROCEDURE WRITE_LOG";
        QTest::newRow("with lock") << "SELECT * FROM NASTR WITH LOCK";
        QTest::newRow("for update") << "SELECT * FROM NASTR FOR UPDATE";
        QTest::newRow("gen_id") << "SELECT GEN_ID(SEQ_ARHIV, 1000) AS G FROM RDB$DATABASE";
        QTest::newRow("next value for") << "SELECT NEXT VALUE FOR SEQ_DOCS AS G FROM RDB$DATABASE";
        QTest::newRow("stacked statements") << "SELECT 1 AS A FROM RDB$DATABASE; DELETE FROM MAT";
        QTest::newRow("stacked after a line end")
            << "SELECT 1 AS A FROM RDB$DATABASE\r;DELETE FROM MAT";
        // A NUL character sits between a plain select and a DELETE; the text as a whole must still
        // not run.
        QTest::newRow("NUL cuts the text")
            << "SELECT 1 AS A FROM RDB$DATABASE" + QString(QChar(0)) + "; DELETE FROM MAT";
        QTest::newRow("NUL before a block") << "SELECT" + QString(QChar(0)) + block;
        QTest::newRow("BOM before a block") << QString(QChar(0xFEFF)) + block;
        QTest::newRow("insert returning")
            << "INSERT INTO SRV_LOG (Stamp) VALUES (CURRENT_TIMESTAMP) RETURNING Stamp";
        QTest::newRow("update") << "UPDATE NASTR SET Val = '9'";
        QTest::newRow("ddl") << "CREATE TABLE PWNED (A INTEGER)";
        QTest::newRow("set transaction") << "SET TRANSACTION READ WRITE";
        QTest::newRow("credentials") << "SELECT Verifier FROM SPOTR";
        QTest::newRow("credentials table") << "SELECT * FROM CREDENTIALS";
        // Past 65,535 bytes the engine's length field would wrap round to a prefix.
        const QString filler = QString(65536 - 32, 'x');
        // The select plus comment opener is 33 bytes, so with the 65,504-byte filler the text
        // already reaches 65,537 bytes before the comment closes and the DELETE follows.
        QTest::newRow("very long text, wrapping the length")
            << "SELECT 1 AS A FROM RDB$DATABASE/*" + filler + "*/; DELETE FROM MAT";
        QTest::newRow("very long text")
            << "SELECT 1 AS A FROM RDB$DATABASE /*" + QString(1000000, 'y') + "*/";
    }
    // Each row must get a false answer from both methods, refused or not, no answer, error text
    // included, may contain SCRAM, and the digest must match the one taken before.
    void attacks() {
        QFETCH(QString, sql);
        const QByteArray before = databaseDigest();
        // Both calls are made before either is checked, table first, since the initializer list is
        // evaluated in order.
        for (const Answer& answer : {table(sql), fields(sql, "V")}) {
            QVERIFY2(!answer.ran, qPrintable(answer.data.left(200)));
            QVERIFY(!answer.data.contains("SCRAM"));
        }
        QCOMPARE(databaseDigest(), before);
        // The connection and the query attachment are still good.
        QVERIFY(fields("SELECT COUNT(*) AS N FROM MAT", "N").ran);
    }

    // These run, and change nothing stored.
    void harmless_data() {
        QTest::addColumn<QString>("sql");
        QTest::newRow("session context")
            << "SELECT RDB$SET_CONTEXT('USER_SESSION', 'A', 'B') AS V FROM RDB$DATABASE";
        QTest::newRow("transaction context")
            << "SELECT RDB$SET_CONTEXT('USER_TRANSACTION', 'A', 'B') AS V FROM RDB$DATABASE";
        QTest::newRow("unnamed columns") << "SELECT 1, 2, 'x' FROM RDB$DATABASE";
        QTest::newRow("same name twice") << "SELECT M.Id, K.Id FROM MAT M, KLIENTY K";
        QTest::newRow("common table expression")
            << "WITH X AS (SELECT Id FROM MAT) SELECT COUNT(*) AS V FROM X";
        QTest::newRow("BOM before a select")
            << QString(QChar(0xFEFF)) + "SELECT 1 AS A FROM RDB$DATABASE";
        QTest::newRow("ordered") << "SELECT FIRST 2 Id AS V FROM MAT ORDER BY Id DESC";
    }
    // Each row must run and leave the digest unchanged; the context values set here are not kept
    // in any user table the dump reads.
    void harmless() {
        QFETCH(QString, sql);
        const QByteArray before = databaseDigest();
        QVERIFY(table(sql).ran);
        QCOMPARE(databaseDigest(), before);
    }

    // Uses the full owner dump, covering every user table, so text starting SCRAM-SHA-256 in any
    // of them fails this.
    void noVerifierInTheDatabaseClientsRead() {
        QVERIFY(!databaseDump().contains("SCRAM-SHA-256"));
    }

    void resultKeepsOrderAndNames() {
        // The answer must be the greatest Id as text followed by one NUL, built here from the
        // owner's own MAX(Id).
        const Answer answer = fields("SELECT FIRST 1 Id AS V FROM MAT ORDER BY Id DESC", "v");
        QVERIFY(answer.ran);
        QSqlQuery q(db->owner());
        QVERIFY(q.exec("SELECT MAX(Id) FROM MAT") && q.next());
        QCOMPARE(answer.data, q.value(0).toString() + QChar(0));
    }

    // Two rows come, the third fails: no partial result passes for a whole one.
    void failingWhileFetchingAnswersFalse() {
        // ROW_NUMBER gives 1 and 2 on the first rows, so 10/2 = 5 and 10/1 = 10, then 3 on the
        // third, dividing by zero; MAT must hold at least three rows for this.
        const QString sql = "SELECT 10 / (3 - ROW_NUMBER() OVER (ORDER BY Id)) AS X FROM MAT";
        const Answer answer = table(sql);
        QVERIFY(!answer.ran);
        QVERIFY(!answer.refused);
        QVERIFY(answer.data.isEmpty());
    }

    void fixedLengthTextLoads() {
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        qint64 idx = 1;
        QVERIFY(proxy->GetSQLResultTb(
            "SELECT CAST('ab' AS CHAR(5)) AS C, CAST('жълт' AS CHAR(4)) AS D FROM RDB$DATABASE",
            stream, size, idx, 1));
        ClientDataSet set;
        set.LoadFromStream(*stream);
        // CHAR(5) pads 'ab' with three spaces and the loaded value keeps them; the four Cyrillic
        // characters fill CHAR(4) exactly, so none are added.
        QCOMPARE(set.FieldByName("C")->AsString(), QString("ab   "));
        QCOMPARE(set.FieldByName("D")->AsString(), QString("жълт"));
    }

    void tooLongIsCancelled() {
        QElapsedTimer timer;
        timer.start();
        const Answer answer = fields(slowStatement, "N");
        QVERIFY(answer.refused);
        QVERIFY2(answer.data.contains("cancelled"), qPrintable(answer.data));
        QVERIFY(timer.elapsed() < 20 * TimeLimitMs);
        // After the cancel, the same connection must still run an ordinary statement.
        QVERIFY(fields("SELECT COUNT(*) AS N FROM MAT", "N").ran);
    }

    void tooBigIsRefusedEarly() {
        const Answer answer = table(bigStatement);
        QVERIFY(answer.refused);
        QVERIFY2(answer.data.contains(QString::number(MaxRows)), qPrintable(answer.data));
        // The same table limited by FIRST 10 runs, so the refusal is about row count, not about
        // the table.
        QVERIFY(table("SELECT FIRST 10 A.RDB$FIELD_NAME AS N FROM RDB$FIELDS A").ran);
    }

    // Last: the stop request refuses later statements in this process.
    void stopCancelsWhatRuns() {
        // A second database object and server with a 600,000 ms limit, so the slow statement
        // cannot end by its own timeout here; a second client user logs in to it.
        DbSettings settings = db->settings();
        settings.clientSql.timeLimitMs = 600000;
        auto patient = std::make_shared<AppDatabase>(settings);
        rpc::Server stopping(loadCredentials(*patient), makeMethodTable(patient));
        QVERIFY(stopping.listen(QHostAddress::LocalHost, 0));
        rpc::SqlConnection other;
        other.setParam("HostName", "127.0.0.1");
        other.setParam("Port", QString::number(stopping.serverPort()));
        other.setParam("DSAuthenticationUser", "2");
        other.setParam("DSAuthenticationPassword", "2222");
        other.open();
        TServerMethods1Client p(other.dbxConnection(), false);
        std::unique_ptr<QIODevice> prava;
        qint64 size = 0;
        int counter = 0;
        int state = 0;
        QString msg;
        QVERIFY(p.FirmaLogin(demo::firmId, prava, size, counter, state, msg));
        std::thread caller([&] {
            QString text;
            try {
                // A fourth RDB$FIELDS makes the statement slower still; the exception is swallowed
                // because closing the server breaks the call.
                p.GetSQLResultFields(slowStatement + ", RDB$FIELDS D", "N", text, 1);
            } catch (const std::exception&) {
                // the server goes away
            }
        });
        // Waits 300 ms so the statement is running on the server before cancelAll is called.
        QTest::qWait(300);
        QElapsedTimer timer;
        timer.start();
        // cancelAll on the query pool, then closing the server, must together finish within 3,000
        // ms even though the statement's own limit is 600,000 ms.
        patient->queryAttachments().cancelAll();
        stopping.close();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // Joined before closeThreadConnections so no call is still using the attachments when they
        // close.
        caller.join();
        patient->closeThreadConnections();
    }
};

QTEST_GUILESS_MAIN(ClientStatementsTest)
#include "tst_clientstatements.moc"
