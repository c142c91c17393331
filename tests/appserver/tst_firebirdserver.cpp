// Two application server processes on one database of Firebird's server, both started by
// scripts/firebird-server.sh: terminals on either server see the same data, and what they store
// at the same moment is stored once, whole.
#include "appserver/AppDatabase.h"
#include "dataset/ClientDataSet.h"
#include "tests/support/AppServerClient.h"
#include "tests/support/FirebirdDeployment.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <barrier>
#include <thread>

namespace {

// Taken once when the test loads, so every document the tests issue and the year and month they
// extract by share one date.
const QDate today = QDate::currentDate();

// A refused firm log-in ends the whole test process through qFatal instead of failing one test, so
// callers always get a logged-on client; with no user given it logs on as user "1".
std::unique_ptr<AppServerClient> loggedOn(quint16 port, const QString& user = "1",
                                          const QString& password = "1111") {
    auto client = std::make_unique<AppServerClient>(port, user, password);
    if (!client->logIntoFirm())
        qFatal("firm login refused");
    return client;
}

// What a terminal's log-on, request load and scans ask, with the answers, one per line.
QStringList terminalAnswers(quint16 port) {
    AppServerClient c(port, "1", "1111");
    // The order of appends is fixed, because sameAnswersOnBothServers reads index 4 (the lookup of
    // a number that does not exist) and index 5 (the request lookup) by position.
    QStringList answers{c.proxy->GetServerVersion(false)};
    QString session;
    int lang = 0;
    int lastFid = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    answers << QString::number(c.proxy->UserInit("1", session, lang, lastFid, stream, size));
    answers << QString::number(lastFid);
    // Logs into the firm that UserInit reported last. On refusal the list ends early with a
    // marker, so a difference between the servers still shows in the comparison.
    if (!c.logIntoFirm(lastFid))
        return answers << "firm login refused";
    answers << c.proxy->GetNastrX(750, 0, 0, 1);
    answers << QString::number(c.proxy->FindNumDocument("MPre", "NO-SUCH", "@DbSys", ""));
    QString request;
    answers << QString::number(
        c.proxy->NoToName("FBDATA", "F_ZAIAVKI", "Godina,Mesec,Sar1,Sar2,Data", "1001", request));
    answers << request;
    // The answer joins the five requested fields with NUL characters, so more than four parts
    // means Godina, Mesec, Sar1 and Sar2 are all there for ExtractDocument.
    const QStringList keys = request.split(QChar(0));
    int user = 0;
    std::unique_ptr<QIODevice> document;
    qint64 rdsSize = 0;
    qint64 rdsIdx = 0;
    // When the request is missing or extraction fails, no rows are appended, and both servers must
    // behave alike for the lists to match.
    if (keys.size() > 4 && c.proxy->ExtractDocument(keys[0].toInt(), keys[1].toInt(), 610,
                                                    keys[2].toInt(), keys[3].toInt(), true, user,
                                                    document, rdsSize, rdsIdx, true, "", "")) {
        ClientDataSet set;
        set.LoadFromStream(*document);
        for (set.First(); !set.Eof(); set.Next())
            answers << set.FieldByName("Sud")->AsString();
    }
    // The card handle from OpenKart is used by FindKey. The key is framed by QChar(18) and a
    // trailing NUL exactly as passed, and the found value is written into lot and appended after
    // the result.
    const int card = c.proxy->RemKartArray_OpenKart("@DbKart", "Mat", false);
    QString lot;
    answers << QString::number(c.proxy->RemKartArray_FindKey(
                   card, QString(QChar(18)) + "0001.240110" + QChar(0), 1, "FIxGodnost", lot,
                   false))
            << lot;
    answers << QString::number(c.saldo("0001.240110"));
    // Order By An2 makes the rows come back in the same order on both servers, so the "An2=DtNach"
    // lines compare one to one.
    const std::unique_ptr<MemTable> stock =
        c.stock("Select An2, DtNach From S_AMK_A Where An2 like '0001.%' Order By An2");
    for (stock->First(); !stock->Eof(); stock->Next())
        answers << stock->Fields(0)->AsString() + "=" + stock->Fields(1)->AsString();
    return answers;
}

} // namespace

class FirebirdServerTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<FirebirdDeployment> firebird;
    std::unique_ptr<AppServerProcess> first;
    std::unique_ptr<AppServerProcess> second;
    std::unique_ptr<AppDatabase> db;

    // Runs a prepared query on the owner connection with positional binds and returns the first
    // column of the first row. A failed query or an empty result aborts the process, which makes
    // this fit for COUNT(*) checks, since those always return one row.
    QVariant one(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery q(db->owner());
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec() || !q.next())
            qFatal("%s failed", qPrintable(sql));
        return q.value(0);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        try {
            // The deployment and both server processes may throw while starting, and that becomes
            // a failure of the test case. The database connection is made only after both servers
            // are up.
            firebird = std::make_unique<FirebirdDeployment>(dir.path(), APPSERVER_PATH);
            first = std::make_unique<AppServerProcess>(*firebird, dir.filePath("first.log"));
            second = std::make_unique<AppServerProcess>(*firebird, dir.filePath("second.log"));
            first->start();
            second->start();
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        db = std::make_unique<AppDatabase>(firebird->settings());
    }

    // Pids are taken before the members are reset, because the objects that know them go away. A
    // member that was never made gives 0. Database connections close first, then the servers, then
    // Firebird, and afterwards no process may remain.
    void cleanupTestCase() {
        if (db)
            db->closeThreadConnections();
        db.reset();
        const qint64 pids[] = {first ? first->pid() : 0, second ? second->pid() : 0,
                               firebird ? firebird->serverPid() : 0};
        first.reset();
        second.reset();
        firebird.reset();
        for (qint64 pid : pids)
            QVERIFY2(!processExists(pid), qPrintable(QString("process %1 left").arg(pid)));
    }

    void passwordsStayInOwnersFiles() {
        const DbSettings settings = firebird->settings();
        QVERIFY(settings.location.startsWith("127.0.0.1/"));
        QVERIFY(!settings.password.isEmpty() && !settings.queryPassword.isEmpty());
        // The mask 0x0077 covers Qt's group and other permission bits, so both files must be
        // readable and writable by their owner alone.
        for (const char* name : {"appserver.ini", "sysdba.password"})
            QCOMPARE(QFile(dir.filePath(name)).permissions() & 0x0077, 0);
        // Not on a command line, not in a log.
        for (qint64 pid : {first->pid(), second->pid(), firebird->serverPid()}) {
            // /proc/<pid>/cmdline holds each process's arguments separated by NULs, so a password
            // passed as an argument would show here.
            QFile cmdline(QString("/proc/%1/cmdline").arg(pid));
            QVERIFY(cmdline.open(QIODevice::ReadOnly));
            const QByteArray line = cmdline.readAll();
            QVERIFY(!line.contains(settings.password.toUtf8()));
            QVERIFY(!line.contains(settings.queryPassword.toUtf8()));
        }
        // Only the owner password is searched for in the logs.
        for (const char* log : {"first.log", "second.log", "create.log"}) {
            QFile file(dir.filePath(log));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(settings.password.toUtf8()));
        }
    }

    void sameAnswersOnBothServers() {
        const QStringList answers = terminalAnswers(first->port());
        QCOMPARE(terminalAnswers(second->port()), answers);
        // The fixed answers make up ten entries, seven before the document rows plus the key
        // result, lot and saldo. More than 12 therefore means at least three rows came from the
        // document and stock scans.
        QVERIFY2(answers.size() > 12, qPrintable(answers.join('|')));
        QCOMPARE(answers[4], QString("0")); // no such document
        QCOMPARE(answers[5], QString("1")); // the request is found
    }

    // Of two terminals that save one number through different servers at the same moment, one
    // stores it and the other is refused; the stock moves once.
    void sameNumberStoredOnce() {
        constexpr int numbers = 5;
        const double stockBefore = loggedOn(first->port())->saldo("0001.240220");
        // Both threads meet here before every save, so the n-th save of each terminal reaches its
        // server at the same moment.
        std::barrier together(2);
        // Each thread writes only its own row of stored and errors, and these are read only after
        // join.
        bool stored[2][numbers] = {};
        QString errors[2];
        // Each terminal on a thread of its own, which owns its connection.
        const auto saveAll = [&](int i, quint16 port, const QString& user,
                                 const QString& password) {
            try {
                const std::unique_ptr<AppServerClient> client = loggedOn(port, user, password);
                for (int n = 0; n < numbers; ++n) {
                    const QByteArray doc = issueDocument(QString("FB-SAME-%1").arg(n),
                                                         {{"0001", "240220", 1, "1001"}}, today);
                    qint64 sar1 = 0;
                    qint64 sar2 = 0;
                    // Both threads must call the barrier equally often. That is why the catch
                    // below uses arrive_and_drop: the other thread then goes on alone instead of
                    // waiting forever.
                    together.arrive_and_wait();
                    stored[i][n] = client->sobra(doc, sar1, sar2, user.toInt());
                }
            } catch (const std::exception& e) {
                errors[i] = e.what();
                together.arrive_and_drop();
            }
        };
        // The second terminal logs on as user 2 through the second server on a thread of its own,
        // while this thread drives terminal 0.
        std::thread other([&] { saveAll(1, second->port(), "2", "2222"); });
        saveAll(0, first->port(), "1", "1111");
        other.join();
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + errors[1]));

        const std::unique_ptr<AppServerClient> a = loggedOn(first->port());
        const std::unique_ptr<AppServerClient> b = loggedOn(second->port(), "2", "2222");
        for (int n = 0; n < numbers; ++n) {
            const QString number = QString("FB-SAME-%1").arg(n);
            // Exactly one of the two saves of each number succeeded. The database holds one MPRE
            // row and one DOCS row for it, and both servers find it.
            QCOMPARE(int(stored[0][n]) + int(stored[1][n]), 1);
            QCOMPARE(one("SELECT COUNT(*) FROM MPRE WHERE DocNo = ?", {number}).toInt(), 1);
            QCOMPARE(one("SELECT COUNT(*) FROM DOCS WHERE DocNo = ?", {number}).toInt(), 1);
            QVERIFY(a->proxy->FindNumDocument("MPre", number, "@DbSys", ""));
            QVERIFY(b->proxy->FindNumDocument("MPre", number, "@DbSys", ""));
        }
        // Each stored document lowers the lot's balance by one, so five numbers stored once each
        // lower it by 5. It is read through the second server.
        QCOMPARE(b->saldo("0001.240220"), stockBefore - numbers);
    }

    // Terminals on both servers saving different documents at once: each is stored whole, with
    // archive numbers of its own, and read back through the other server.
    void differentDocumentsOnEachServer() {
        constexpr int perTerminal = 8;
        struct Saved {
            QString number;
            qint64 sar1 = 0;
            qint64 sar2 = 0;
            bool stored = false;
        };
        QList<Saved> saved[2];
        QString errors[2];
        std::barrier together(2);
        // Lots of their own, so that the saves meet on no row of stock or request line.
        const DocLine lines[] = {{"0003", "240115", 1, "1001"}, {"0005", "240501", 1, "1001"}};
        const std::unique_ptr<AppServerClient> a = loggedOn(first->port());
        const std::unique_ptr<AppServerClient> b = loggedOn(second->port(), "2", "2222");
        const double stockBefore[] = {a->saldo("0003.240115"), a->saldo("0005.240501")};
        const auto saveAll = [&](int i, quint16 port, const QString& user, const QString& password,
                                 const QString& prefix) {
            try {
                const std::unique_ptr<AppServerClient> client = loggedOn(port, user, password);
                // The barrier is met once, before the loop, so the two terminals start saving
                // together and then run freely.
                together.arrive_and_wait();
                for (int n = 0; n < perTerminal; ++n) {
                    // Numbers run FB-A-0 to FB-A-7 and FB-B-0 to FB-B-7, which the LIKE 'FB-_-%'
                    // below matches. FB-SAME-0 is not matched, because its fifth character is not
                    // '-'.
                    Saved s{QString("%1-%2").arg(prefix).arg(n)};
                    s.stored = client->sobra(issueDocument(s.number, {lines[i]}, today), s.sar1,
                                             s.sar2, user.toInt());
                    saved[i] << s;
                }
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        };
        std::thread other([&] { saveAll(1, second->port(), "2", "2222", "FB-B"); });
        saveAll(0, first->port(), "1", "1111", "FB-A");
        other.join();
        QVERIFY2(errors[0].isEmpty() && errors[1].isEmpty(), qPrintable(errors[0] + errors[1]));

        QSet<qint64> firstNumbers;
        QSet<qint64> places;
        for (int i = 0; i < 2; ++i) {
            // Each terminal's documents are read back through the server it did not save through.
            AppServerClient& otherServer = i == 0 ? *b : *a;
            QCOMPARE(saved[i].size(), perTerminal);
            for (const Saved& s : saved[i]) {
                QVERIFY(s.stored);
                firstNumbers << s.sar1;
                places << s.sar2;
                int user = 0;
                std::unique_ptr<QIODevice> document;
                qint64 size = 0;
                qint64 idx = 0;
                QVERIFY(otherServer.proxy->ExtractDocument(today.year(), today.month(), 301,
                                                           int(s.sar1), int(s.sar2), true, user,
                                                           document, size, idx, true, "", ""));
                // The extracted document reports the user who saved it: 1 for terminal 0, 2 for
                // terminal 1.
                QCOMPARE(user, i + 1);
                ClientDataSet set;
                set.LoadFromStream(*document);
                QCOMPARE(set.RecordCount(), 2);
            }
        }
        // All 16 documents got distinct Sar1 values and distinct Sar2 values.
        QCOMPARE(firstNumbers.size(), 2 * perTerminal);
        QCOMPARE(places.size(), 2 * perTerminal); // each document its own place in the year
        QCOMPARE(one("SELECT COUNT(*) FROM DOCS D WHERE DocNo LIKE 'FB-_-%' AND "
                     "(SELECT COUNT(*) FROM DOC_RECS R WHERE R.DocId = D.Id) = 2")
                     .toInt(),
                 2 * perTerminal);
        // Each lot is checked through the server that did not save to it and must have fallen by
        // one unit per document, 8 in all.
        QCOMPARE(b->saldo("0003.240115"), stockBefore[0] - perTerminal);
        QCOMPARE(a->saldo("0005.240501"), stockBefore[1] - perTerminal);
    }
};

QTEST_GUILESS_MAIN(FirebirdServerTest)
#include "tst_firebirdserver.moc"
