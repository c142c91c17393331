// The printed request for issue, built from documents stored on the demo server.
#include "app/PickError.h"
#include "app/TextHelpers.h"
#include "dataset/ClientDataSet.h"
#include "report/FormPrintIskane.h"
#include "report/IskaneData.h"
#include "report/IskaneUnitP.h"
#include "report/ReportLayout.h"
#include "report/ReportPages.h"
#include "server/ClientProxy_Un.h"
#include "tests/report/ReportServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QtTest>

namespace {

// Before "#" is the title for kind 301 and after it the title for kind 788, as the title test's
// rows show; init writes this text into setting 1,705,302,1 before every test.
const QString Title = QStringLiteral("ИСКАНЕ ЗА РАЗХОД#ИСКАНЕ ЗА ВРЪЩАНЕ");

// The demo's settings of the report, put back before every test.
struct Setting {
    // One numbered setting: the four numbers that address it and its text, where an empty text
    // removes it.
    int VidRab, SubRab, Nomer, VidNastr;
    const char* Value;
};
// init writes back each of these rows before every test, so a setting changed by one test does not
// carry over into the next.
const Setting DemoSettings[] = {
    {1, 703, 789, 302, "0"},  {1, 703, 789, 3037, "0"}, {1, 703, 789, 801, "0"},
    {900, 789, 1, 1, ""},     {1, 703, 788, 59, ""},    {1, 703, 789, 303, "0"},
    {1, 703, 789, 3025, "0"},
};

// Builds a line with warehouse "1" and unit "бр" unless given others; the value is the line's
// total, not its unit price.
IssueLine Line(const char* material, const char* lot, double amount, double value,
               const char* sklad = "1", const char* unit = "бр") {
    IssueLine line;
    line.Material = QString::fromUtf8(material);
    line.Lot = QString::fromUtf8(lot);
    line.Amount = amount;
    line.Value = value;
    line.Sklad = QString::fromUtf8(sklad);
    line.Unit = QString::fromUtf8(unit);
    return line;
}

} // namespace

// Lets IssueLine be a column type in the QTest data tables of lineRebuild.
Q_DECLARE_METATYPE(IssueLine)

class TestReport : public QObject {
    Q_OBJECT

    std::unique_ptr<ReportServer> S;
    // Counts across every test in the run, so documents are numbered R1, R2 and so on and no
    // number is saved twice.
    int Numbers = 0;

    // A new document number for every save, as the server refuses one twice.
    QString NextNumber() { return QStringLiteral("R%1").arg(++Numbers); }

    // The document's date and both archive numbers locate the stored document; kind defaults to
    // 301, the issue document.
    void Print(const StoredIssue& doc, int kind = 301) {
        Print_Iskane_Prodajba(*S->DSSrv, S->Session, doc.Date, kind, int(doc.Arh1), int(doc.Arh2));
    }

private slots:
    void initTestCase() {
        // No printer of this machine takes part; the system printer finds none.
        qputenv("CUPS_SERVER", QDir::temp().filePath(QStringLiteral("pick-no-cups.sock")).toUtf8());
        // With "." as the decimal separator, numbers print as "2.55" and "12.50", which is what
        // the expected texts hold.
        setDecimalSeparator(u'.');
        S = std::make_unique<ReportServer>();
    }
    void cleanupTestCase() { S.reset(); }
    // Runs before each test and resets the report's settings, the title, both veterinary numbers,
    // test mode, copies and the printer name.
    void init() {
        for (const Setting& s : DemoSettings)
            S->SetSetting(s.VidRab, s.SubRab, s.Nomer, s.VidNastr, QString::fromUtf8(s.Value));
        S->SetSetting(1, 705, 302, 1, Title);
        // An empty VetNom in FIRMA turns off lot splitting; lineRebuild sets it to '1' for its
        // splitting rows.
        S->Exec(QStringLiteral("UPDATE FIRMA SET ST_VALUE = '' WHERE ST_KEY = 'VetNom'"));
        // An empty VetNom in FIRMA_ORV leaves out the veterinary number that veterinaryVariant
        // prints.
        S->Exec(QStringLiteral("UPDATE FIRMA_ORV SET VetNom = ''"));
        S->Session.TestMode = false;
        S->Session.PrintCopy = 1;
        S->Session.ReportPrinter.clear();
    }

    // The key splits at its last dot: "0009.24.0110" gives code "0009.24" and lot "0110". A key
    // without a dot is all code, ".5" has an empty code, and "7." has an empty lot.
    void partidFunctions_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("lot");
        QTest::newRow("two dots") << "0009.24.0110"
                                  << "0009.24"
                                  << "0110";
        QTest::newRow("one dot") << "0001.240110"
                                 << "0001"
                                 << "240110";
        QTest::newRow("no dot") << "0010"
                                << "0010"
                                << "";
        QTest::newRow("dot first") << ".5"
                                   << ""
                                   << "5";
        QTest::newRow("dot last") << "7."
                                  << "7"
                                  << "";
    }
    void partidFunctions() {
        QFETCH(QString, key);
        QFETCH(QString, code);
        QFETCH(QString, lot);
        QCOMPARE(Partid2Vid(key), code);
        QCOMPARE(PartidFromVidStr(key, QStringLiteral(".")), lot);
        // With an empty separator the lot is empty for every key.
        QCOMPARE(PartidFromVidStr(key, QString()), QString());
    }

    // An empty mask gives the shortest text without an exponent. "#,##0.00" groups thousands with
    // no-break spaces. The mask "0" rounds half away from zero, so 2.5 becomes 3.
    void formatNumber_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("text");
        QTest::newRow("shortest") << 12.5 << ""
                                  << "12.5";
        QTest::newRow("whole, no exponent") << 1000000.0 << ""
                                            << "1000000";
        QTest::newRow("tiny, no exponent") << 0.0001 << ""
                                           << "0.0001";
        QTest::newRow("fixed decimals") << 12.5 << "0.00"
                                        << "12.50";
        QTest::newRow("optional decimals") << 12.5 << "0.0##"
                                           << "12.5";
        QTest::newRow("grouped") << -1234567.5 << "#,##0.00"
                                 << "-1\u00A0234\u00A0567.50";
        QTest::newRow("no decimals, half away from zero") << 2.5 << "0"
                                                          << "3";
    }
    void formatNumber() {
        QFETCH(double, value);
        QFETCH(QString, mask);
        QFETCH(QString, text);
        QCOMPARE(FormatNumber(value, mask), text);
    }

    // The rebuilt lines under the settings that shape them.
    void lineRebuild_data() {
        // Encoded as text so a row can carry an optional setting; lineRebuild splits it at "=" and
        // the commas, and an empty text changes no setting.
        QTest::addColumn<QString>("setting"); // "VidRab,SubRab,Nomer,VidNastr=value"
        QTest::addColumn<bool>("lotSplitting");
        QTest::addColumn<IssueLine>("line");
        QTest::addColumn<QStringList>("expected"); // NoMat, NameMat, Value, Price, Res1

        // Ten units worth 25.5 give a price of 25.5 / 10 = 2.55. The name is the material's own
        // text, prefixed by a lot code.
        const IssueLine found = Line("0001", "240110", 10, 25.5);
        QTest::newRow("found material: lot date, price")
            << "" << false << found
            << QStringList{"0001.240110", "L100124 / Вода минерална 1,5 л", "25.5", "2.55", ""};
        // With zero units the price shows as 0 while the value of 5 is kept.
        QTest::newRow("amount 0: price 0")
            << "" << false << Line("0001", "240110", 0, 5)
            << QStringList{"0001.240110", "L100124 / Вода минерална 1,5 л", "5", "0", ""};
        QTest::newRow("PriceFLG: no price, no value")
            << "1,703,789,302=1" << false << found
            << QStringList{"0001.240110", "L100124 / Вода минерална 1,5 л", "", "", ""};
        // The quantity column shows 10 × Koef 0.25 = 2.5, the Koef that lineRebuild sets just
        // before saving, and Res1 carries the second unit "стк".
        QTest::newRow("FLKolOnly: quantity in the second measure")
            << "1,703,789,3037=1" << false << found
            << QStringList{"0001.240110", "L100124 / Вода минерална 1,5 л", "2.5", "", "стк"};
        QTest::newRow("AltNumFl: the alternative number")
            << "1,703,789,801=1" << false << found
            << QStringList{"A0001", "L100124 / Вода минерална 1,5 л", "25.5", "2.55", ""};
        // With splitting on, "0009.24" is kept as the code and its lot is appended to the name as
        // " / 0110". The price is 6 / 3 = 2.
        QTest::newRow("lot splitting, two dots")
            << "" << true << Line("0009.24", "0110", 3, 6, "1", "")
            << QStringList{"0009.24", " / 0110", "6", "2", ""};
        QTest::newRow("lot splitting, no dot") << "" << true << Line("0010", "", 3, 6, "1", "")
                                               << QStringList{"0010", "", "6", "2", ""};
        QTest::newRow("lot splitting off: the code line")
            << "" << false << Line("0009.24", "0110", 3, 6, "1", "")
            << QStringList{"0009.24", "", "6", "2", ""};
        // A material the catalogue knows keeps its full key as the number, and its lot is added
        // after the name; the price is 3 / 2 = 1.5.
        QTest::newRow("lot splitting, found material keeps its key")
            << "" << true << Line("0001", "240110", 2, 3, "1", "")
            << QStringList{"0001.240110", "L100124 / Вода минерална 1,5 л / 240110", "3", "1.5",
                           ""};
    }
    void lineRebuild() {
        QFETCH(QString, setting);
        QFETCH(bool, lotSplitting);
        QFETCH(IssueLine, line);
        QFETCH(QStringList, expected);
        // For example "1,703,789,302=1" becomes SetSetting(1, 703, 789, 302, "1").
        if (!setting.isEmpty()) {
            const QStringList parts = setting.split(u'=');
            const QStringList n = parts[0].split(u',');
            S->SetSetting(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt(), parts[1]);
        }
        if (lotSplitting)
            S->Exec(QStringLiteral("UPDATE FIRMA SET ST_VALUE = '1' WHERE ST_KEY = 'VetNom'"));
        // The second measure's factor is changed only around the save and fetch, and put back
        // before the first check. A failing QVERIFY returns from the test, and the reset must not
        // be skipped.
        S->Exec(QStringLiteral("UPDATE MAT SET Koef = 0.25 WHERE Id = '0001.240110'"));
        const StoredIssue doc = S->Save(NextNumber(), {line});
        // Fetches the rebuilt document without printing it, so the single line's fields can be
        // read straight from MATTB.
        std::optional<IskaneDocument> rebuilt =
            FetchIskane(*S->DSSrv, S->Session, doc.Date, 301, int(doc.Arh1), int(doc.Arh2));
        S->Exec(QStringLiteral("UPDATE MAT SET Koef = 1 WHERE Id = '0001.240110'"));
        QVERIFY(rebuilt);
        ClientDataSet& lines = *rebuilt->MATTB;
        QCOMPARE(lines.RecordCount(), 1);
        lines.First();
        QStringList got;
        for (const char* field : {"NoMat", "NameMat", "Value", "Price", "Res1"})
            got << lines.FieldByName(QLatin1String(field))->AsString();
        QCOMPARE(got, expected);
    }

    // Two lines from the same warehouse make one job of one page. Its title uses the number and
    // the first line's key, and the sum 25.5 + 10 = 35.5 must appear on it.
    void oneWarehouseOneReport() {
        const QString number = NextNumber();
        const StoredIssue doc =
            S->Save(number, {Line("0001", "240110", 10, 25.5), Line("0003", "240115", 4, 10)});
        ScriptedDialogs dialogs;
        PdfFilePrinter printer;
        Print(doc);

        QCOMPARE(dialogs.Shown.size(), 0);
        QCOMPARE(printer.Jobs.size(), 1);
        const PrintedJob& job = printer.Jobs[0];
        const QString nomDoc = number + QStringLiteral("-0001.240110");
        QCOMPARE(job.Title, QStringLiteral("Искане за разход ") + nomDoc);
        QCOMPARE(job.Copies, 1);
        QCOMPARE(PdfPages(job.Pdf), 1);
        // The title wraps in its box; words are compared with single blanks between them.
        const QString text = PdfText(job.Pdf).simplified();
        for (const QString& expected :
             {QStringLiteral("ИСКАНЕ ЗА"), QStringLiteral("РАЗХОД"),
              QStringLiteral("Демо Търговия ООД"), nomDoc,
              QStringLiteral("%1-%2").arg(doc.Arh1).arg(doc.Arh2),
              QStringLiteral("L100124 / Вода минерална 1,5 л"),
              QStringLiteral("L150124 / Бисквити какаови"), QStringLiteral("1-Основен склад"),
              QStringLiteral("101-Магазин Запад"), QStringLiteral("Петър Петров"),
              QStringLiteral("Иван Петров"), QStringLiteral("Партида / Наименование"),
              QStringLiteral("2.55"), QStringLiteral("35.5"), QStringLiteral("Orvan v.98W"),
              doc.Date})
            QVERIFY2(text.contains(expected),
                     qPrintable(expected + QStringLiteral(" in:\n") + text));
        // The configured title replaces the default one, so the default text must not appear.
        QVERIFY(!text.contains(QStringLiteral("ТЪРГОВСКИ ДОКУМЕНТ")));
    }

    // Warehouse 2 appears first, so its report is the first job and holds both of its lines. The
    // second job, for warehouse 1, carries both keys after the number.
    void twoWarehousesInOrderOfAppearance() {
        const QString number = NextNumber();
        const StoredIssue doc =
            S->Save(number, {Line("0001", "240110", 3, 6, "2"), Line("0003", "240115", 4, 8, "1"),
                             Line("0001", "240110", 5, 10, "2")});
        PdfFilePrinter printer;
        ScriptedDialogs dialogs;
        Print(doc);

        QCOMPARE(printer.Jobs.size(), 2);
        const QString first = PdfText(printer.Jobs[0].Pdf);
        const QString second = PdfText(printer.Jobs[1].Pdf);
        QVERIFY(first.contains(QStringLiteral("2-Склад Север")));
        QVERIFY(first.contains(QStringLiteral("Мария Иванова")));
        QVERIFY(first.contains(number + QStringLiteral("-0001.240110")));
        QCOMPARE(first.count(QStringLiteral("Вода минерална")), 2);
        QVERIFY(!first.contains(QStringLiteral("Бисквити")));
        QVERIFY(second.contains(QStringLiteral("1-Основен склад")));
        QVERIFY(second.contains(number + QStringLiteral("-0001.240110-0003.240115")));
        QVERIFY(second.contains(QStringLiteral("Бисквити какаови")));
        QVERIFY(!second.contains(QStringLiteral("Вода минерална")));
    }

    void title_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::newRow("301: before #") << Title << 301 << "ИСКАНЕ ЗА РАЗХОД";
        QTest::newRow("788: after #") << Title << 788 << "ИСКАНЕ ЗА ВРЪЩАНЕ";
        QTest::newRow("without #") << "СТОКОВА РАЗПИСКА" << 788 << "СТОКОВА РАЗПИСКА";
        QTest::newRow("empty setting") << "" << 301 << "ТЪРГОВСКИ ДОКУМЕНТ";
    }
    void title() {
        QFETCH(QString, setting);
        QFETCH(int, kind);
        QFETCH(QString, title);
        S->SetSetting(1, 705, 302, 1, setting);
        const QList<IssueLine> lines{Line("0001", "240110", 1, 2)};
        // Only kind 301 goes through Save; kind 788 is written straight to the database by Store.
        const StoredIssue doc =
            kind == 301 ? S->Save(NextNumber(), lines) : S->Store(kind, NextNumber(), lines);
        PdfFilePrinter printer;
        Print(doc, kind);
        QCOMPARE(printer.Jobs.size(), 1);
        // The title wraps in its box; its words come out one line at a time.
        const QString text = PdfText(printer.Jobs[0].Pdf).simplified();
        // The title wraps, so each word is searched for on its own, and the other titles' key
        // words must be absent.
        for (const QString& word : title.split(u' '))
            QVERIFY2(text.contains(word), qPrintable(word));
        for (const QString& other :
             {QStringLiteral("РАЗХОД"), QStringLiteral("ВРЪЩАНЕ"), QStringLiteral("ТЪРГОВСКИ")})
            if (!title.contains(other))
                QVERIFY2(!text.contains(other), qPrintable(other));
    }

    // In test mode, each warehouse's report opens a preview with the same caption, and no job
    // reaches the printer.
    void testModePreviewsAndPrintsNothing() {
        S->Session.TestMode = true;
        const StoredIssue doc = S->Save(
            NextNumber(), {Line("0001", "240110", 3, 6, "2"), Line("0003", "240115", 4, 8, "1")});
        PdfFilePrinter printer;
        ScriptedDialogs dialogs;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 0);
        QCOMPARE(dialogs.Shown.size(), 2);
        for (const ShownDialog& shown : dialogs.Shown) {
            QCOMPARE(shown.Kind, ShownDialog::Preview);
            QCOMPARE(shown.Caption, QStringLiteral("Искане за разход - печат"));
        }
    }

    // The session's copies and printer name are passed unchanged to the job of each warehouse.
    void copiesAndPrinterFromTheSettings() {
        S->Session.PrintCopy = 2;
        S->Session.ReportPrinter = QStringLiteral("Склад-A4");
        const StoredIssue doc = S->Save(
            NextNumber(), {Line("0001", "240110", 3, 6, "2"), Line("0003", "240115", 4, 8, "1")});
        PdfFilePrinter printer;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 2);
        for (const PrintedJob& job : printer.Jobs) {
            QCOMPARE(job.Copies, 2);
            QCOMPARE(job.Printer, QStringLiteral("Склад-A4"));
        }
    }

    void documentNotFound() {
        PdfFilePrinter printer;
        ScriptedDialogs dialogs;
        // Archive numbers that no saved document has; the only result is one message in 36-point
        // type.
        Print({999999, 999999, QStringLiteral("01.01.2020")});
        QCOMPARE(printer.Jobs.size(), 0);
        QCOMPARE(dialogs.Shown.size(), 1);
        QCOMPARE(dialogs.Shown[0].Text, QStringLiteral("Документа не е открит"));
        QCOMPARE(dialogs.Shown[0].Font.pointSize(), 36);
    }

    void noPrinterIsReported_data() {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("message");
        QTest::newRow("no default printer") << ""
                                            << "Няма избран принтер.";
        QTest::newRow("named printer missing")
            << "pick-test-no-such-printer"
            << "Не е намерен принтер \"pick-test-no-such-printer\".";
    }
    // An empty name asks for the default printer, and the redirected CUPS_SERVER leaves none, so
    // the first message row is expected. A named printer that does not exist gives the second.
    void noPrinterIsReported() {
        QFETCH(QString, printer);
        QFETCH(QString, message);
        S->Session.ReportPrinter = printer;
        const StoredIssue doc = S->Save(
            NextNumber(), {Line("0001", "240110", 3, 6, "2"), Line("0003", "240115", 4, 8, "1")});
        ScriptedDialogs dialogs;
        Print(doc);
        // Said once; the second warehouse's report is not tried.
        QCOMPARE(dialogs.Shown.size(), 1);
        QCOMPARE(dialogs.Shown[0].Text, message + QStringLiteral("\nДокументът не е отпечатан."));
    }

    // A document stored with a header and no lines prints nothing and shows no message.
    void headerWithoutLinesPrintsNothing() {
        const StoredIssue doc = S->Store(301, NextNumber(), QList<IssueLine>{});
        PdfFilePrinter printer;
        ScriptedDialogs dialogs;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 0);
        QCOMPARE(dialogs.Shown.size(), 0);
    }

    // A document saved without a date (setting 750 = 2) prints without one.
    void headerWithoutDate() {
        // An empty date line makes Store write a header without a date; the rebuilt header's Date
        // must be null and one job is still printed.
        const StoredIssue doc =
            S->Store(301, NextNumber(), {Line("0001", "240110", 3, 6)}, QString());
        std::optional<IskaneDocument> rebuilt =
            FetchIskane(*S->DSSrv, S->Session, doc.Date, 301, int(doc.Arh1), int(doc.Arh2));
        QVERIFY(rebuilt);
        QCOMPARE(rebuilt->DetTB->RecordCount(), 1);
        rebuilt->DetTB->First();
        QVERIFY(rebuilt->DetTB->FieldByName(QStringLiteral("Date"))->IsNull());
        PdfFilePrinter printer;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 1);
    }

    void damagedDocumentIsAnError_data() {
        QTest::addColumn<QList<DocRecord>>("records");
        QTest::addColumn<QString>("error");
        // A header of 25 empty fields with field 1 set, and a line of 28 fields whose fields 4, 5
        // and 7 hold "1", form a document that reads; each row damages one part of it.
        QStringList header(25);
        header[1] = QStringLiteral("X");
        QStringList line(28);
        line[0] = QStringLiteral("0001.240110");
        line[4] = QStringLiteral("1");
        line[5] = QStringLiteral("1");
        line[7] = QStringLiteral("1");
        QStringList badDate = header;
        badDate[2] = QStringLiteral("31.02.2024");
        QStringList badAmount = line;
        badAmount[4] = QStringLiteral("1.234,5");
        // The line is cut to 5 fields, so reading field 7 fails with the index in the message.
        QTest::newRow("short line record")
            << QList<DocRecord>{{0, 3011, header}, {1, 3014, line.mid(0, 5)}}
            << "List index out of bounds (7)";
        // The 31st of February is not a date.
        QTest::newRow("date that does not read")
            << QList<DocRecord>{{0, 3011, badDate}, {1, 3014, line}}
            << "'31.02.2024' is not a valid date";
        // A comma as the decimal mark with a dot as the grouping mark does not read as a number
        // once the separator is ".".
        QTest::newRow("quantity that does not read")
            << QList<DocRecord>{{0, 3011, header}, {1, 3014, badAmount}}
            << "'1.234,5' is not a valid number";
    }
    void damagedDocumentIsAnError() {
        QFETCH(QList<DocRecord>, records);
        QFETCH(QString, error);
        const StoredIssue doc = S->Store(301, NextNumber(), records);
        PdfFilePrinter printer;
        ScriptedDialogs dialogs;
        // Print must end with a PickError that carries the exact message; returning normally fails
        // the test.
        try {
            Print(doc);
            QFAIL("no error");
        } catch (const PickError& e) {
            QCOMPARE(e.message(), error);
        }
        // The error stops printing before any job is made.
        QCOMPARE(printer.Jobs.size(), 0);
    }

    // The real preview: each report is shown in turn, the next after the previous is closed.
    void previewDialogShowsEachReportInTurn() {
        S->Session.TestMode = true;
        const StoredIssue doc = S->Save(
            NextNumber(), {Line("0001", "240110", 3, 6, "2"), Line("0003", "240115", 4, 8, "1")});
        QStringList seen;
        // Every 50 ms the timer looks for a modal preview. It records the preview's title and page
        // count, then closes it. The modal dialog's own event loop keeps the timer running while
        // Print waits.
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&seen] {
            auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
            if (!preview)
                return;
            const auto* pages = preview->findChild<QPrintPreviewWidget*>();
            seen << preview->windowTitle() + u':' +
                        QString::number(pages ? pages->pageCount() : -1);
            preview->reject();
        });
        closer.start(50);
        PdfFilePrinter printer;
        Print(doc);
        // Two warehouses give two previews one after the other, each with one page, and closing
        // them prints nothing.
        QCOMPARE(seen, QStringList(2, QStringLiteral("Искане за разход - печат:1")));
        QCOMPARE(printer.Jobs.size(), 0);
    }

    // Lines that overflow a page continue on the next under the column headers.
    void longDocumentContinuesWithHeaders() {
        // Amounts 1 to 130, each worth twice its amount, are enough lines to run over at least
        // three pages.
        QList<IssueLine> lines;
        for (int i = 0; i < 130; ++i)
            lines << Line("0001", "240110", i + 1, 2 * (i + 1));
        const StoredIssue doc = S->Save(NextNumber(), lines);
        PdfFilePrinter printer;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 1);
        const int pages = PdfPages(printer.Jobs[0].Pdf);
        QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
        // Pages are split at the form feeds, and SkipEmptyParts drops the empty text after the
        // last one, so the count matches PdfPages.
        const QStringList texts = PdfText(printer.Jobs[0].Pdf).split(u'\f', Qt::SkipEmptyParts);
        QCOMPARE(texts.size(), pages);
        int printedLines = 0;
        for (const QString& page : texts) {
            QVERIFY(page.contains(QStringLiteral("Партида / Наименование")));
            printedLines += int(page.count(QStringLiteral("Вода минерална")));
        }
        QCOMPARE(printedLines, 130);
        // The archive number appears only in the first page's header, and the total appears only
        // on the last page.
        QVERIFY(texts.first().contains(QStringLiteral("Арх. №")));
        QVERIFY(!texts.last().contains(QStringLiteral("Арх. №")));
        QVERIFY(texts.last().contains(QStringLiteral("Всичко")));
        QVERIFY(texts.last().contains(QStringLiteral("8515"))); // 1 + ... + 130
    }

    void veterinaryVariant() {
        // A veterinary number together with setting 3025 = 1 selects the veterinary form. It adds
        // the firm's details and the transport fields, and it hides the expiry, issuer and
        // approver fields.
        S->Exec(QStringLiteral("UPDATE FIRMA_ORV SET VetNom = 'BG-ВЕТ-77'"));
        S->SetSetting(1, 703, 789, 3025, QStringLiteral("1"));
        const StoredIssue doc = S->Save(NextNumber(), {Line("0001", "240110", 3, 6)});
        PdfFilePrinter printer;
        Print(doc);
        QCOMPARE(printer.Jobs.size(), 1);
        const QString text = PdfText(printer.Jobs[0].Pdf).simplified();
        for (const QString& expected :
             {QStringLiteral("BG-ВЕТ-77"), QStringLiteral("ЕИК:203040506"),
              QStringLiteral("тел.02 9876 543"), QStringLiteral("Място на получаване:"),
              QStringLiteral("Превоз:"), QStringLiteral("10.01.2026"),
              QStringLiteral("Иван Петров")})
            QVERIFY2(text.contains(expected),
                     qPrintable(expected + QStringLiteral(" in:\n") + text));
        for (const QString& hidden : {QStringLiteral("Годно до :"), QStringLiteral("Отпуснал:"),
                                      QStringLiteral("Разрешил")})
            QVERIFY2(!text.contains(hidden), qPrintable(hidden));
    }

    void isoMarkAndExtraTitle() {
        // Setting 900,789,1,1 adds the ISO mark, and setting 1,703,788,59 adds a second title;
        // init later clears both.
        S->SetSetting(900, 789, 1, 1, QStringLiteral("ISO"));
        S->SetSetting(1, 703, 788, 59, QStringLiteral("Вътрешно движение"));
        const StoredIssue doc = S->Save(NextNumber(), {Line("0001", "240110", 3, 6)});
        PdfFilePrinter printer;
        Print(doc);
        const QString text = PdfText(printer.Jobs.at(0).Pdf);
        QVERIFY(text.contains(QStringLiteral("ISO")));
        QVERIFY(text.contains(QStringLiteral("Вътрешно движение")));
    }

    // Images come from the same painting as the PDF: A4 at the asked resolution, the column
    // headers' box where the layout puts it.
    void rendersImages() {
        const StoredIssue doc = S->Save(NextNumber(), {Line("0001", "240110", 3, 6)});
        std::optional<IskaneDocument> rebuilt =
            FetchIskane(*S->DSSrv, S->Session, doc.Date, 301, int(doc.Arh1), int(doc.Arh2));
        QVERIFY(rebuilt);
        // Fills the form from the fetched header and lines without going through Print, so the
        // pages can be rendered directly.
        TFormPrintIskane form(S->Session.FirmaName);
        form.Fill(*rebuilt->DetTB, *rebuilt->MATTB, 0);
        // At 100 dpi an A4 page is 210 / 25.4 × 100 = 826.8 → 827 by 297 / 25.4 × 100 = 1169.3 →
        // 1169 pixels.
        const QList<QImage> pages = RenderImages(form.QuickRep1, 100);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(pages[0].size(), QSize(827, 1169));
        const auto dark = [&](double xMm, double yMm) {
            // The same conversion as Dark in the CUPS test, at a fixed 100 dpi: 8.05 mm gives x =
            // 31.
            return qGray(pages[0].pixel(int(xMm * 100 / 25.4), int(yMm * 100 / 25.4))) < 128;
        };
        // Left edge of the box: 8 mm margin; its top: 10 mm margin plus the 28.3 mm title band.
        QVERIFY(dark(8.05, 10 + 28.3 + 4));
        QVERIFY(!dark(8 + 3, 10 + 28.3 + 4));
        const QString pdf = QDir::temp().filePath(QStringLiteral("pick-report-image-test.pdf"));
        // RenderPdf returns the number of pages it wrote, and pdfinfo must count the same number
        // in the file.
        QCOMPARE(RenderPdf(form.QuickRep1, pdf, QStringLiteral("t")), 1);
        QCOMPARE(PdfPages(pdf), 1);
        QFile::remove(pdf);
    }
};

QTEST_MAIN(TestReport)
#include "tst_report.moc"
