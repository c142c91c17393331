// Printing through a real CUPS queue that writes PDF files, on a scheduler the test starts in a
// folder of its own.
#include "report/IskaneUnitP.h"
#include "tests/report/ReportServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <unistd.h>

namespace {

// The queue's name serves three uses: lpadmin creates it, it becomes the default destination, and
// the page log starts each of its lines with it, which defaultQueueTwoCopies checks.
const QString Queue = QStringLiteral("PickTestPdf");

// Waits up to 30 seconds for the tool to finish, then returns standard output followed by standard
// error as one text, so callers can search either stream for a marker.
QString RunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

// Any failure to open or write stops the whole test run through qFatal, because a scheduler
// started without its settings files could not be relied on.
void WriteFile(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        qFatal("cannot write %s", qPrintable(path));
}

// A CUPS scheduler with one PDF queue. The PDF backend reads its settings from /etc/cups only,
// so the queue's own settings file goes there for as long as the scheduler runs.
class CupsPdfQueue {
public:
    // Asks cupsd to stop and kills it if it is still running after 10 seconds. It then removes the
    // backend's settings file from /etc/cups so that the file does not outlive the run.
    // BackendSettings stays empty when Start returned before writing that file, and then nothing
    // there is removed.
    ~CupsPdfQueue() {
        if (Scheduler.state() != QProcess::NotRunning) {
            Scheduler.terminate();
            if (!Scheduler.waitForFinished(10000))
                Scheduler.kill();
            Scheduler.waitForFinished(5000);
        }
        if (!BackendSettings.isEmpty())
            QFile::remove(BackendSettings);
    }

    // Empty when the queue is ready, else why it cannot run here.
    QString Start() {
        // Every binary and the PPD are checked before anything is written to /etc/cups, so a
        // machine without CUPS gets a reason to skip instead of a half-made setup.
        for (const char* file : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lpstat",
                                 "/usr/lib/cups/backend/cups-pdf", Ppd})
            if (!QFile::exists(QLatin1String(file)))
                return QStringLiteral("%1 is missing: scripts/install-deps.sh installs cups and "
                                      "printer-driver-cups-pdf")
                    .arg(QLatin1String(file));
        // The backend settings file has to be written into /etc/cups, which needs root.
        if (geteuid() != 0)
            return QStringLiteral("the PDF backend takes its settings from /etc/cups and runs as "
                                  "root, so the test must run as root");
        if (!Dir.isValid())
            return QStringLiteral("no temporary folder");
        // The scheduler's filters run as the user lp and read the spool below this folder.
        QFile::setPermissions(Dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther);
        // These are the folders that the two scheduler files and the backend settings point into;
        // all of them must exist before cupsd starts.
        for (const char* sub :
             {"etc", "spool", "spool/tmp", "cache", "state", "log", "out", "backend-spool"})
            QDir(Dir.path()).mkpath(QLatin1String(sub));
        // The process id keeps the instance name unique per run. The same name ends the device URI
        // and names the settings file in /etc/cups, which is how this queue's backend finds its
        // own settings.
        const QString instance = QStringLiteral("pick-test-%1").arg(getpid());
        // The scheduler listens only on a socket inside the temporary folder, so no network port
        // is taken, and any client is let in without authentication, so lpadmin and the tests need
        // no password.
        WriteFile(Path("etc/cupsd.conf"),
                  QStringLiteral("Listen %1\nLogLevel info\nWebInterface No\nBrowsing Off\n"
                                 "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                 "  Allow all\n</Location>\n")
                      .arg(Socket()));
        // Every folder the scheduler writes to lies inside the temporary folder, while filters and
        // data come from the system's CUPS installation.
        WriteFile(Path("etc/cups-files.conf"),
                  QStringLiteral("ServerRoot %1/etc\nRequestRoot %1/spool\nTempDir %1/spool/tmp\n"
                                 "CacheDir %1/cache\nStateDir %1/state\n"
                                 "ErrorLog %1/log/error_log\nAccessLog %1/log/access_log\n"
                                 "PageLog %1/log/page_log\nServerBin /usr/lib/cups\n"
                                 "DataDir /usr/share/cups\nSystemGroup root\n")
                      .arg(Dir.path()));
        // The name is set before the file is written, so the destructor removes the file even if a
        // later step fails.
        BackendSettings = QStringLiteral("/etc/cups/cups-pdf-%1.conf").arg(instance);
        WriteFile(BackendSettings, QStringLiteral("Out %1/out\nAnonDirName %1/out\n"
                                                  "Spool %1/backend-spool\nLog %1/log\n")
                                       .arg(Dir.path()));

        // Output and errors are merged so that readAll below returns cupsd's messages when it
        // fails to answer.
        Scheduler.setProcessChannelMode(QProcess::MergedChannels);
        // -f keeps cupsd in the foreground, so it stays a child of this QProcess and terminate in
        // the destructor reaches it.
        Scheduler.start(QStringLiteral("/usr/sbin/cupsd"),
                        {QStringLiteral("-f"), QStringLiteral("-c"), Path("etc/cupsd.conf"),
                         QStringLiteral("-s"), Path("etc/cups-files.conf")});
        if (!Scheduler.waitForStarted(10000))
            return QStringLiteral("cupsd did not start: ") + Scheduler.errorString();
        // Polls lpstat every 100 ms until the scheduler reports itself running. It gives up after
        // 20 seconds or as soon as cupsd has exited.
        QElapsedTimer waited;
        waited.start();
        while (!RunTool(QStringLiteral("lpstat"),
                        {QStringLiteral("-h"), Socket(), QStringLiteral("-r")})
                    .contains(QStringLiteral("scheduler is running"))) {
            if (Scheduler.state() == QProcess::NotRunning || waited.elapsed() > 20000)
                return QStringLiteral("cupsd did not answer: ") +
                       QString::fromUtf8(Scheduler.readAll());
            QThread::msleep(100);
        }
        // -E enables the queue and lets it accept jobs. The device is the PDF backend with this
        // run's instance name, and the driver is the PPD checked above.
        RunTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-h"), Socket(), QStringLiteral("-p"), Queue, QStringLiteral("-E"),
                 QStringLiteral("-v"), QStringLiteral("cups-pdf:/") + instance,
                 QStringLiteral("-P"), QLatin1String(Ppd)});
        // Making the queue the default is what lets a print with an empty ReportPrinter reach it.
        RunTool(QStringLiteral("lpadmin"),
                {QStringLiteral("-h"), Socket(), QStringLiteral("-d"), Queue});
        // Setup counts as successful only when lpstat names this queue as the default destination.
        const QString state = RunTool(QStringLiteral("lpstat"),
                                      {QStringLiteral("-h"), Socket(), QStringLiteral("-d")});
        if (!state.contains(Queue))
            return QStringLiteral("the queue was not set up: ") + state;
        return {};
    }

    // The same path becomes CUPS_SERVER in initTestCase, so Qt's print support talks to this
    // scheduler.
    QString Socket() const { return Path("cups.sock"); }
    QString Path(const char* name) const { return Dir.filePath(QLatin1String(name)); }

    // The page-log line of the job with this title, once the job has finished.
    QString WaitForJob(const QString& title) const {
        // Re-reads the whole page log every 200 ms for up to a minute and returns the first line
        // that contains the title. It returns an empty text on timeout, which the tests treat as a
        // job that did not finish.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            QFile log(Path("log/page_log"));
            if (log.open(QIODevice::ReadOnly))
                for (const QString& line : QString::fromUtf8(log.readAll()).split(u'\n'))
                    if (line.contains(title))
                        return line;
            QThread::msleep(200);
        }
        return {};
    }

    // The PDF files the queue wrote.
    QStringList Printed() const {
        // Only .pdf files are listed, sorted by modification time with the newest first.
        QStringList files;
        for (const QString& name :
             QDir(Path("out")).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time))
            files << Path("out") + u'/' + name;
        return files;
    }

private:
    // Start checks this PPD together with the binaries and then passes it to lpadmin.
    static constexpr const char* Ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    // The folder is created under /tmp from this template; Start widens its permissions because
    // the filters run as a different user.
    QTemporaryDir Dir{QStringLiteral("/tmp/pick-cups-XXXXXX")};
    QProcess Scheduler;
    QString BackendSettings;
};

// PageImage and Dark share this resolution, so converting millimetres to pixels matches how
// pdftoppm rendered the page.
constexpr int Dpi = 100;

// One page of a PDF file as pdftoppm paints it.
QImage PageImage(const QString& pdf, int page) {
    // With -singlefile and -gray, pdftoppm writes base plus ".pgm". The image is loaded from that
    // name and is null if the tool wrote nothing.
    const QString base = pdf + QStringLiteral(".page");
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-gray"),
             QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(page),
             QStringLiteral("-l"), QString::number(page), pdf, base});
    return QImage(base + QStringLiteral(".pgm"));
}

bool Dark(const QImage& page, double xMm, double yMm) {
    // Converts millimetres to pixels at Dpi, for example 8.05 mm × 100 / 25.4 = 31.7, so x = 31. A
    // null image never counts as dark, so a failed render fails every positive check.
    return !page.isNull() && qGray(page.pixel(int(xMm * Dpi / 25.4), int(yMm * Dpi / 25.4))) < 128;
}

// Material 0001 with lot 240110, whose value is twice the amount; Water(3) is 3 units worth 6.
IssueLine Water(double amount) {
    IssueLine line;
    line.Material = QStringLiteral("0001");
    line.Lot = QStringLiteral("240110");
    line.Amount = amount;
    line.Value = 2 * amount;
    return line;
}

} // namespace

// One scheduler runs for the whole test case. The Cups member is built before any slot runs, and S
// is created only after CUPS_SERVER is set.
class TestCups : public QObject {
    Q_OBJECT

    CupsPdfQueue Cups;
    // Created in initTestCase after CUPS_SERVER is set, because Qt's print support reads that
    // variable when it first asks for printers.
    std::unique_ptr<ReportServer> S;

    // Prints a new document and returns the title of its job.
    QString PrintDocument(const QString& number) {
        // Saves an issue document with one line and prints it. The returned title joins the number
        // and the line's key, for example "C1-0001.240110", which is how the job appears in the
        // page log.
        const StoredIssue doc = S->Save(number, {Water(3)});
        Print_Iskane_Prodajba(*S->DSSrv, S->Session, doc.Date, 301, int(doc.Arh1), int(doc.Arh2));
        return QStringLiteral("Искане за разход ") + number + QStringLiteral("-0001.240110");
    }

private slots:
    void initTestCase() {
        const QString why = Cups.Start();
        if (!why.isEmpty())
            QSKIP(qPrintable(why));
        // Before Qt's print support first asks for printers.
        qputenv("CUPS_SERVER", Cups.Socket().toUtf8());
        S = std::make_unique<ReportServer>();
    }
    void cleanupTestCase() { S.reset(); }

    void defaultQueueTwoCopies() {
        // Two copies with no printer name, so the job goes to the scheduler's default destination,
        // which is this queue.
        S->Session.PrintCopy = 2;
        S->Session.ReportPrinter.clear();
        // Records every dialog shown while the document prints; printing straight to a queue must
        // show none.
        ScriptedDialogs dialogs;
        const QString title = PrintDocument(QStringLiteral("C1"));
        QCOMPARE(dialogs.Shown.size(), 0);
        const QString job = Cups.WaitForJob(title);
        QVERIFY2(!job.isEmpty(), "the job did not finish within a minute");
        // "<queue> <user> <job> [<time>] total <pages> ...": one page, two copies; the queue
        // writes both copies into its PDF file.
        QVERIFY2(job.startsWith(Queue) && job.contains(QStringLiteral(" total 2 ")),
                 qPrintable(job));
        const QStringList printed = Cups.Printed();
        QCOMPARE(printed.size(), 1);
        // The queue writes both copies into one file, so the PDF has two pages.
        QCOMPARE(PdfPages(printed[0]), 2);
        // The queue's round trip through PostScript loses the text's character codes, so the
        // printed page is checked by its paper and by the column headers' box at its place.
        QVERIFY(RunTool(QStringLiteral("pdfinfo"), {printed[0]}).contains(QStringLiteral("(A4)")));
        // Each copy is checked by pixels. A point 8.05 mm from the left and 42.3 mm down must be
        // dark, as the left edge of the column headers' box. A point 3 mm further in must be
        // light, as the inside of the box.
        for (int page = 1; page <= 2; ++page) {
            const QImage image = PageImage(printed[0], page);
            QVERIFY(Dark(image, 8.05, 10 + 28.3 + 4));
            QVERIFY(!Dark(image, 8 + 3, 10 + 28.3 + 4));
        }
    }

    // The queue is named explicitly and one copy is asked for, so the page log must report a total
    // of one page.
    void namedQueue() {
        S->Session.PrintCopy = 1;
        S->Session.ReportPrinter = Queue;
        ScriptedDialogs dialogs;
        const QString job = Cups.WaitForJob(PrintDocument(QStringLiteral("C2")));
        QCOMPARE(dialogs.Shown.size(), 0);
        QVERIFY2(job.contains(QStringLiteral(" total 1 ")), qPrintable(job));
    }
};

QTEST_MAIN(TestCups)
#include "tst_cups.moc"
