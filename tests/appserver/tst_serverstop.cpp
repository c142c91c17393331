// The application server as a process of its own stops by itself on SIGTERM, also right after
// terminals read on several database attachments at once and while they are still logged on.
// A server that does not stop keeps the embedded engine's machine-wide lock: it is killed.
#include "appserver/AppDatabase.h"
#include "appserver/DemoData.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int stopLimitMs = 5000;

// A logged-on terminal that reads through the server's pooled and query attachments.
class Terminal {
public:
    explicit Terminal(quint16 port) {
        connection_.setParam("HostName", "127.0.0.1");
        connection_.setParam("Port", QString::number(port));
        connection_.setParam("DSAuthenticationUser", "1");
        connection_.setParam("DSAuthenticationPassword", "1111");
        connection_.open();
        proxy_ = std::make_unique<TServerMethods1Client>(connection_.dbxConnection(), false);
        QString session, msg;
        int lang = 0, lastFid = 0, counter = 0, state = 0;
        std::unique_ptr<QIODevice> stream;
        qint64 size = 0;
        proxy_->UserInit("1", session, lang, lastFid, stream, size);
        if (!proxy_->FirmaLogin(lastFid, stream, size, counter, state, msg))
            throw std::runtime_error("firm log-in refused");
    }

    // True when every read answered.
    bool read(int rounds) {
        const QDate today = QDate::currentDate();
        bool answered = true;
        for (int i = 0; i < rounds; ++i) {
            QString name;
            answered &= proxy_->NoToName("FBDATA", "MAT", "Text_AltText", "0001", name);
            proxy_->SaldoAN("302/1/0001", today.month(), true, false, "", false, today.year());
            std::unique_ptr<QIODevice> stream;
            qint64 size = 0, idx = 1;
            answered &= proxy_->GetSQLResultTb("SELECT Id FROM MAT", stream, size, idx, 1);
        }
        return answered;
    }

private:
    rpc::SqlConnection connection_;
    std::unique_ptr<TServerMethods1Client> proxy_;
};

} // namespace

class TestServerStop : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString database;

    // Starts the server on a free port; the port it listens on, or 0.
    quint16 start(QProcess& server) {
        const QString log = dir.filePath("server.log");
        server.setStandardErrorFile(log, QIODevice::Truncate);
        server.start(APPSERVER_PATH, {"run", "-d", database, "--port", "0", "--plain-tcp"});
        static const QRegularExpression listening(R"(listening on [^:\s]+:(\d+))");
        QElapsedTimer waited;
        waited.start();
        while (server.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
            server.waitForFinished(100);
            QFile file(log);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QRegularExpressionMatch m = listening.match(QString::fromUtf8(file.readAll()));
            if (m.hasMatch())
                return quint16(m.captured(1).toUInt());
        }
        return 0;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        DbSettings settings;
        settings.location = dir.filePath("demo.fdb");
        database = settings.location;
        AppDatabase::create(settings);
        AppDatabase db(settings);
        insertDemoData(db, QDate::currentDate());
        db.closeThreadConnections();
    }

    void stopsOnSigterm_data() {
        QTest::addColumn<int>("terminals");
        QTest::addColumn<int>("rounds");
        QTest::newRow("idle") << 0 << 0;
        // More terminals than attachments opened ahead, so that the pool grows; the spin in
        // the engine's detach showed on most stops, so a few repetitions catch it.
        for (int run = 1; run <= 4; ++run)
            QTest::addRow("8 terminals reading, run %d", run) << 8 << 5;
    }

    void stopsOnSigterm() {
        QFETCH(int, terminals);
        QFETCH(int, rounds);
        QProcess server;
        const quint16 port = start(server);
        QVERIFY2(port != 0, "the server did not start");

        std::vector<std::unique_ptr<Terminal>> connected(terminals);
        std::vector<int> answered(terminals, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < terminals; ++i)
            threads.emplace_back([&, i] {
                try {
                    connected[i] = std::make_unique<Terminal>(port);
                    answered[i] = connected[i]->read(rounds);
                } catch (const std::exception& e) {
                    qWarning("terminal %d: %s", i, e.what());
                }
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < terminals; ++i)
            QVERIFY2(answered[i], qPrintable(QString("terminal %1 did not read").arg(i)));

        // The terminals stay logged on while the server stops.
        QElapsedTimer stopping;
        stopping.start();
        server.terminate();
        const bool stopped = server.waitForFinished(stopLimitMs);
        if (!stopped) {
            server.kill();
            server.waitForFinished();
        }
        QVERIFY2(stopped, "the server did not stop within 5 s of SIGTERM");
        qInfo("stopped %lld ms after SIGTERM", stopping.elapsed());
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestServerStop)
#include "tst_serverstop.moc"
