/*
 * Runs a demo application server for report tests and fills it with stock-issue documents, then
 * checks the printed output as PDF. The constructor starts the server, logs in a user and a firm
 * over the client proxy, and keeps the session for later calls. Documents go in either through the
 * proxy (Save) or straight into the database in one transaction (Store), both built from the same
 * header and line records. Exec and SetSetting change tables directly. PdfFilePrinter renders each
 * print job to a numbered PDF that PdfText and PdfPages read back through the pdftotext and
 * pdfinfo tools.
 */
#include "tests/report/ReportServer.h"

#include "appserver/AppDatabase.h"
#include "dataset/ClientDataSet.h"
#include "report/ReportPages.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"

#include <QBuffer>
#include <QDate>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>

namespace {

// Always two decimals with a dot, so 3 becomes "3.00".
QString Number(double value) {
    return QString::number(value, 'f', 2);
}

// Builds the 25 header fields of a document record with fixed demo values; indices not set here
// stay empty strings.
QStringList HeaderLines(const QString& number, const QString& date) {
    QStringList header(25);
    header[0] = date;
    header[1] = number;
    header[2] = date;
    header[3] = QStringLiteral("1");
    header[4] = QStringLiteral("Основен склад");
    header[10] = QStringLiteral("Стоян Стоянов");
    for (int i : {13, 14, 16, 17, 18})
        header[i] = QStringLiteral("0");
    header[21] = number;
    header[22] = QStringLiteral("101");
    header[23] = QStringLiteral("Магазин Запад");
    header[24] = QStringLiteral("Петър Петров");
    return header;
}

// Builds the 28 fields of one line record; the line key fills both field 0 and field 8.
QStringList LineLines(const IssueLine& line) {
    QStringList l(28);
    l[0] = line.Key();
    l[1] = line.Material;
    l[2] = line.Unit;
    l[3] = QStringLiteral("0");
    l[4] = Number(line.Amount);
    l[5] = Number(line.Value);
    l[6] = QStringLiteral("302");
    l[7] = line.Sklad;
    l[8] = line.Key();
    l[13] = QStringLiteral("0");
    l[27] = line.Lot;
    return l;
}

// Waits up to 60 seconds; a timeout or a nonzero exit code aborts the test run through qFatal with
// the tool's stderr, otherwise stdout is returned as UTF-8.
QString Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qFatal("%s failed: %s", qPrintable(program), process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace

ReportServer::ReportServer() {
    Demo.Start();
    SQLCn.setParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
    SQLCn.setParam(QStringLiteral("Port"), QString::number(Demo.Port()));
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("1"));
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("1111"));
    SQLCn.open();
    DSSrv = std::make_unique<TServerMethods1Client>(SQLCn.dbxConnection(), false);
    QString userSession;
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    // UserInit fills lastFid, stream and size, which FirmaLogin then takes, so these two calls
    // must stay in this order.
    Session.OrvanUser =
        DSSrv->UserInit(QStringLiteral("1"), userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    if (!DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        qFatal("report server: firm log-in refused");
    Session.FirmaName = QStringLiteral("Демо Търговия ООД");
    Session.FirmaBULSTAT = QStringLiteral("203040506");
    Session.FirmaAddres = QStringLiteral("София, ул. Складова 7");
    Session.Firmatelefon = QStringLiteral("02 9876 543");
}

// The proxy client is built on SQLCn's connection, so it is released before the connection closes
// and the server stops.
ReportServer::~ReportServer() {
    DSSrv.reset();
    SQLCn.close();
    Demo.Stop();
}

StoredIssue ReportServer::Save(const QString& number, const QList<IssueLine>& lines) {
    StoredIssue stored;
    stored.Date = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    std::unique_ptr<ClientDataSet> send;
    std::unique_ptr<QBuffer> stream;
    CreateSM_CDS(send, stream);
    const auto add = [&](int no, int kind, const QStringList& sud) {
        send->Append();
        send->FieldByName(QStringLiteral("No"))->SetAsLargeInt(no);
        send->FieldByName(QStringLiteral("TipRec"))->SetAsLargeInt(kind);
        send->FieldByName(QStringLiteral("SUD"))
            ->SetAsString(sud.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
        send->Post();
    };
    add(0, 3011, HeaderLines(number, stored.Date));
    // The header is record 0 and the first line gets record 2 (no starts at 1 and is
    // pre-incremented), the same numbering Store uses.
    int no = 1;
    for (const IssueLine& line : lines)
        add(++no, 3014, LineLines(line));
    PrepareSMStream(send, *stream, true);
    // Sends the stream as document kind 301; the call fills stored.Arh1 and stored.Arh2, and a
    // refusal aborts the run.
    if (!DSSrv->SOBRA(stream.get(), stream->size(), Session.OrvanUser, 301, stored.Arh1,
                      stored.Arh2, 0, stored.Date, 0, 0, nullptr, 0, false, 0, stored.Date))
        qFatal("report server: the document %s was refused", qPrintable(number));
    return stored;
}

StoredIssue ReportServer::Store(int kind, const QString& number, const QList<IssueLine>& lines,
                                const QString& dateLine) {
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    QList<DocRecord> records{
        {0, 3011, HeaderLines(number, dateLine == QLatin1String("today") ? today : dateLine)}};
    for (const IssueLine& line : lines)
        records.append({int(records.size()) + 1, 3014, LineLines(line)});
    return Store(kind, number, records);
}

StoredIssue ReportServer::Store(int kind, const QString& number, const QList<DocRecord>& records) {
    // stored.Date is always today, even when the header carries another date.
    StoredIssue stored;
    const QDate date = QDate::currentDate();
    stored.Date = date.toString(QStringLiteral("dd.MM.yyyy"));
    QSqlDatabase db = Demo.Database().owner();
    // The store runs inside one transaction that is committed at once; the archive numbers come
    // from the stored document.
    db.transaction();
    const StoredDocument doc =
        DocumentStore(db).store(kind, date, number, Session.OrvanUser, records);
    db.commit();
    stored.Arh1 = doc.arhNo1;
    stored.Arh2 = doc.arhNo2;
    return stored;
}

void ReportServer::Exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q(Demo.Database().owner());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

void ReportServer::SetSetting(int VidRab, int SubRab, int Nomer, int VidNastr,
                              const QString& value) {
    // Deleting first means repeated calls leave one row for the key; an empty value only clears
    // the setting.
    Exec(QStringLiteral("DELETE FROM NASTR WHERE VidRab = ? AND SubRab = ? AND Nomer = ? AND "
                        "VidNastr = ?"),
         {VidRab, SubRab, Nomer, VidNastr});
    if (!value.isEmpty())
        Exec(QStringLiteral("INSERT INTO NASTR (VidRab, SubRab, Nomer, VidNastr, Val) VALUES "
                            "(?, ?, ?, ?, ?)"),
             {VidRab, SubRab, Nomer, VidNastr, value});
}

QString PdfFilePrinter::Print(ReportForm& form, const QString& printerName, const QString& title,
                              int copies) {
    // The name uses the count before appending, so the first job writes job1.pdf, the second
    // job2.pdf.
    PrintedJob job{printerName, title, copies,
                   Dir.filePath(QStringLiteral("job%1.pdf").arg(Jobs.size() + 1))};
    RenderPdf(form, job.Pdf, title);
    Jobs << job;
    return {};
}

QString PdfText(const QString& pdf) {
    // -layout keeps column positions, and "-" sends the text to stdout for Run to capture.
    return Run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

int PdfPages(const QString& pdf) {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(R"(Pages:\s+(\d+))"))
                                          .match(Run(QStringLiteral("pdfinfo"), {pdf}));
    // Returns -1 when the pdfinfo output has no Pages line.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}
