// Saves while the application server is killed (SIGKILL) and restarted at random moments.
// Several client processes save documents through the client's save flow; each keeps trying
// until its document is stored, as a storekeeper would press "ЗАПИС" again. Afterwards the
// database is asked how many documents are stored, partial or stored twice, and whether the
// ledger and the delivered quantities moved with exactly the stored documents.
//
// Usage: save_kill [--saves 100] [--clients 4] [--appserver path]
#include "app/SessionState.h"
#include "app/forms/Dialogs.h"
#include "appserver/AppDatabase.h"
#include "appserver/DemoData.h"
#include "dataset/ClientDataSet.h"
#include "picking/PickList.h"
#include "picking/SaveFlow.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/RecordingWorkView.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

struct PickedLine {
    const char* Material;
    const char* Lot;
    int Quantity;
};
// Lines of demo request 1001 (customer 100), each with a lot in stock in warehouse 1.
constexpr PickedLine Lines[] = {
    {"0001", "240110", 3}, {"0003", "240115", 2}, {"0005", "240501", 1}};
// Four records per stored document; Measure counts any other number as partial.
constexpr int LinesPerDocument = 1 + int(std::size(Lines)); // and the header

// Answers every dialog with " O K" and keeps the messages.
class QuietDialogs : public Dialogs {
public:
    int ShowMsg(const QString& Msg, int, bool, const QString&) override {
        // The text is kept so RunClient can compare it with the one message expected after an
        // interrupted save.
        Messages << Msg;
        return 1;
    }
    int ShowBtn() override { return 0; }
    void ShowMessage(const QString& Text) override { Messages << Text; }
    void MessageBox(const QString& Text, QMessageBox::Icon) override { Messages << Text; }
    QString InputBox(const QString&, const QString&, const QString& Default) override {
        // Returning the default keeps prompts from blocking.
        return Default;
    }
    void Preview(const QString&, const PaintPages&) override {}
    void cancelAll() override {}

    QStringList Messages;
};

// Uses the year and month of requestDate, which must match the date of the demo requests. The
// dataset is defined, created and prepared before any Append.
void FillPickList(ClientDataSet& list, const QDate& requestDate) {
    definePickList(list);
    list.CreateDataSet();
    preparePickList(list);
    for (const PickedLine& line : Lines) {
        list.Append();
        const auto set = [&list](const char* name, const QVariant& value) {
            list.FieldByName(QLatin1String(name))->SetValue(value);
        };
        set("MatNo", line.Material);
        set("Amount", line.Quantity);
        set("ProdSum", line.Quantity);
        set("Value", 0);
        set("Part", line.Lot);
        set("Smetka", "302");
        set("An1", "1");
        set("An2", line.Material);
        set("MatOrStok", 0);
        set("IsPrice2", true);
        set("ZGod", requestDate.year());
        set("ZMes", requestDate.month());
        set("ZNom", "1001");
        set("ZCust", "100");
        set("ZSkl", "1");
        list.Post();
    }
}

// Connects and logs on as user 1 the way the logon does; throws while the server is down.
void LogOn(rpc::SqlConnection& SQLCn, std::unique_ptr<TServerMethods1Client>& DSSrv,
           SessionState& Session) {
    // Closing first makes each retry start a new connection rather than reuse one cut by a kill.
    SQLCn.close();
    SQLCn.open();
    DSSrv = std::make_unique<TServerMethods1Client>(SQLCn.dbxConnection(), false);
    QString userSession;
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    Session.OrvanUser =
        DSSrv->UserInit(QStringLiteral("1"), userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    // A refusal is thrown like a lost connection, so RunClient retries it the same way.
    if (!DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        throw std::runtime_error("firm log-in refused");
}

// One client: saves its documents one after the other, pressing again after every failure.
int RunClient(int client, int saves, quint16 port, const QDate& requestDate) {
    // One connection per client process, reopened through LogOn after every failure.
    rpc::SqlConnection SQLCn;
    SQLCn.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    SQLCn.setParam(QStringLiteral("Port"), QString::number(port));
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("1"));
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("1111"));
    // A short connect timeout keeps retries during a restart quick; the long call timeout lets a
    // slow save finish without counting as interrupted.
    SQLCn.setConnectTimeoutMs(2000);
    SQLCn.setCallTimeoutMs(20000);
    std::unique_ptr<TServerMethods1Client> DSSrv;
    SessionState Session;
    Session.FromSkl = QStringLiteral("1");
    Session.ToSkl = QStringLiteral("1");
    // Each client has its own prefix, for example K2- for client 2, so document numbers of
    // different clients differ.
    Session.DocPrefix = QStringLiteral("K%1-").arg(client);
    Session.CustNum = QStringLiteral("100");

    int interrupted = 0, untold = 0, listChanged = 0, refused = 0, printed = 0, unconfirmed = 0;
    bool connected = false;
    for (int i = 0; i < saves; ++i) {
        // A new pick list, state and view are made for each document, while the connection is kept
        // across documents.
        ClientDataSet TempCDS;
        FillPickList(TempCDS, requestDate);
        // This snapshot is taken before any attempt; a failed save that leaves the list different
        // is counted in listChanged.
        const QByteArray listBefore = TempCDS.SaveToBytes();
        DetailRef DTSave_CDS;
        // State survives retries of the same document, so a save sent without an answer is known
        // on the next press.
        SaveState State;
        RecordingWorkView View;
        View.Entry = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        View.Customer = QStringLiteral("Магазин Изток");
        QuietDialogs Dialogs;
        DialogsOverride inPlace(Dialogs);
        for (;;) {
            // While the server is down, LogOn throws and the loop retries every 50 ms without
            // counting an interruption.
            if (!connected) {
                try {
                    LogOn(SQLCn, DSSrv, Session);
                    connected = true;
                } catch (const std::exception&) {
                    QThread::msleep(50);
                    continue;
                }
            }
            Dialogs.Messages.clear();
            // Counts presses made while the previous attempt's save has no confirmation; has_value
            // adds 1 or 0.
            unconfirmed += State.Unconfirmed.has_value();
            try {
                SaveFlow(
                    *DSSrv, Session, TempCDS, DTSave_CDS, Dialogs, View,
                    [&printed](const QString&, int, int, int) { ++printed; }, State)
                    .run();
            } catch (const std::exception&) {
                ++interrupted;
                connected = false;
                // An interrupted save must show exactly one message, the error message; none,
                // another or more count as untold.
                if (Dialogs.Messages != QStringList{QStringLiteral("Възникна грешка при запис")})
                    ++untold;
                if (TempCDS.SaveToBytes() != listBefore)
                    ++listChanged;
                continue;
            }
            // A clearForm call on the view marks a stored document and ends this document's loop.
            if (View.Calls.contains(QStringLiteral("clearForm")))
                break;
            // Refused: the number was taken, which for these numbers means a fault.
            ++refused;
            break;
        }
    }
    std::printf("client %d: %d saves, %d interrupted (%d presses after a save sent without "
                "answer), %d without the message, %d pick lists changed, %d refused, %d printed\n",
                client, saves, interrupted, unconfirmed, untold, listChanged, refused, printed);
    std::fflush(stdout);
    // Interruptions alone do not fail the client; only untold messages, changed lists or refusals
    // do.
    return untold + listChanged + refused == 0 ? 0 : 1;
}

// The port is released when probe goes out of scope, so the server can bind it.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// True once something accepts on the port within 200 ms.
bool Listening(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

struct Totals {
    qint64 Stored, Partial, Orphans, Duplicates;
    double Issued, Delivered;
};

// Called only while no server process runs: before the first start and after the last stop.
Totals Measure(const QString& database, const QDate& today) {
    DbSettings settings;
    settings.location = database;
    AppDatabase db(settings);
    Totals t{};
    {
        QSqlQuery q(db.owner());
        // Runs one query and returns the first column of its first row.
        const auto one = [&q](const QString& sql) {
            execOrThrow(q, sql);
            q.next();
            return q.value(0);
        };
        t.Stored = one("SELECT COUNT(*) FROM DOCS WHERE Ned = 301").toLongLong();
        // A document without all its records, or a number claimed without its document.
        t.Partial = one(QStringLiteral("SELECT COUNT(*) FROM DOCS D WHERE Ned = 301 AND "
                                       "(SELECT COUNT(*) FROM DOC_RECS R WHERE R.DocId = D.Id) "
                                       "<> %1")
                            .arg(LinesPerDocument))
                        .toLongLong();
        // Adds two counts: MPRE rows for 301 with no document, and 301 documents with no MPRE row.
        t.Orphans = one("SELECT COUNT(*) FROM MPRE M WHERE Ned = 301 AND (DocId IS NULL OR NOT "
                        "EXISTS (SELECT 1 FROM DOCS D WHERE D.Id = M.DocId)) ")
                        .toLongLong() +
                    one("SELECT COUNT(*) FROM DOCS D WHERE Ned = 301 AND NOT EXISTS "
                        "(SELECT 1 FROM MPRE M WHERE M.DocId = D.Id)")
                        .toLongLong();
        // Counts numbers that appear more than once, not the extra rows, so a number stored three
        // times counts 1.
        t.Duplicates = one("SELECT COUNT(*) FROM (SELECT DocNo FROM DOCS WHERE Ned = 301 GROUP "
                           "BY DocNo HAVING COUNT(*) > 1)")
                           .toLongLong();
        // The column is chosen by month; for example, a run in March reads KtM3 for the current
        // year.
        t.Issued = one(QStringLiteral("SELECT COALESCE(SUM(KtM%1), 0) FROM S_AMK_D WHERE "
                                      "Godina = %2 AND An1 = '1'")
                           .arg(today.month())
                           .arg(today.year()))
                       .toDouble();
        t.Delivered = one("SELECT SUM(DKol) FROM ZAIAVENIKOL WHERE NDoc = '1001'").toDouble();
    }
    db.closeThreadConnections();
    return t;
}

int RunParent(const QString& appserver, int saves, int clients) {
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("kill.fdb"));
    const QDate today = QDate::currentDate();
    {
        DbSettings settings;
        settings.location = database;
        AppDatabase::create(settings);
        AppDatabase db(settings);
        insertDemoData(db, today);
        db.closeThreadConnections();
    }
    // This baseline comes after the demo data, so only this run's saves are counted.
    const Totals before = Measure(database, today);
    const quint16 port = FreePort();

    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    int starts = 0;
    const auto start = [&] {
        // --plain-tcp matches the clients, which set no certificate.
        server.start(appserver,
                     {"run", "-d", database, "--port", QString::number(port), "--plain-tcp"});
        server.waitForStarted();
        ++starts;
    };
    start();

    QList<QProcess*> running;
    for (int c = 0; c < clients; ++c) {
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        // Splits the saves as evenly as possible, with the first clients taking the remainder; for
        // example, 10 saves over 4 clients give 3, 3, 2, 2.
        const int share = saves / clients + (c < saves % clients ? 1 : 0);
        // Starts this same program in client mode.
        p->start(QCoreApplication::applicationFilePath(),
                 {"--client", QString::number(c), "--saves", QString::number(share), "--port",
                  QString::number(port), "--request-date", today.toString("dd.MM.yyyy")});
        running << p;
    }

    QElapsedTimer clock;
    clock.start();
    int kills = 0;
    // Seeded from the global generator so every run kills at different moments.
    QRandomGenerator random(QRandomGenerator::global()->generate());
    const auto anyRunning = [&] {
        for (QProcess* p : running)
            if (p->state() != QProcess::NotRunning)
                return true;
        return false;
    };
    while (anyRunning()) {
        // Up with its clients for a while, then killed at a random moment of their saves.
        QThread::msleep(200 + random.bounded(1300));
        // Lets QProcess notice clients that finished, so anyRunning sees their state.
        QCoreApplication::processEvents();
        if (!anyRunning())
            break;
        server.kill(); // SIGKILL
        server.waitForFinished();
        ++kills;
        // The server stays down for 0 to 299 ms, which the clients meet as failed connections.
        QThread::msleep(random.bounded(300));
        start();
        // At most 50 probes, each up to 200 ms plus a 20 ms pause, for the new server to listen.
        for (int i = 0; i < 50 && !Listening(port); ++i)
            QThread::msleep(20);
    }
    int clientFaults = 0;
    for (QProcess* p : running) {
        p->waitForFinished(-1);
        // Any non-zero exit counts the client as faulty.
        clientFaults += p->exitCode() != 0;
        delete p;
    }
    // SIGTERM first gives a clean final stop before Measure opens the database.
    server.terminate();
    if (!server.waitForFinished(5000)) { // a server that does not stop when asked is killed too
        std::printf("the server did not stop within 5 s of SIGTERM; killed\n");
        server.kill();
        server.waitForFinished();
    }
    const double seconds = clock.elapsed() / 1000.0;

    const Totals after = Measure(database, today);
    const qint64 stored = after.Stored - before.Stored;
    // With lines of 3, 2 and 1, each stored document moves 6.
    int perDocument = 0;
    for (const PickedLine& line : Lines)
        perDocument += line.Quantity;
    const double issued = after.Issued - before.Issued;
    const double delivered = after.Delivered - before.Delivered;
    std::printf("\n%d saves from %d clients in %.1f s; server killed %d times\n", saves, clients,
                seconds, kills);
    std::printf("%-52s %12s %12s\n", "", "measured", "goal");
    std::printf("%-52s %12lld %12d\n", "documents stored", stored, saves);
    std::printf("%-52s %12lld %12d\n", "partial documents", after.Partial, 0);
    std::printf("%-52s %12lld %12d\n", "numbers without document, documents without number",
                after.Orphans, 0);
    std::printf("%-52s %12lld %12d\n", "numbers stored twice", after.Duplicates, 0);
    std::printf("%-52s %12.0f %12.0f\n", "quantity issued from the ledger", issued,
                double(stored * perDocument));
    std::printf("%-52s %12.0f %12.0f\n", "quantity delivered on the request", delivered,
                double(stored * perDocument));
    std::printf("%-52s %12d %12d\n", "clients with a fault (see their lines)", clientFaults, 0);
    // Comparing the doubles exactly works because every quantity is a whole number.
    const bool ok = stored == saves && after.Partial == 0 && after.Orphans == 0 &&
                    after.Duplicates == 0 && issued == stored * perDocument &&
                    delivered == stored * perDocument && clientFaults == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"saves", "documents to save", "n", "100"});
    parser.addOption({"clients", "client processes", "n", "4"});
    parser.addOption({"appserver", "the application server", "path", APPSERVER_PATH});
    parser.addOption({"client", "run as client number", "n"});
    parser.addOption({"port", "server port (client)", "port"});
    parser.addOption({"request-date", "date of the demo requests (client)", "dd.MM.yyyy"});
    parser.process(app);
    const int saves = parser.value("saves").toInt();
    if (parser.isSet("client"))
        return RunClient(parser.value("client").toInt(), saves,
                         quint16(parser.value("port").toUInt()),
                         QDate::fromString(parser.value("request-date"), "dd.MM.yyyy"));
    return RunParent(parser.value("appserver"), saves, parser.value("clients").toInt());
}
