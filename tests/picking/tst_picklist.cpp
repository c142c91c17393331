/*
 * Checks the pick-list helpers and the work form's pick-list display, all without a server.
 * Table-driven tests cover the pure helpers: stack and piece text, pack size, account kind, pick
 * status, SQL quoting, whole-number parsing and record lines. Other tests check DetailRef
 * ownership and the fields preparePickList demands. FormWithList gives a TWork_Frm whose TempCDS
 * is created and prepared; each appended row is posted, and the form's totals, status, save
 * button, row order and row colours follow, as the tests check. init restores '.' as the decimal
 * separator before each test, because some tests switch to ','.
 */
#include "app/PickError.h"
#include "app/TextHelpers.h"
#include "dataset/ClientDataSet.h"
#include "dataset/DataSetModel.h"
#include "picking/LastScanLine.h"
#include "picking/PickGrid.h"
#include "picking/PickList.h"
#include "picking/RequestLoadFlow.h"
#include "picking/Work_Un.h"
#include "tests/support/ScriptedDialogs.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

// Amount is the requested quantity and ProdSum the marked one; the status and totals tests sum
// each column separately. IsPrice2 is the first index field, so true rows sort after the others.
struct PickRow {
    QString MatNo;
    double Amount;
    double ProdSum;
    bool IsPrice2 = false;
};
// Lets QList<PickRow> serve as a QTest data column.
Q_DECLARE_METATYPE(PickRow)

namespace {

// Each row is appended and posted on its own, so the form's reaction to every post runs once per
// row.
void AddRow(ClientDataSet& cds, const PickRow& row) {
    cds.Append();
    cds.FieldByName("MatNo")->SetAsString(row.MatNo);
    cds.FieldByName("Amount")->SetAsFloat(row.Amount);
    cds.FieldByName("ProdSum")->SetAsFloat(row.ProdSum);
    cds.FieldByName("IsPrice2")->SetAsBoolean(row.IsPrice2);
    cds.Post();
}

// A work form whose pick list is open as a load leaves it, without a server.
struct FormWithList {
    TWork_Frm Form;
    // CreateDataSet must come first: preparePickList works on an open dataset and sets its index
    // and aggregates.
    FormWithList() {
        Form.TempCDS->CreateDataSet();
        preparePickList(*Form.TempCDS);
    }
    void Add(const QList<PickRow>& rows) {
        for (const PickRow& row : rows)
            AddRow(*Form.TempCDS, row);
    }
};

// WindowText is the role a label's text colour is drawn with.
QColor TextColor(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

} // namespace

class TestPickList : public QObject {
    Q_OBJECT

private slots:
    void init() { setDecimalSeparator(QLatin1Char('.')); }

    void stackPieceText_data();
    void stackPieceText();
    void packSize_data();
    void packSize();
    void matOrStok_data();
    void matOrStok();
    void status_data();
    void status();
    void totalsFollowTheLocale();

    void sumsStatementQuotesTheNumber();
    void wholeNumbersAndRecordLines();
    void detailReferenceNeverFreesThePickList();
    void templateMustCarryThePersistentFields();

    void formStartsEmptyAndDisabled();
    void gridLooksAsDesigned();
    void afterPostShowsTotalsAndStatus_data();
    void afterPostShowsTotalsAndStatus();
    void afterPostOnEmptyListChangesNothing();
    void longTextsShrinkInsteadOfBeingCut();
    void rowsWithEqualShownQuantitiesAreGreen();
    void completeRowMovesBelowOpenOnes();
    void mouseOverGridCountsAsActivity();
    void clearAnsweredNoChangesNothing();
    void clearAnsweredOkResetsEverything();
    void clearFromCodeAsksNothingAndKeepsPickListReference();
};

void TestPickList::stackPieceText_data() {
    QTest::addColumn<qint64>("Q");
    QTest::addColumn<qint64>("N");
    QTest::addColumn<QString>("text");
    // 47 pieces with 20 a stack are 2 full stacks and 7 pieces over.
    QTest::newRow("stacks and pieces") << qint64(47) << qint64(20) << "2/7";
    QTest::newRow("whole stacks") << qint64(40) << qint64(20) << "2";
    // Below one full stack the text is empty, and with no remainder only the stack count is shown.
    QTest::newRow("below one stack") << qint64(15) << qint64(20) << "";
    QTest::newRow("exactly one stack") << qint64(20) << qint64(20) << "1";
    QTest::newRow("one piece a stack") << qint64(7) << qint64(1) << "7";
    QTest::newRow("nothing requested") << qint64(0) << qint64(20) << "";
}

void TestPickList::stackPieceText() {
    QFETCH(qint64, Q);
    QFETCH(qint64, N);
    QFETCH(QString, text);
    QCOMPARE(::stackPieceText(Q, N), text);
}

void TestPickList::packSize_data() {
    QTest::addColumn<QString>("K");
    QTest::addColumn<qint64>("N");
    // N is 1/K: 1/0.05 = 20 and 1/0.25 = 4; a comma is accepted as the separator too.
    QTest::newRow("0.05") << "0.05" << qint64(20);
    QTest::newRow("comma separator") << "0,25" << qint64(4);
    QTest::newRow("one") << "1" << qint64(1);
    // 1/0.3 = 3.33 gives 3, and 1/0.4 = 2.5 rounds half to even, giving 2.
    QTest::newRow("rounds up") << "0.3" << qint64(3);
    QTest::newRow("half to even") << "0.4" << qint64(2);
    // 1/3 = 0.33 rounds to 0; zero, negative, empty and non-numeric inputs also give 0.
    QTest::newRow("rounds to nothing") << "3" << qint64(0);
    QTest::newRow("zero") << "0" << qint64(0);
    QTest::newRow("negative") << "-0.5" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    QTest::newRow("not a number") << "abc" << qint64(0);
    // 1/1e-300 = 1e300 does not fit a qint64, and the result is 0.
    QTest::newRow("beyond any quantity") << "1e-300" << qint64(0);
}

void TestPickList::packSize() {
    QFETCH(QString, K);
    QFETCH(qint64, N);
    QCOMPARE(::packSize(K), N);
}

void TestPickList::matOrStok_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<QVariant>("kind");
    // Accounts starting 302 give 0, 304 give 1 and 303 give 2; any other start, or fewer than
    // three characters, gives an invalid QVariant.
    QTest::newRow("302") << "302" << QVariant(0);
    QTest::newRow("3021") << "3021" << QVariant(0);
    QTest::newRow("3041") << "3041" << QVariant(1);
    QTest::newRow("303") << "3039" << QVariant(2);
    QTest::newRow("602") << "602" << QVariant();
    QTest::newRow("too short") << "30" << QVariant();
    QTest::newRow("empty") << "" << QVariant();
}

void TestPickList::matOrStok() {
    QFETCH(QString, account);
    QFETCH(QVariant, kind);
    QCOMPARE(MatOrStok(account), kind);
}

void TestPickList::status_data() {
    QTest::addColumn<double>("requested");
    QTest::addColumn<double>("marked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("save");
    const QColor blue(0, 0, 255), green(0, 128, 0);
    // The status is requested minus marked: a positive shortfall is blue with saving off, zero is
    // green with saving on, and a negative surplus is green with saving off.
    QTest::newRow("short") << 12.0 << 0.0 << "НЕДОСТИГ: 12" << blue << false;
    QTest::newRow("short by a fraction") << 12.0 << 11.5 << "НЕДОСТИГ: 0.5" << blue << false;
    QTest::newRow("done") << 12.0 << 12.0 << "ПРИКЛЮЧЕНА" << green << true;
    QTest::newRow("all zero") << 0.0 << 0.0 << "ПРИКЛЮЧЕНА" << green << true;
    QTest::newRow("surplus") << 10.0 << 12.0 << "ИЗЛИШЪК: -2" << green << false;
    // Exact comparison: a rounding residue is no completion.
    QTest::newRow("residue") << 0.3 << (0.1 + 0.2) << "ИЗЛИШЪК: -5.55111512312578e-17" << green
                             << false;
}

void TestPickList::status() {
    QFETCH(double, requested);
    QFETCH(double, marked);
    QFETCH(QString, text);
    QFETCH(QColor, color);
    QFETCH(bool, save);
    const PickStatus status = pickStatus(requested, marked);
    QCOMPARE(status.Text, text);
    QCOMPARE(status.Color, color);
    QCOMPARE(status.SaveEnabled, save);
}

void TestPickList::totalsFollowTheLocale() {
    // The separator set here applies to FloatToStr and to pickStatus; init puts '.' back for the
    // next test.
    setDecimalSeparator(QLatin1Char(','));
    QCOMPARE(FloatToStr(12.5), QStringLiteral("12,5"));
    // A whole number is printed without decimals or grouping.
    QCOMPARE(FloatToStr(1234567), QStringLiteral("1234567"));
    QCOMPARE(pickStatus(3, 4.25).Text, QStringLiteral("ИЗЛИШЪК: -1,25"));
}

void TestPickList::sumsStatementQuotesTheNumber() {
    // Each single quote is doubled and the whole value is wrapped in quotes.
    QCOMPARE(sqlString("12'3"), QStringLiteral("'12''3'"));
    // Year and month go in unquoted, the document number is quoted like sqlString, and the group
    // list is inserted exactly as given.
    QCOMPARE(sumsStatement("2026", "12", "10'1", "'01','02'"),
             QStringLiteral("Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left "
                            "join \"MAT\" mat on (mat.id=zk.st)  Where (God=2026)And(Mes=12)"
                            "And(NDoc='10''1')And (Mat.Gr in ('01','02'))"));
}

void TestPickList::wholeNumbersAndRecordLines() {
    // Leading zeros are accepted; a decimal point or an empty string throws PickError.
    QCOMPARE(StrToInt("0047"), 47);
    QVERIFY_THROWS_EXCEPTION(PickError, StrToInt("4.5"));
    QVERIFY_THROWS_EXCEPTION(PickError, StrToInt(""));

    // Records are split on "@@", and two separators in a row keep an empty line between them.
    const QStringList lines = sudLines("1@@0001@@@@x");
    QCOMPARE(lines, (QStringList{"1", "0001", "", "x"}));
    QCOMPARE(sudLine(lines, 3), QStringLiteral("x"));
    try {
        // Index 4 of four lines is out of range and throws, naming the index.
        sudLine(lines, 4);
        QFAIL("a short record must not give a line");
    } catch (const PickError& e) {
        QCOMPARE(e.message(), QStringLiteral("List index out of bounds (4)"));
    }
}

void TestPickList::detailReferenceNeverFreesThePickList() {
    ClientDataSet pickList;
    DetailRef ref;
    QVERIFY(ref.IsEmpty());

    // A referred list is only borrowed: releaseDetail leaves it in place, and Release empties the
    // reference without destroying it.
    ref.Refer(pickList);
    ref.releaseDetail();
    QCOMPARE(ref.Get(), &pickList);
    ref.Release();
    QVERIFY(ref.IsEmpty());

    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> watch = detail.get();
    // An owned detail is destroyed by releaseDetail, which also leaves the reference empty.
    ref.Own(std::move(detail));
    QCOMPARE(ref.Get(), watch.data());
    ref.releaseDetail();
    QVERIFY(watch.isNull());
    QVERIFY(ref.IsEmpty());
}

void TestPickList::templateMustCarryThePersistentFields() {
    ClientDataSet cds;
    definePickList(cds);
    cds.CreateDataSet();
    preparePickList(cds);
    // Rows sort by IsPrice2 first, so rows not yet complete come first, each group ordered by
    // material and part.
    QCOMPARE(cds.IndexFieldNames(), QStringLiteral("IsPrice2;MatNo;Part"));
    QVERIFY(cds.AggregatesActive());

    ClientDataSet shortName;
    for (const PickField& f : PickListFields)
        shortName.FieldDefs().Add(f.Name, f.Type, QByteArray(f.Name) == "MatDesc" ? 40 : f.Size);
    shortName.CreateDataSet();
    QVERIFY_THROWS_EXCEPTION(PickError, preparePickList(shortName));

    ClientDataSet missing;
    // A dataset holding only MatNo is rejected as well.
    missing.FieldDefs().Add("MatNo", FieldType::String, 20);
    missing.CreateDataSet();
    QVERIFY_THROWS_EXCEPTION(PickError, preparePickList(missing));
}

void TestPickList::formStartsEmptyAndDisabled() {
    TWork_Frm form;
    QVERIFY(!form.SaveBtn->isEnabled());
    QVERIFY(!form.ClearBtn->isEnabled());
    QVERIFY(form.SumZCap->text().isEmpty());
    QVERIFY(form.ResLb->text().isEmpty());
    QVERIFY(!form.DocNum->isReadOnly());
    QCOMPARE(form.DocNum->toolTip(), QStringLiteral("Номер Заявка"));
    QCOMPARE(form.SaveBtn->text(), QStringLiteral("ЗАПИС"));
    QCOMPARE(form.ClearBtn->text(), QStringLiteral("Изчистване"));
    // Fixed geometry that the bottom panel's layout depends on.
    QCOMPARE(form.SaveBtn->geometry(), QRect(2, 5, 135, 60));
    QCOMPARE(form.ClearBtn->geometry(), QRect(140, 33, 119, 31));
    // Teal only while it can be pressed: a disabled button must not look ready.
    const QPalette save = form.SaveBtn->palette();
    QCOMPARE(save.color(QPalette::Active, QPalette::ButtonText), QColor(0, 128, 128));
    QVERIFY(save.color(QPalette::Disabled, QPalette::ButtonText) != QColor(0, 128, 128));
    QCOMPARE(form.ClearBtn->palette().color(QPalette::Active, QPalette::ButtonText),
             QColor(128, 0, 0));
    QCOMPARE(form.Label1->text(), QStringLiteral("ОБЩО кол-во:"));
    QCOMPARE(form.Label1->pos(), QPoint(140, 5));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Panel1->height(), 41);
    QCOMPARE(form.Panel2->height(), 65);
    // Between the grid and the bottom panel, the last-scan line.
    QCOMPARE(form.DbGrd->geometry(), QRect(0, 41, 480, 599 - 41 - 65 - LastScanLine::Height));
    QCOMPARE(form.LastScan->geometry(),
             QRect(0, 599 - 65 - LastScanLine::Height, 480, LastScanLine::Height));
    // The request field has focus at start, so scanned digits go straight into it.
    QCOMPARE(QApplication::focusWidget(), form.DocNum);
}

void TestPickList::gridLooksAsDesigned() {
    TWork_Frm form;
    PickGrid* grid = form.DbGrd;
    const QStringList titles{"Код", "Наименование", "Стек/Бр", "Заявено", "Маркирано"};
    const QList<int> widths{52, 200, 65, 65, 65};
    QCOMPARE(grid->model()->columnCount(), 5);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    for (int c = 0; c < 5; ++c) {
        QCOMPARE(grid->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
        if (c < 4)
            QCOMPARE(grid->columnWidth(c), widths[c]);
        else // the last one takes what the grid has left
            QVERIFY(grid->columnWidth(c) >= widths[c]);
    }
    // The columns together are exactly as wide as the viewport, which is why horizontal scrolling
    // is switched off.
    QCOMPARE(grid->horizontalHeader()->length(), grid->viewport()->width());
    QCOMPARE(grid->verticalHeader()->defaultSectionSize(), 25);
    QCOMPARE(grid->horizontalHeader()->height(), 25);
    QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(grid->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    form.TempCDS->CreateDataSet();
    preparePickList(*form.TempCDS);
    // With ',' as the separator, quantities show with two decimals, so 47 becomes "47,00".
    setDecimalSeparator(QLatin1Char(','));
    AddRow(*form.TempCDS, {"0001", 47, 2.5});
    // cellText counts the header as row 1 being the first data row, while model row 0 is that same
    // row.
    QCOMPARE(grid->cellText(1, PickGrid::ColAmount), QStringLiteral("47,00"));
    QCOMPARE(grid->cellText(1, PickGrid::ColProdSum), QStringLiteral("2,50"));
    QCOMPARE(grid->cellText(1, PickGrid::ColMatNo), QStringLiteral("0001"));
    const QModelIndex amount = grid->model()->index(0, PickGrid::ColAmount);
    QVERIFY(amount.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    QCOMPARE(
        grid->model()->index(0, PickGrid::ColMatDesc).data(Qt::FontRole).value<QFont>().pixelSize(),
        15);
}

void TestPickList::afterPostShowsTotalsAndStatus_data() {
    QTest::addColumn<QList<PickRow>>("rows");
    QTest::addColumn<QString>("zkol");
    QTest::addColumn<QString>("mkol");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<bool>("save");
    QTest::newRow("nothing marked") << QList<PickRow>{{"0001", 5, 0}, {"0002", 7, 0}} << "12"
                                    << "0"
                                    << "НЕДОСТИГ: 12" << QColor(0, 0, 255) << false;
    // Only the totals count, not the single lines.
    QTest::newRow("totals equal, lines not")
        << QList<PickRow>{{"0001", 5, 7}, {"0002", 7, 5}} << "12"
        << "12"
        << "ПРИКЛЮЧЕНА" << QColor(0, 128, 0) << true;
    // A surplus fails the exact equality of the totals, so saving stays off.
    QTest::newRow("surplus") << QList<PickRow>{{"0001", 5, 7}, {"0002", 7, 7}} << "12"
                             << "14"
                             << "ИЗЛИШЪК: -2" << QColor(0, 128, 0) << false;
    QTest::newRow("all lines 0") << QList<PickRow>{{"0001", 0, 0}, {"0002", 0, 0}} << "0"
                                 << "0"
                                 << "ПРИКЛЮЧЕНА" << QColor(0, 128, 0) << true;
}

void TestPickList::afterPostShowsTotalsAndStatus() {
    QFETCH(QList<PickRow>, rows);
    QFETCH(QString, zkol);
    QFETCH(QString, mkol);
    QFETCH(QString, status);
    QFETCH(QColor, color);
    QFETCH(bool, save);
    FormWithList f;
    f.Add(rows);
    QCOMPARE(f.Form.SumZCap->text(), zkol);
    QCOMPARE(f.Form.SumMCap->text(), mkol);
    QCOMPARE(f.Form.ResLb->text(), status);
    QCOMPARE(TextColor(f.Form.ResLb), color);
    QCOMPARE(f.Form.SaveBtn->isEnabled(), save);
}

void TestPickList::afterPostOnEmptyListChangesNothing() {
    FormWithList f;
    f.Form.ResLb->setText("before");
    f.Form.SaveBtn->setEnabled(true);
    // With no rows the after-post handler leaves the status, save button and totals exactly as
    // they were.
    f.Form.TempCDSAfterPost(f.Form.TempCDS);
    QCOMPARE(f.Form.ResLb->text(), QStringLiteral("before"));
    QVERIFY(f.Form.SaveBtn->isEnabled());
    QVERIFY(f.Form.SumZCap->text().isEmpty());
}

void TestPickList::longTextsShrinkInsteadOfBeingCut() {
    FormWithList f;
    // The status label's room runs from just right of ClearBtn to x = 458.
    const int room = 458 - f.Form.ClearBtn->geometry().right() - 1;
    const auto width = [](const QLabel* label) {
        return QFontMetrics(label->font()).horizontalAdvance(label->text());
    };
    f.Add({{"0001", 62, 0}});
    // A short status keeps the full 24 px size.
    QCOMPARE(f.Form.ResLb->font().pixelSize(), 24);
    QVERIFY(width(f.Form.ResLb) <= room);

    // The requested total becomes 62 + 12345.5 = 12407.5, a longer text that must shrink the font
    // to stay inside the room.
    f.Add({{"0002", 12345.5, 0}});
    QCOMPARE(f.Form.ResLb->text(), QStringLiteral("НЕДОСТИГ: 12407.5"));
    QVERIFY(f.Form.ResLb->font().pixelSize() < 24);
    QVERIFY(width(f.Form.ResLb) <= room);

    // Column titles keep inside their columns.
    f.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.Form));
    QAbstractItemModel* cells = f.Form.DbGrd->model();
    for (int c = 0; c < PickGrid::ColumnCount; ++c) {
        const QFont font = cells->headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>();
        const QString title = cells->headerData(c, Qt::Horizontal).toString();
        // Each title fits its column with 6 px to spare.
        QVERIFY2(QFontMetrics(font).horizontalAdvance(title) <= f.Form.DbGrd->columnWidth(c) - 6,
                 qPrintable(title));
        QVERIFY(font.pixelSize() <= 16);
    }
    for (int c : {0, 4}) // short titles, and the wide last column
        QCOMPARE(cells->headerData(c, Qt::Horizontal, Qt::FontRole).value<QFont>().pixelSize(), 16);
}

void TestPickList::rowsWithEqualShownQuantitiesAreGreen() {
    FormWithList f;
    // Sorted by material: equal, unequal, equal only as shown with two decimals.
    f.Add({{"0001", 47, 47}, {"0002", 47, 0}, {"0003", 0.004, 0}});
    const QColor green(0, 240, 0);
    const QColor window = QPalette().color(QPalette::Base);
    const auto colorOf = [&](int row) {
        QBrush brush(window);
        // Rows are counted with the header as row 0; the brush is changed only for rows whose
        // shown quantities are equal.
        f.Form.DbGrdGetCellColor(row, 0, brush);
        return brush.color();
    };
    QCOMPARE(colorOf(0), window); // the header
    QCOMPARE(colorOf(1), green);
    QCOMPARE(colorOf(2), window);
    // 0.004 and 0 both show as 0.00, so the row counts as equal.
    QCOMPARE(colorOf(3), green);

    // What the storekeeper sees: every column of the green row, and a plain header.
    f.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.Form));
    // Without selection or a current cell, no highlight covers the row colours in the image.
    f.Form.DbGrd->clearSelection();
    f.Form.DbGrd->setCurrentIndex({});
    const QImage shot = f.Form.DbGrd->viewport()->grab().toImage();
    for (int column = 0; column < PickGrid::ColumnCount; ++column) {
        const int x = f.Form.DbGrd->columnViewportPosition(column) + 3;
        // Viewport row 0 is material 0001, green in every column; row 1 is 0002, left in the
        // window colour.
        QCOMPARE(shot.pixelColor(x, f.Form.DbGrd->rowViewportPosition(1) + 3), window);
        QCOMPARE(shot.pixelColor(x, f.Form.DbGrd->rowViewportPosition(0) + 3), green);
    }
    const QImage header = f.Form.DbGrd->horizontalHeader()->grab().toImage();
    // The header must not take the green of the first data row.
    QVERIFY(header.pixelColor(5, 5) != green);
}

void TestPickList::completeRowMovesBelowOpenOnes() {
    FormWithList f;
    f.Add({{"0001", 5, 0}, {"0002", 5, 0}, {"0003", 5, 0}});
    QCOMPARE(f.Form.DbGrd->cellText(1, PickGrid::ColMatNo), QStringLiteral("0001"));
    // Marking material 0001 complete by setting ProdSum = 5 and IsPrice2 = true moves it below the
    // open rows: 0002 becomes row 1 and 0001 row 3, and the marked total becomes 5.
    QVERIFY(f.Form.TempCDS->Locate("MatNo", {"0001"}));
    f.Form.TempCDS->Edit();
    f.Form.TempCDS->FieldByName("ProdSum")->SetAsFloat(5);
    f.Form.TempCDS->FieldByName("IsPrice2")->SetAsBoolean(true);
    f.Form.TempCDS->Post();
    QCOMPARE(f.Form.DbGrd->cellText(1, PickGrid::ColMatNo), QStringLiteral("0002"));
    QCOMPARE(f.Form.DbGrd->cellText(3, PickGrid::ColMatNo), QStringLiteral("0001"));
    QCOMPARE(f.Form.SumMCap->text(), QStringLiteral("5"));
}

void TestPickList::mouseOverGridCountsAsActivity() {
    TWork_Frm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Zeroing the counter makes any renewal show up as a positive value.
    form.Session.LockCounter = 0;
    // No button is held, unlike the drag in the lock tests, so the move counts as activity.
    QMouseEvent move(QEvent::MouseMove, QPointF(50, 50),
                     form.DbGrd->viewport()->mapToGlobal(QPointF(50, 50)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form.DbGrd->viewport(), &move);
    QVERIFY(form.Session.LockCounter > 0);
}

void TestPickList::clearAnsweredNoChangesNothing() {
    FormWithList f;
    f.Add({{"0001", 5, 0}});
    f.Form.ClearBtn->setEnabled(true);
    f.Form.DocNum->setText("1001");
    f.Form.DocNum->setReadOnly(true);
    f.Form.CustName->setText("Магазин");
    ScriptedDialogs dialogs;
    // The scripted answer declines the question, so the list, entry, customer and totals all stay
    // as they were.
    dialogs.Script(2);
    f.Form.ClearBtn->click();
    QCOMPARE(dialogs.Shown.size(), 1);
    QCOMPARE(dialogs.Shown[0].Text,
             QStringLiteral("Набраните данни ще бъдат изтрити. Сигурни ли сте???"));
    QCOMPARE(dialogs.Shown[0].Font.pointSize(), 36);
    QCOMPARE(dialogs.Shown[0].Buttons.size(), 2);
    QCOMPARE(f.Form.TempCDS->RecordCount(), 1);
    QCOMPARE(f.Form.DocNum->text(), QStringLiteral("1001"));
    QVERIFY(f.Form.DocNum->isReadOnly());
    QVERIFY(f.Form.ClearBtn->isEnabled());
    QCOMPARE(f.Form.CustName->text(), QStringLiteral("Магазин"));
    QCOMPARE(f.Form.SumZCap->text(), QStringLiteral("5"));
}

void TestPickList::clearAnsweredOkResetsEverything() {
    FormWithList f;
    f.Add({{"0001", 5, 0}});
    f.Form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.Form));
    f.Form.ClearBtn->setEnabled(true);
    f.Form.DocNum->setText("1001");
    f.Form.DocNum->setReadOnly(true);
    f.Form.CustName->setText("Магазин");
    auto detail = std::make_unique<ClientDataSet>();
    QPointer<ClientDataSet> watch = detail.get();
    // The save detail is owned here, so clearing must destroy it.
    f.Form.DTSave_CDS.Own(std::move(detail));
    // Focus is moved away first, so the check at the end proves that clearing returns focus to
    // DocNum.
    f.Form.DbGrd->setFocus();

    ScriptedDialogs dialogs;
    // The scripted answer accepts, so everything is reset.
    dialogs.Script(1);
    f.Form.ClearBtn->click();
    QCOMPARE(dialogs.Shown.size(), 1);
    QVERIFY(watch.isNull());
    QVERIFY(f.Form.DTSave_CDS.IsEmpty());
    QVERIFY(!f.Form.ClearBtn->isEnabled());
    QVERIFY(f.Form.TempCDS->Active());
    QCOMPARE(f.Form.TempCDS->RecordCount(), 0);
    // The emptied list keeps its sort order, so later rows still sort as before.
    QCOMPARE(f.Form.TempCDS->IndexFieldNames(), QStringLiteral("IsPrice2;MatNo;Part"));
    QVERIFY(f.Form.DocNum->text().isEmpty());
    QVERIFY(!f.Form.DocNum->isReadOnly());
    QCOMPARE(f.Form.DocNum->palette().color(QPalette::Base), QColor(Qt::white));
    for (QLabel* label : {f.Form.ResLb, f.Form.CustName, f.Form.SumZCap, f.Form.SumMCap})
        QVERIFY(label->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), f.Form.DocNum);
}

void TestPickList::clearFromCodeAsksNothingAndKeepsPickListReference() {
    FormWithList f;
    f.Add({{"0001", 5, 0}});
    // A referred pick list is not freed by clearing; the reference still points at TempCDS
    // afterwards.
    f.Form.DTSave_CDS.Refer(*f.Form.TempCDS);
    f.Form.DocNum->setText("1001");
    ScriptedDialogs dialogs;
    f.Form.ClearBtnClick(); // ClearBtn disabled, as after a save
    QVERIFY(dialogs.Shown.isEmpty());
    QCOMPARE(f.Form.DTSave_CDS.Get(), f.Form.TempCDS);
    QCOMPARE(f.Form.TempCDS->RecordCount(), 0);
    QVERIFY(f.Form.DocNum->text().isEmpty());

    // With the list never loaded it still resets the entry.
    TWork_Frm fresh;
    fresh.DocNum->setText("7");
    // A form whose list was never created still clears the request field without failing.
    fresh.ClearBtnClick();
    QVERIFY(fresh.DocNum->text().isEmpty());
}

QTEST_MAIN(TestPickList)
#include "tst_picklist.moc"
