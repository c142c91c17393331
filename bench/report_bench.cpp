// The request for issue of a 1,000-line document: its fetch and rebuild through the application
// server on a demo database, next to its rendering into a PDF file. Usage: report_bench [out.pdf]
#include "app/SessionState.h"
#include "appserver/AppDatabase.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"
#include "dataset/ClientDataSet.h"
#include "report/IskaneUnitP.h"
#include "report/ReportPages.h"
#include "report/ReportPrinter.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"

#include <QBuffer>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Each saved line reuses one of six lots in turn, so 1,000 lines give each lot about 167 lines.
constexpr int Lines = 1000;
// These are the counted rounds; main runs one more uncounted round before them, so six fetches and
// six renders happen in all.
constexpr int Rounds = 5;
// It is only compared with the median render time in the last printed line, and never changes the
// exit code.
constexpr double RenderGoalMs = 1000;

// nsecsElapsed counts nanoseconds; dividing by 1e6 keeps the fraction of a millisecond that
// QElapsedTimer::elapsed would drop.
double ElapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The vector is taken by value so sorting leaves the caller's samples in order. With Rounds = 5,
// index 2 is the true middle; for an even count the upper middle value is returned, and an empty
// vector must not be passed.
double Median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A document of Lines lines over the demo's lots, saved through SOBRA; its archive numbers.
std::pair<qint64, qint64> SaveDocument(TServerMethods1Client& proxy, const QString& date) {
    // Line i uses lots[i % 6]. Each key has four characters, a dot and a suffix, which left(4) and
    // mid(5) below split into the parts before and after the dot.
    static const char* const lots[] = {"0001.240110", "0001.240220", "0002.240415",
                                       "0003.240115", "0004.240401", "0005.240501"};
    // CreateSM_CDS fills both: the dataset that takes the records and the buffer that
    // PrepareSMStream later writes it into.
    std::unique_ptr<ClientDataSet> send;
    std::unique_ptr<QBuffer> stream;
    if (!CreateSM_CDS(send, stream))
        qFatal("cannot create the send dataset");
    // Appends one record: its number, a record kind and the fields joined by CR LF with a trailing
    // CR LF, so empty fields still take their place in the joined text.
    const auto add = [&](int no, int kind, QStringList sud) {
        send->Append();
        send->FieldByName("No")->SetAsLargeInt(no);
        send->FieldByName("TipRec")->SetAsLargeInt(kind);
        send->FieldByName("SUD")->SetAsString(sud.join("\r\n") + "\r\n");
        send->Post();
    };
    // QStringList(25) holds 25 empty strings, so indexes 22 and 23 exist and unset positions are
    // sent as empty fields.
    QStringList header(25);
    header[0] = header[2] = date;
    header[1] = "B1000";
    header[22] = "101";
    header[23] = "Магазин Запад";
    // The header takes number 0 and line i takes number i + 2, so no record here takes number 1.
    add(0, 3011, header);
    for (int i = 0; i < Lines; ++i) {
        const QString key = lots[i % std::size(lots)];
        QStringList line(28);
        line[0] = line[8] = key;
        line[1] = key.left(4);
        line[2] = "бр";
        // Quantities cycle from 1 to 50, and field 5 is the quantity times 1.25 with two decimals;
        // for example, i = 3 gives quantity 4 and 5.00.
        line[4] = QString::number(i % 50 + 1);
        line[5] = QString::number((i % 50 + 1) * 1.25, 'f', 2);
        line[6] = "302";
        line[7] = "1";
        line[27] = key.mid(5);
        add(i + 2, 3014, line);
    }
    // This must run after the last Post so the buffer holds every appended record; the buffer's
    // size is what SOBRA is told to read.
    PrepareSMStream(send, *stream, true);
    qint64 arh1 = 0;
    qint64 arh2 = 0;
    // arh1 and arh2 are filled by the call and later passed to ExtractDocument and
    // Print_Iskane_Prodajba to find the document again; the date goes in two positions.
    if (!proxy.SOBRA(stream.get(), stream->size(), demo::users[0].number, 301, arh1, arh2, 0, date,
                     0, 0, nullptr, 0, false, 0, date))
        qFatal("the document was refused");
    return {arh1, arh2};
}

// Renders every printed report into one PDF file and times it.
class TimedPdfPrinter : public ReportPrinter {
public:
    explicit TimedPdfPrinter(QString file)
        : File(std::move(file)) {}

    // The second and fourth arguments are ignored. Each call overwrites Pages and RenderMs, so
    // main reads only the last report printed in a round. It always returns an empty string.
    QString Print(ReportForm& form, const QString&, const QString& title, int) override {
        QElapsedTimer t;
        t.start();
        // RenderPdf's page count is what main checks; 0 stops the run as nothing printed.
        Pages = RenderPdf(form, File, title);
        RenderMs = ElapsedMs(t);
        return {};
    }

    QString File;
    // main zeroes this before each print so a count left from the previous round cannot hide a
    // print that never reached this printer.
    int Pages = 0;
    // main subtracts this from the whole print time to split fetch and rebuild from rendering.
    double RenderMs = 0;

private:
    // As the last member, it is destroyed first, before the fields above that the printer's calls
    // write.
    ReportPrinterOverride InPlace{*this};
};

} // namespace

int main(int argc, char* argv[]) {
    // A platform the caller already set is kept; otherwise the run needs no display. The variable
    // must be set before QGuiApplication is built.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // This drops the program name; the first remaining argument, if any, is the PDF path.
    const QStringList args = app.arguments().mid(1);
    // The database and the default PDF live here, and the directory is removed when main returns.
    QTemporaryDir dir;
    DbSettings settings;
    settings.location = dir.filePath("report-bench.fdb");
    // create makes the database file before the AppDatabase below opens it.
    AppDatabase::create(settings);
    auto db = std::make_shared<AppDatabase>(settings);
    // The demo data is dated today, like the date the document is saved and fetched with.
    insertDemoData(*db, QDate::currentDate());

    // Port 0 lets the system choose a free port, which serverPort reads back for the connection.
    rpc::Server server(loadCredentials(*db), makeMethodTable(db));
    if (!server.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot listen: %s", qPrintable(server.errorString()));
    rpc::SqlConnection connection;
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(server.serverPort()));
    // This is the same user number that SaveDocument passes to SOBRA.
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
        // Only success matters here; the outputs, including the returned stream, are dropped when
        // the block ends.
        if (!proxy.FirmaLogin(demo::firmId, prava, size, counter, state, msg))
            qFatal("firm login refused");
    }
    // The report takes this session together with the proxy and the document's keys.
    SessionState session;
    session.FirmaName = "Демо Търговия ООД";
    session.PrintCopy = 1;
    const QString date = QDate::currentDate().toString("dd.MM.yyyy");
    const auto [arh1, arh2] = SaveDocument(proxy, date);

    // One printer serves all rounds, so each round overwrites the same file.
    TimedPdfPrinter printer(args.isEmpty() ? dir.filePath("report.pdf") : args[0]);
    std::vector<double> stream, fetch, render;
    for (int round = -1; round < Rounds; ++round) { // the first round warms up, uncounted
        QElapsedTimer t;
        t.start();
        int usrId = 0;
        std::unique_ptr<QIODevice> received;
        qint64 size = 0;
        qint64 index = 0;
        std::unique_ptr<ClientDataSet> document;
        // This fetches the stored document and decodes it into a dataset, and both steps are
        // timed. Any failure ends the program, and document itself is never read.
        if (!proxy.ExtractDocument(0, 0, 301, int(arh1), int(arh2), true, usrId, received, size,
                                   index, true, date, {}) ||
            !ReceiveCDSStream(received, size, document, true, 65536, 3))
            qFatal("the document did not arrive");
        // This is the stream time: the call plus the receive.
        const double streamMs = ElapsedMs(t);

        t.restart();
        // Zeroed before the print so the check below sees only this round's pages.
        printer.Pages = 0;
        // This prints the same document through the printer above, so totalMs includes the PDF
        // render.
        Print_Iskane_Prodajba(proxy, session, date, 301, int(arh1), int(arh2));
        const double totalMs = ElapsedMs(t);
        if (printer.Pages == 0)
            qFatal("nothing was printed");
        if (round >= 0) {
            stream.push_back(streamMs);
            // Fetch and rebuild is the whole print less the render; for example, 900 ms total with
            // 300 ms of render records 600 ms.
            fetch.push_back(totalMs - printer.RenderMs);
            render.push_back(printer.RenderMs);
        }
    }
    // After the last round, File and Pages hold what the final print wrote.
    const QString& pdf = printer.File;
    const int pages = printer.Pages;
    std::printf("document of %d lines, %d pages, %lld bytes of PDF; medians of %d rounds:\n", Lines,
                pages, static_cast<long long>(QFile(pdf).size()), Rounds);
    std::printf("  fetch of the document stream (ExtractDocument + receive) %8.1f ms\n",
                Median(stream));
    std::printf("  fetch, rebuild and settings (stream + %d look-ups)       %8.1f ms\n", Lines,
                Median(fetch));
    std::printf("  render to PDF                                            %8.1f ms  (goal < "
                "%.0f ms: %s)\n",
                Median(render), RenderGoalMs, Median(render) < RenderGoalMs ? "met" : "NOT met");
    // The connection is closed before the database's thread connections are released and the
    // temporary directory is removed on return.
    connection.close();
    db->closeThreadConnections();
    return 0;
}
