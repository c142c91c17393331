#pragma once

#include "app/SessionState.h"
#include "appserver/DocumentStore.h"
#include "report/ReportPrinter.h"
#include "rpc/Client.h"
#include "tests/support/DemoServer.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class TServerMethods1Client;

// A line of an issue document as the save sends it.
struct IssueLine {
    QString Material;
    QString Lot;
    QString Unit = QStringLiteral("бр");
    double Amount = 1;
    double Value = 0;
    QString Sklad = QStringLiteral("1");
    QString Key() const { return Lot.isEmpty() ? Material : Material + u'.' + Lot; }
};

// A stored document's archive numbers and date.
struct StoredIssue {
    qint64 Arh1 = 0;
    qint64 Arh2 = 0;
    QString Date;
};

// The application server on the demo database, served in this process, and a client logged on
// to it as user 1 with the firm's data in its session.
class ReportServer {
public:
    ReportServer();
    ~ReportServer();

    // Saves an issue document (kind 301) through SOBRA, as the client's save does.
    StoredIssue Save(const QString& number, const QList<IssueLine>& lines);
    // Stores a document straight into the database: other kinds than 301 (SOBRA takes 301 only),
    // documents SOBRA refuses (no lines, no date in the header) and damaged records.
    StoredIssue Store(int kind, const QString& number, const QList<IssueLine>& lines,
                      const QString& dateLine = QStringLiteral("today"));
    StoredIssue Store(int kind, const QString& number, const QList<DocRecord>& records);
    // A numbered setting as the server keeps it; an empty text removes it.
    void SetSetting(int VidRab, int SubRab, int Nomer, int VidNastr, const QString& value);
    void Exec(const QString& sql, const QVariantList& values = {});

    DemoServer Demo;
    rpc::SqlConnection SQLCn;
    std::unique_ptr<TServerMethods1Client> DSSrv;
    SessionState Session;
};

// One print job as a stand-in printer received it, rendered into a PDF file.
struct PrintedJob {
    QString Printer;
    QString Title;
    int Copies = 0;
    QString Pdf;
};

// A printer that renders every job into a PDF file of its own folder.
class PdfFilePrinter : public ReportPrinter {
public:
    QString Print(ReportForm& form, const QString& printerName, const QString& title,
                  int copies) override;

    QList<PrintedJob> Jobs;

private:
    QTemporaryDir Dir;
    ReportPrinterOverride InPlace{*this};
};

// The text of a PDF file as pdftotext gives it (pages separated by a form feed).
QString PdfText(const QString& pdf);
// The number of pages pdfinfo counts.
int PdfPages(const QString& pdf);
