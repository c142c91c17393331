// Scanning and marking against the application server on a demo database prepared per case.
// Codes are typed as a scanner types them: one key event with text per character, then Enter.
#include "app/TextHelpers.h"
#include "dataset/ClientDataSet.h"
#include "picking/PickGrid.h"
#include "picking/ScanCode.h"
#include "picking/ScanFeedback.h"
#include "picking/StockQuery.h"
#include "picking/Work_Un.h"
#include "tests/picking/PickServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

// The material of the lot cases, its older and newer lot and one without stock.
const QString Mat = QStringLiteral("1401");
const QString L1 = QStringLiteral("240110");
const QString L2 = QStringLiteral("240220");
const QString L3 = QStringLiteral("240330");

// A code as the scanner sends it: material, lot and a two-digit quantity.
QString Code(const QString& lot, int quantity, const QString& material = Mat) {
    // The quantity is padded to at least two digits, so Code(L1, 3) gives "1401" + "240110" + "03"
    // = "140124011003", twelve characters. A quantity of 123 keeps all three digits and gives a
    // thirteen-character code.
    return material + lot + QStringLiteral("%1").arg(quantity, 2, 10, QLatin1Char('0'));
}

// The pick list in index order, one "MatNo Part Amount ProdSum IsPrice2" text a row.
QStringList Rows(ClientDataSet& cds) {
    // Walks from First to Eof and leaves the cursor at Eof. A line with no lot yet has an empty
    // Part, which shows as a double space, as in "1401  10 0 False".
    QStringList rows;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        QStringList row;
        for (const char* field : {"MatNo", "Part", "Amount", "ProdSum", "IsPrice2"})
            row << cds.FieldByName(QLatin1String(field))->AsString();
        rows << row.join(QLatin1Char(' '));
    }
    return rows;
}

// What each dialog showed: its text, the message's size and the buttons offered.
QStringList Seen(const ScriptedDialogs& dialogs) {
    QStringList seen;
    for (const ShownDialog& shown : dialogs.Shown) {
        QStringList buttons;
        // Buttons are trimmed and CRLF becomes " / ", so an expected text fits on one line.
        for (const QString& b : shown.Buttons)
            buttons << b.trimmed();
        QString text = shown.Text;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
        // Only Msg dialogs get their font's point size in brackets. Other kinds show just their
        // text and buttons.
        if (shown.Kind == ShownDialog::Msg)
            text += QStringLiteral(" [%1]").arg(shown.Font.pointSize());
        seen << text + QStringLiteral(" {") + buttons.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    return seen;
}

// Builds the same text Seen makes for a Msg dialog, so Msg("x", 20) is "x [20] {O K}". The default
// is the single OK button, which Seen's trimming leaves as "O K".
QString Msg(const QString& text, int size, const QString& buttons = QStringLiteral("O K")) {
    return text + QStringLiteral(" [%1] {").arg(size) + buttons + QLatin1Char('}');
}

// Index of the boolean result that failedStockQueryRefuses sets to false in the replaced
// GetSQLResultTb call.
constexpr int GetSQLResultTbResult = 5;

// The colour a row flashed in, by its hue.
QString ColourName(const QColor& color) {
    // Saturation is tested before hue, so whites and greys, whose hsvHue is -1, read "grey". The
    // bands leave gaps (50 to 89, 160 to 199, 250 to 344) that come back as "hue N". For example,
    // QColor(0, 240, 0) has hue 120 and reads "green".
    const int hue = color.hsvHue();
    if (color.hsvSaturation() < 100)
        return QStringLiteral("grey");
    if (hue < 15 || hue >= 345)
        return QStringLiteral("red");
    if (hue < 50)
        return QStringLiteral("amber");
    if (hue >= 90 && hue < 160)
        return QStringLiteral("green");
    if (hue >= 200 && hue < 250)
        return QStringLiteral("blue");
    return QStringLiteral("hue %1").arg(hue);
}

// Records what the storekeeper would hear and see, one text an event: "sound Marked",
// "flash 1401 240110 green" (the row's material and lot at that moment), "line <what> / <code>
// / <material>".
class RecordingFeedback : public ScanFeedback {
public:
    explicit RecordingFeedback(const ClientDataSet& TempCDS)
        : TempCDS(TempCDS) {}

    void Play(FeedbackSound sound) override {
        // Looked up by the enum's integer value, so the order here has to follow FeedbackSound's
        // values 0 to 3.
        static const char* const names[] = {"Marked", "Question", "Refused", "LockWarning"};
        Events << QStringLiteral("sound ") + QLatin1String(names[int(sound)]);
    }
    void FlashRow(Bookmark row, const QColor& color) override {
        // Field indices and texts are read at each flash through the bookmark. A line still
        // without a lot therefore flashes as "flash 1401  amber", with an empty lot between the
        // spaces.
        const int matNo = TempCDS.FieldByName("MatNo")->Index();
        const int part = TempCDS.FieldByName("Part")->Index();
        Events << QStringLiteral("flash %1 %2 %3")
                      .arg(TempCDS.TextAt(row, matNo), TempCDS.TextAt(row, part),
                           ColourName(color));
    }
    // The three parts are joined with " / " even when empty. A code that names no material ends in
    // "/ ", and an undo with nothing to undo gives "line <what> /  / ".
    void ShowLastScan(const ScanSignal& signal) override {
        Events << QStringLiteral("line ") + signal.Text + QStringLiteral(" / ") + signal.Code +
                      QStringLiteral(" / ") + signal.Material;
    }

    QStringList Events;

private:
    // A reference, not a copy. The data set must outlive this recorder; each test builds one from
    // the form's TempCDS after Open.
    const ClientDataSet& TempCDS;
};

// Everything the storekeeper sees of the pick list: every field of every row in grid order, the
// totals, the status and the buttons.
QStringList PickListShown(const TWork_Frm& form) {
    ClientDataSet& cds = *form.TempCDS;
    QStringList shown;
    // Reads every field by position, so a change in any column, not just the five Rows shows,
    // makes two snapshots differ.
    for (cds.First(); !cds.Eof(); cds.Next()) {
        QStringList row;
        for (int i = 0; i < cds.FieldCount(); ++i)
            row << cds.Fields(i)->AsString();
        shown << row.join(QLatin1Char('|'));
    }
    // Unlike Rows, this puts the cursor back on the first row, so taking a snapshot leaves the
    // form on a defined record before the next scan or undo.
    cds.First();
    // Adds the totals, the result text and its colour as one entry, so a change in the label's
    // colour alone also counts as a change.
    shown << form.SumZCap->text() + " " + form.SumMCap->text() + " " + form.ResLb->text() + " " +
                 form.ResLb->palette().color(QPalette::WindowText).name();
    shown << QStringLiteral("save %1 clear %2")
                 .arg(form.SaveBtn->isEnabled())
                 .arg(form.ClearBtn->isEnabled());
    return shown;
}

// The stock of each lot of the material.
using Stock = QList<QPair<QString, double>>;

} // namespace

// Each test slot with a _data partner runs once per row of that table. init and cleanup wrap every
// row, so no row sees another's server, dialogs or form.
class TestScan : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nothingBeforeTheFirstLoad();
    void codeBuffer_data();
    void codeBuffer();
    void pausesBetweenKeys_data();
    void pausesBetweenKeys();
    void directMarkingToCompletion();
    void overRequestLeavesLineAlone();
    void stockCheck_data();
    void stockCheck();
    void materialNotRequested();
    void lots_data();
    void lots();
    void stockQueryIsSentExactly();
    void failedStockQueryRefuses();
    void errorsRestoreViewAndBuffer_data();
    void errorsRestoreViewAndBuffer();
    void f9ShowsItsName_data();
    void f9ShowsItsName();
    void outcomes_data();
    void outcomes();
    void feedbackOnTheForm();
    void requestNumberIsNoScan();
    void undoStepByStep();
    void undoEndsWithTheList_data();
    void undoEndsWithTheList();

    void monthExpressions_data();
    void monthExpressions();
    void stockQueryText();
    void lotComparison_data();
    void lotComparison();

private:
    // Built anew in init for every case, with the request and lots added by Prepare before Start.
    std::unique_ptr<PickServer> Server;
    // Created by Open, or by the cases that log on without loading, and destroyed in cleanup.
    std::unique_ptr<TWork_Frm> Form;
    // Records every dialog the form shows and hands out the answers queued with Script, in order.
    std::unique_ptr<ScriptedDialogs> Dialogs;

    // The request "5001" of material Mat with lines requesting these quantities, another line
    // of material "0001" (requested 5) and the stock of Mat's lots.
    void Prepare(const QList<int>& lines, const Stock& stock, const QString& account = "302");
    // Logs the work form on, shows it and loads request "5001" by typing its number.
    void Open(PickServer::Replaced replaced = {});
    void Type(const QString& text);
    void Scan(const QString& code) {
        Type(code);
        QTest::keyClick(Target(), Qt::Key_Return);
    }
    QWidget* Target() const;
    // Undoes the last scan by the F8 key or the grid's context menu.
    void Undo(bool byKey);
    // The scan is over: nothing filtered, the grid following and the buffer empty.
    void VerifyRestored() const;
};

void TestScan::initTestCase() {
    // Set once before any case runs, so every case formats numbers with the same separator.
    setDecimalSeparator(QLatin1Char('.'));
}

void TestScan::init() {
    // The dialog script is created before the server and the form, so it is in place before any
    // dialog can be shown.
    Dialogs = std::make_unique<ScriptedDialogs>();
    Server = std::make_unique<PickServer>();
    // The material's name is what the dialogs and the feedback line print after "1401.240110 - "
    // and "1401 ".
    Server->AddMaterial(Mat, QStringLiteral("Сок ябълка"));
}

void TestScan::cleanup() {
    // The form goes first, while the server and the dialog script it was used with still exist.
    Form.reset();
    Server.reset();
    Dialogs.reset();
}

void TestScan::Prepare(const QList<int>& lines, const Stock& stock, const QString& account) {
    // Each entry of lines becomes its own Mat line with that requested quantity on the given
    // account. For example, Prepare({10}, …) gives one Mat line of 10.
    QList<FixtureLine> request;
    for (int requested : lines)
        request << FixtureLine{Mat, requested, 0, account};
    // The 0001 line is always added and always on account 302, so a loaded list has lines.size() +
    // 1 rows. With one Mat line, that is the RecordCount of 2 checked after refused scans.
    request << FixtureLine{QStringLiteral("0001"), 5, 0, QStringLiteral("302")};
    Server->addRequest(QStringLiteral("5001"), QStringLiteral("100"), request);
    // Stock is added only for Mat's lots. A lot not listed here has no stock at all.
    for (const auto& [lot, quantity] : stock)
        Server->AddLot(Mat, lot, quantity);
}

void TestScan::Open(PickServer::Replaced replaced) {
    // Replaced handlers take the place of the named server calls for this case only. An empty map
    // keeps every call real.
    Server->Start(std::move(replaced));
    Form = std::make_unique<TWork_Frm>();
    logOn(*Form, Server->Port());
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->activateWindow();
    // The request number is typed into DocNum like any other keys; Enter there starts the load.
    Form->DocNum->setFocus();
    Type(QStringLiteral("5001"));
    QTest::keyClick(Target(), Qt::Key_Return);
    // Polls until the data set is active or the wait times out, since the load need not be done
    // when the key click returns.
    QTRY_VERIFY(Form->TempCDS->Active());
    // Loading must raise no dialog and leave the code buffer empty, so each case starts its scans
    // from a clean state.
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    QVERIFY(Form->Session.EAN.isEmpty());
    // Forgets the calls made while logging on and loading, so Calls() and Statements() show only
    // what the case's scans ask.
    Server->clearCalls();
}

QWidget* TestScan::Target() const {
    // Keys go to the focused widget when it belongs to the form, else to the form itself. This
    // also covers a focus that has moved to another window.
    QWidget* focused = QApplication::focusWidget();
    return focused && focused->window() == Form.get() ? focused : Form.get();
}

void TestScan::Type(const QString& text) {
    // toLatin1 works for every code here, since all are ASCII. "\b" arrives as a key whose text is
    // a control character, which the form counts as part of the code.
    for (QChar c : text)
        QTest::keyClick(Target(), c.toLatin1());
}

void TestScan::VerifyRestored() const {
    // Checked after each scan, including refused and failed ones. Each condition is something a
    // scan may change while it works, and must undo before it ends.
    QVERIFY(!Form->TempCDS->Filtered());
    QVERIFY(Form->TempCDS->Filter().isEmpty());
    QVERIFY(!Form->TempCDS->ControlsDisabled());
    QCOMPARE(Form->TempCDS->State(), DataSetState::Browse);
    QVERIFY(Form->Session.EAN.isEmpty());
}

void TestScan::nothingBeforeTheFirstLoad() {
    // Same as Open up to the point where the request would be typed. No list is loaded when the
    // code arrives.
    Prepare({10}, {{L1, 50}});
    Server->Start();
    Form = std::make_unique<TWork_Frm>();
    logOn(*Form, Server->Port());
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Server->clearCalls();
    // With no list, the code is neither buffered nor sent, nor does it show a dialog.
    Scan(Code(L1, 3));
    QVERIFY(Form->Session.EAN.isEmpty());
    QVERIFY(Dialogs->Shown.isEmpty());
    QVERIFY(Server->Calls().isEmpty());
    QVERIFY(!Form->TempCDS->Active());
}

void TestScan::codeBuffer_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("marked"); // -1: a conversion error
    // The material of these cases does not begin with "0", so a leading zero is no part of it.
    const QString code12 = QStringLiteral("140124011007");
    QTest::newRow("12 characters") << code12 << 7;
    // Fourteen characters carry a four-digit quantity: "0042" reads as 42.
    QTest::newRow("14 characters keep four digits") << "1401240110" + QString("0042") << 42;
    // Thirteen characters are neither form, so nothing is marked and the line keeps no lot.
    QTest::newRow("13 characters") << code12 + "0" << 0;
    QTest::newRow("11 characters") << code12.left(11) << 0;
    QTest::newRow("Enter alone") << QString() << 0;
    // Only the last fourteen of twenty characters are read, so the six leading digits are dropped
    // and "0042" gives 42.
    QTest::newRow("20 characters: the last 14 count") << "987654" + QString("14012401100042") << 42;
    // Fourteen characters starting "00" are read as the twelve-character code behind them:
    // quantity "07", not "0007".
    QTest::newRow("\"00\" + 12") << "00" + code12 << 7;
    // A single leading "0" leaves thirteen characters, whose last three digits "123" are the
    // quantity.
    QTest::newRow("\"0\" + 13: three digits") << "0" + QString("1401240110123") << 123;
    QTest::newRow("all zeros") << QString(14, '0') << 0;
    // The backspace counts as a thirteenth character, so this reads like the thirteen-character
    // row.
    QTest::newRow("control characters count") << code12 + "\b" << 0;
}

void TestScan::codeBuffer() {
    QFETCH(QString, typed);
    QFETCH(int, marked);
    // Both the request and the stock are 500, so every quantity in the table, up to 123, fits
    // both, and only how the code is read decides the row.
    Prepare({500}, {{L1, 500}});
    Open();
    Scan(typed);
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    // A marked code sets lot 240110 and the marked amount. Anything else leaves the line as
    // loaded: no lot, 500 requested, 0 marked.
    QCOMPARE(Rows(*Form->TempCDS).last(),
             marked ? QStringLiteral("1401 240110 500 %1 False").arg(marked)
                    : QStringLiteral("1401  500 0 False"));
    // SumMCap shows the marked total, which equals this one scan because the 0001 line is never
    // marked here.
    QCOMPARE(Form->SumMCap->text(), QString::number(marked));
    VerifyRestored();
}

void TestScan::pausesBetweenKeys_data() {
    QTest::addColumn<QStringList>("bursts");
    QTest::addColumn<QList<int>>("pauses"); // before each burst, in ms
    QTest::addColumn<int>("gap");           // between the characters of a burst, in ms
    QTest::addColumn<int>("marked");        // 0: no code read
    const QString code12 = QStringLiteral("140124011007");
    // Gap 5 ms between characters, and no pause before the first.
    QTest::newRow("scanner, 5 ms apart") << QStringList{code12} << QList<int>{0} << 5 << 7;
    QTest::newRow("hand-typed, 300 ms apart") << QStringList{code12} << QList<int>{0} << 300 << 7;
    // A 300 ms gap still keeps the whole code, so hand typing at that pace reads as one code.
    QTest::newRow("stray key 3 s before a scan")
        << QStringList{"5", code12} << QList<int>{0, 3000} << 5 << 7;
    QTest::newRow("stray control character 3 s before a scan")
        << QStringList{"\b", code12} << QList<int>{0, 3000} << 5 << 7;
    // The stray "5" gets its 5 ms gap, then 1495 ms: 1500 ms before the code starts. That is still
    // short enough to keep the "5", giving thirteen characters and nothing marked.
    QTest::newRow("stray key within the pause still counts")
        << QStringList{"5", code12} << QList<int>{0, 1495} << 5 << 0; // 1500 ms in all
    QTest::newRow("control character within the burst counts")
        << QStringList{code12 + "\b"} << QList<int>{0} << 5 << 0;
    // The clock runs 6 × 300 ms, then 2000 ms more, so 2300 ms pass between "4" and "0". Only
    // "011007", six characters, reaches Enter.
    QTest::newRow("a long pause mid-code loses its start")
        << QStringList{"140124", "011007"} << QList<int>{0, 2000} << 300 << 0;
}

void TestScan::pausesBetweenKeys() {
    QFETCH(QStringList, bursts);
    QFETCH(QList<int>, pauses);
    QFETCH(int, gap);
    QFETCH(int, marked);
    Prepare({500}, {{L1, 500}});
    Open();
    qint64 now = 1000000;
    // Replaces the form's clock with this counter, which only the loop below moves. The timing the
    // form sees is exactly the pauses and gaps in the table, not real time.
    Form->KeyClock = [&now] { return now; };
    for (qsizetype i = 0; i < bursts.size(); ++i) {
        now += pauses[i];
        for (QChar c : bursts[i]) {
            // The clock moves after each character, so the next character is stamped gap
            // milliseconds later, and Enter comes one gap after the last character.
            QTest::keyClick(Target(), c.toLatin1());
            now += gap;
        }
    }
    QTest::keyClick(Target(), Qt::Key_Return);
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    QCOMPARE(Form->SumMCap->text(), QString::number(marked));
    VerifyRestored();
}

void TestScan::directMarkingToCompletion() {
    Prepare({10}, {{L1, 50}});
    Open();
    // The line has no lot yet, so this scan goes through the lot rules and fixes 240110 on the
    // line.
    Scan(Code(L1, 8)); // the lot comes onto the line
    Server->clearCalls();
    Scan(Code(L1, 2)); // now on an open line: marked directly, the server is not asked
    QVERIFY(Server->Calls().isEmpty());
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    // Complete, it moves below the open line of 0001.
    QCOMPARE(Rows(*Form->TempCDS), (QStringList{"0001  5 0 False", "1401 240110 10 10 True"}));
    Form->TempCDS->Last();
    // Last() moves onto the complete Mat line before its Value is read.
    QCOMPARE(Form->TempCDS->FieldByName("Value")->AsFloat(), 0.0);
    QCOMPARE(Form->SumMCap->text(), QStringLiteral("10"));
    // 10 of the 15 requested, 10 for Mat and 5 for 0001, are marked, leaving 5 short. That is the
    // 5 in the result label.
    QCOMPARE(Form->ResLb->text(), QStringLiteral("НЕДОСТИГ: 5"));

    // Once complete, the lot is on no open line: the lot rules find nothing left to mark.
    Scan(Code(L1, 1));
    // Font size 37 is the over-request message. Its single OK leaves the list as it was.
    QCOMPARE(Seen(*Dialogs), QStringList{Msg("Надхвърляте заявеното количество", 37)});
    QCOMPARE(Rows(*Form->TempCDS), (QStringList{"0001  5 0 False", "1401 240110 10 10 True"}));
    VerifyRestored();
}

void TestScan::overRequestLeavesLineAlone() {
    Prepare({10}, {{L1, 50}});
    Open();
    Scan(Code(L1, 8));
    // 8 + 3 = 11 would pass the request of 10, so the scan is refused whole, not capped at 2.
    Scan(Code(L1, 3));
    QCOMPARE(Seen(*Dialogs), QStringList{Msg("Надхвърляте заявеното количество", 37)});
    QCOMPARE(Rows(*Form->TempCDS), (QStringList{"0001  5 0 False", "1401 240110 10 8 False"}));
    QCOMPARE(Form->SumMCap->text(), QStringLiteral("8"));
    VerifyRestored();
}

void TestScan::stockCheck_data() {
    QTest::addColumn<int>("quantity");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("within the balance") << 1 << true;
    QTest::newRow("above the balance") << 2 << false;
}

void TestScan::stockCheck() {
    QFETCH(int, quantity);
    QFETCH(bool, accepted);
    // Lot L1 holds 5 in all, so after the first 4, one more fits and two do not.
    Prepare({10}, {{L1, 5}});
    Open();
    Scan(Code(L1, 4));
    // Turned on only after the first scan, so only the second, direct mark is checked against the
    // balance.
    Form->Session.CheckNal = true;
    Server->clearCalls();
    Scan(Code(L1, quantity));
    // Exactly one balance is asked, keyed by account, "1" and material.lot, for the lot already on
    // the line.
    QCOMPARE(Server->BalancesAsked(), QStringList{"302/1/1401.240110"});
    if (accepted) {
        QVERIFY(Dialogs->Shown.isEmpty());
        QCOMPARE(Rows(*Form->TempCDS).last(), QStringLiteral("1401 240110 10 5 False"));
    } else {
        QCOMPARE(Seen(*Dialogs),
                 QStringList{Msg("Няма достатъчна наличност от избраната позиция: / "
                                 "1401.240110 - Сок ябълка",
                                 20)});
        // A refused mark leaves the 4 already marked untouched.
        QCOMPARE(Rows(*Form->TempCDS).last(), QStringLiteral("1401 240110 10 4 False"));
    }
    VerifyRestored();
}

void TestScan::materialNotRequested() {
    Prepare({10}, {{L1, 50}});
    Open();
    // "7777" is no material of the request, so the scan stops before any call to the server and
    // the list keeps its two rows.
    Scan(Code(L1, 3, QStringLiteral("7777")));
    QCOMPARE(Seen(*Dialogs), QStringList{Msg("Този артикул липсва в заявката!", 40)});
    QVERIFY(Server->Calls().isEmpty());
    QCOMPARE(Form->TempCDS->RecordCount(), 2);
    VerifyRestored();
}

void TestScan::lots_data() {
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<Stock>("stock");
    QTest::addColumn<QStringList>("earlier"); // scanned before, each to be accepted
    QTest::addColumn<QString>("code");
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("rows"); // the lines of Mat afterwards, in index order

    // L1 is the older lot, with 5; L2 is the newer, with 8. The names of most rows below assume
    // this pair.
    const Stock both{{L1, 5}, {L2, 8}};
    const QString older = "Има налична по-стара партида: / ";
    const QString newer = "Има налична по-нова партида: / ";
    const QString none = "Няма наличност за избраната позиция! / ";
    const QString shortOf = "Няма достатъчна наличност от избраната позиция: / ";
    const QString goOn = "O K,Продължи";

    // With stock in both lots, scanning the oldest one puts it onto the line without lot and marks
    // it.
    QTest::newRow("oldest lot onto the line without lot")
        << QList<int>{10} << both << QStringList() << Code(L1, 3) << QVariantList() << QStringList()
        << QStringList{"1401 240110 10 3 False"};
    // L1 has 5, enough for the 3 scanned, so scanning the newer lot only shows OK and leaves the
    // line without lot.
    QTest::newRow("newer lot while the older has enough: only OK")
        << QList<int>{10} << both << QStringList() << Code(L2, 3) << QVariantList()
        << QStringList{Msg(older + "1401.240110 / налично кол-во: 5", 28)}
        << QStringList{"1401  10 0 False"};
    // The earlier 5 from L1 use all of its stock, so L2 is now the oldest lot with stock. The line
    // splits: L1 keeps 5 of 5, and a new L2 line asks the other 5 with 3 marked.
    QTest::newRow("netting makes L2 first: the line is split")
        << QList<int>{10} << both << QStringList{Code(L1, 5)} << Code(L2, 3) << QVariantList()
        << QStringList() << QStringList{"1401 240220 5 3 False", "1401 240110 5 5 True"};
    QTest::newRow("only L2 in stock, L1 scanned")
        << QList<int>{10} << Stock{{L2, 8}} << QStringList() << Code(L1, 3) << QVariantList()
        << QStringList{Msg(newer + "1401.240220 / налично кол-во: 8", 28)}
        << QStringList{"1401  10 0 False"};
    // L1's 2 are fewer than the 4 scanned, so the dialog offers a second button. Answer 1 leaves
    // the line without lot.
    QTest::newRow("L1 holds 2, L2 scanned for 4, OK")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 8}} << QStringList() << Code(L2, 4)
        << QVariantList{1} << QStringList{Msg(older + "1401.240110 / налично кол-во: 2", 28, goOn)}
        << QStringList{"1401  10 0 False"};
    // With answer 2, the check moves on to L2 itself, whose 8 cover the 4, so the line takes L2.
    QTest::newRow("L1 holds 2, L2 scanned for 4, Продължи: L2's own stock suffices")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 8}} << QStringList() << Code(L2, 4)
        << QVariantList{2} << QStringList{Msg(older + "1401.240110 / налично кол-во: 2", 28, goOn)}
        << QStringList{"1401 240220 10 4 False"};
    // L2 holds only 3 of the 4, so after answer 2 a second dialog shows its stock and the needed
    // quantity, padded as they appear.
    QTest::newRow("Продължи, the scanned lot short")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 3}} << QStringList() << Code(L2, 4)
        << QVariantList{2}
        << QStringList{Msg(older + "1401.240110 / налично кол-во: 2", 28, goOn),
                       Msg(shortOf + "1401.240220 / налично кол-во:    3 / необходимо кол-во: 04",
                           20)}
        << QStringList{"1401  10 0 False"};
    QTest::newRow("Продължи, the scanned lot without stock")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 8}} << QStringList() << Code(L3, 4)
        << QVariantList{2}
        << QStringList{Msg(older + "1401.240110 / налично кол-во: 2", 28, goOn),
                       Msg(none + "1401.240330", 28)}
        << QStringList{"1401  10 0 False"};
    QTest::newRow("first lot short")
        << QList<int>{10} << both << QStringList() << Code(L1, 6) << QVariantList()
        << QStringList{Msg(shortOf + "1401.240110 / налично кол-во:    5 / необходимо кол-во: 06",
                           20)}
        << QStringList{"1401  10 0 False"};
    // L1's 4 stock are all taken by the earlier scan. The 10 split into L1 4 of 4 and L2 6 of 6,
    // both complete.
    QTest::newRow("split with 6: both lines complete")
        << QList<int>{10} << Stock{{L1, 4}, {L2, 8}} << QStringList{Code(L1, 4)} << Code(L2, 6)
        << QVariantList() << QStringList()
        << QStringList{"1401 240110 4 4 True", "1401 240220 6 6 True"};
    // The new L2 line asks only the remaining 6 but takes all 8 scanned. It stays incomplete and
    // sorts before the complete L1 line.
    QTest::newRow("split with 8: the new line marked above its request")
        << QList<int>{10} << Stock{{L1, 4}, {L2, 8}} << QStringList{Code(L1, 4)} << Code(L2, 8)
        << QVariantList() << QStringList()
        << QStringList{"1401 240220 6 8 False", "1401 240110 4 4 True"};
    QTest::newRow("a line without lot above the quantity")
        << QList<int>{3} << both << QStringList() << Code(L1, 4) << QVariantList()
        << QStringList{Msg("Надхвърляте заявеното количество", 37)}
        << QStringList{"1401  3 0 False"};
    // The request of 4 is fully marked from L1, so any further scan of the material is over the
    // request, even from another lot.
    QTest::newRow("material fully marked")
        << QList<int>{4} << Stock{{L1, 4}, {L2, 8}} << QStringList{Code(L1, 4)} << Code(L2, 1)
        << QVariantList() << QStringList{Msg("Надхвърляте заявеното количество", 37)}
        << QStringList{"1401 240110 4 4 True"};
    QTest::newRow("no lot in stock")
        << QList<int>{10} << Stock() << QStringList() << Code(L1, 1) << QVariantList()
        << QStringList{Msg(none + "1401.240110", 28)} << QStringList{"1401  10 0 False"};
    // L1's only 4 are all on the list already, so netting leaves no stock and the scan gets the
    // no-stock message, not the over-request one.
    QTest::newRow("every lot taken by the list")
        << QList<int>{4} << Stock{{L1, 4}} << QStringList{Code(L1, 4)} << Code(L1, 1)
        << QVariantList() << QStringList{Msg(none + "1401.240110", 28)}
        << QStringList{"1401 240110 4 4 True"};
}

void TestScan::lots() {
    QFETCH(QList<int>, lines);
    QFETCH(Stock, stock);
    QFETCH(QStringList, earlier);
    QFETCH(QString, code);
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, rows);
    Prepare(lines, stock);
    Open();
    for (const QString& c : earlier)
        Scan(c);
    // The earlier scans must each pass without a dialog; otherwise the case does not start where
    // its table row says.
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    for (const QVariant& answer : answers)
        Dialogs->Script(answer);
    Scan(code);
    QCOMPARE(Seen(*Dialogs), shown);
    QStringList matRows = Rows(*Form->TempCDS);
    // Keeps only Mat's rows, since the 0001 line never changes in these cases.
    matRows.removeIf([](const QString& row) { return !row.startsWith(Mat); });
    QCOMPARE(matRows, rows);
    VerifyRestored();
}

void TestScan::stockQueryIsSentExactly() {
    // Account "3041" without stock. The statement below filters on Smetka '304' and An1 '1', and
    // finds no lot.
    Prepare({10}, {}, QStringLiteral("3041"));
    Open();
    Scan(Code(L1, 1));
    const QDate today = QDate::currentDate();
    QString debit = "(DtNach", credit = "(KtNach";
    // The sums run from the opening balance through the current month, so the expected text is
    // built from today's date like the form's.
    for (int month = 1; month <= today.month(); ++month) {
        debit += QStringLiteral("+DtM%1").arg(month);
        credit += QStringLiteral("+KtM%1").arg(month);
    }
    const QString sum = debit + ") -" + credit + ") ";
    const QString year = QString::number(today.year());
    // One statement, exactly as sent: both tables filtered the same way, unioned, joined to MAT,
    // grouped per lot and kept only where the sum is above zero.
    QCOMPARE(Server->Statements(),
             QStringList{"Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2," + sum +
                         " As NalKol From S_AMK_A A Where (A.Godina=" + year +
                         ")And(A.Smetka='304')And(A.An1='1')And(A.An2 like '1401.%')And("
                         "A.BelK=0)Union All Select An2," +
                         sum + " As NalKol From S_AMK_D D Where (D.Godina=" + year +
                         ")And(D.Smetka='304')And(D.An1='1')And(D.An2 like '1401.%')And("
                         "D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 "
                         "Group By AN2 having Sum(NalKol)>0"});
    QCOMPARE(Seen(*Dialogs),
             QStringList{Msg("Няма наличност за избраната позиция! / 1401.240110", 28)});
}

void TestScan::failedStockQueryRefuses() {
    Prepare({10}, {{L1, 50}});
    // The stock query answers with a false result instead of lots, and the form refuses just as
    // when there is no stock.
    Open({{"GetSQLResultTb",
           [](rpc::Call& call) { call.setBoolean(GetSQLResultTbResult, false); }}});
    Scan(Code(L1, 1));
    QCOMPARE(Seen(*Dialogs),
             QStringList{Msg("Няма наличност за избраната позиция! / 1401.240110", 28)});
    VerifyRestored();
}

void TestScan::errorsRestoreViewAndBuffer_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("serverFails");
    QTest::addColumn<QString>("error");
    QTest::newRow("quantity not a number, after the netting")
        << "1401" + L2 + "x1" << false << "'x1' is not a valid integer value.";
    QTest::newRow("lot not made of digit pairs")
        << "1401" + QString("24ab10") + "01" << false << "'ab' is not a valid integer value.";
    QTest::newRow("server error in the stock query") << Code(L1, 1) << true << QString();
}

void TestScan::errorsRestoreViewAndBuffer() {
    QFETCH(QString, code);
    QFETCH(bool, serverFails);
    QFETCH(QString, error);
    Prepare({10}, {{L1, 5}, {L2, 8}});
    PickServer::Replaced replaced;
    if (serverFails)
        replaced["GetSQLResultTb"] = [this,
                                      failed = std::make_shared<bool>(false)](rpc::Call& call) {
            if (!std::exchange(*failed, true))
                throw std::runtime_error("the database went away");
            Server->callReal("GetSQLResultTb", call);
        };
    Open(std::move(replaced));
    Scan(code);
    // Each failure shows exactly one Box dialog. For the two conversion errors, the text must
    // match the expected error.
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Box);
    if (!error.isEmpty())
        QCOMPARE(Dialogs->Shown[0].Text, error);
    VerifyRestored();
    // Still two rows: the failed scan added no split line and removed none.
    QCOMPARE(Form->TempCDS->RecordCount(), 2);
    // The next code is read on its own.
    Dialogs->Shown.clear();
    // A fresh code right after the error is read whole, so the buffer holds nothing from the
    // failed one. It marks 3 from L1 on the line.
    Scan(Code(L1, 3));
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    QCOMPARE(Rows(*Form->TempCDS).last(), QStringLiteral("1401 240110 10 3 False"));
}

void TestScan::f9ShowsItsName_data() {
    QTest::addColumn<bool>("loaded");
    QTest::newRow("before a load") << false;
    QTest::newRow("with a request loaded") << true;
}

void TestScan::f9ShowsItsName() {
    QFETCH(bool, loaded);
    Prepare({10}, {});
    if (loaded) {
        Open();
    } else {
        Server->Start();
        Form = std::make_unique<TWork_Frm>();
        logOn(*Form, Server->Port());
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }
    // F9 is answered with one Message naming the key, with or without a loaded list. It never
    // enters the code buffer.
    QTest::keyClick(Target(), Qt::Key_F9);
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Message);
    QCOMPARE(Dialogs->Shown[0].Text, QStringLiteral("F9"));
    QVERIFY(Form->Session.EAN.isEmpty());
}

void TestScan::outcomes_data() {
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<Stock>("stock");
    QTest::addColumn<QStringList>("earlier"); // scanned before, each to be accepted
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariantList>("answers");
    QTest::addColumn<QStringList>("events");

    const Stock both{{L1, 5}, {L2, 8}};
    // Every line event of a known material ends with the material and its name.
    const QString apple = " / 1401 Сок ябълка";
    const QString refused = "sound Refused";
    const QString overRequest = "line Надхвърляте заявеното количество / ";

    // A direct mark flashes the row it marked in green.
    QTest::newRow("direct mark") << QList<int>{10} << both << QStringList{Code(L1, 3)}
                                 << Code(L1, 2) << QVariantList()
                                 << QStringList{"sound Marked", "flash 1401 240110 green",
                                                "line Маркирано: 2 / 140124011002" + apple};
    QTest::newRow("the oldest lot onto a line without lot")
        << QList<int>{10} << both << QStringList() << Code(L1, 3) << QVariantList()
        << QStringList{"sound Marked", "flash 1401 240110 green",
                       "line Маркирано: 3 / 140124011003" + apple};
    // The flash goes to the new L2 line of the split, not to the L1 line.
    QTest::newRow("split: the new line flashes")
        << QList<int>{10} << both << QStringList{Code(L1, 5)} << Code(L2, 3) << QVariantList()
        << QStringList{"sound Marked", "flash 1401 240220 green",
                       "line Маркирано: 3 / 140124022003" + apple};
    // Refused marks flash the line they would have marked in red.
    QTest::newRow("direct mark above the request")
        << QList<int>{10} << both << QStringList{Code(L1, 5)} << Code(L1, 6) << QVariantList()
        << QStringList{refused, "flash 1401 240110 red", overRequest + "140124011006" + apple};
    QTest::newRow("line without lot above the quantity")
        << QList<int>{3} << both << QStringList() << Code(L1, 4) << QVariantList()
        << QStringList{refused, "flash 1401  red", overRequest + "140124011004" + apple};
    QTest::newRow("material fully marked")
        << QList<int>{4} << Stock{{L1, 4}, {L2, 8}} << QStringList{Code(L1, 4)} << Code(L2, 1)
        << QVariantList()
        << QStringList{refused, "flash 1401 240110 red", overRequest + "140124022001" + apple};
    // A question flashes in amber the line still without lot, so the lot in the flash text is
    // empty.
    QTest::newRow("older lot: a question, answered OK")
        << QList<int>{10} << both << QStringList() << Code(L2, 3) << QVariantList()
        << QStringList{"sound Question", "flash 1401  amber",
                       "line Има налична по-стара партида: 240110 / 140124022003" + apple};
    QTest::newRow("newer lot: a question")
        << QList<int>{10} << Stock{{L2, 8}} << QStringList() << Code(L1, 3) << QVariantList()
        << QStringList{"sound Question", "flash 1401  amber",
                       "line Има налична по-нова партида: 240220 / 140124011003" + apple};
    // After answer 2, the same scan reports twice: first the question, then the mark on the line
    // it took L2.
    QTest::newRow("question, Продължи, marked")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 8}} << QStringList() << Code(L2, 4)
        << QVariantList{2}
        << QStringList{"sound Question",
                       "flash 1401  amber",
                       "line Има налична по-стара партида: 240110 / 140124022004" + apple,
                       "sound Marked",
                       "flash 1401 240220 green",
                       "line Маркирано: 4 / 140124022004" + apple};
    QTest::newRow("question, Продължи, the scanned lot short")
        << QList<int>{10} << Stock{{L1, 2}, {L2, 3}} << QStringList() << Code(L2, 4)
        << QVariantList{2}
        << QStringList{"sound Question",
                       "flash 1401  amber",
                       "line Има налична по-стара партида: 240110 / 140124022004" + apple,
                       refused,
                       "flash 1401  red",
                       "line Няма достатъчна наличност / 140124022004" + apple};
    QTest::newRow("first lot short")
        << QList<int>{10} << both << QStringList() << Code(L1, 6) << QVariantList()
        << QStringList{refused, "flash 1401  red",
                       "line Няма достатъчна наличност / 140124011006" + apple};
    QTest::newRow("no stock") << QList<int>{10} << Stock() << QStringList() << Code(L1, 1)
                              << QVariantList()
                              << QStringList{refused, "flash 1401  red",
                                             "line Няма наличност / 140124011001" + apple};
    // Not in the request: a Refused sound and the line with the scanned material, and no flash,
    // since no row is concerned.
    QTest::newRow("material not in the request")
        << QList<int>{10} << both << QStringList() << Code(L1, 3, "7777") << QVariantList()
        << QStringList{refused, "line Артикулът липсва в заявката / 777724011003 / 7777"};
    QTest::newRow("13 characters")
        << QList<int>{10} << both << QStringList() << Code(L1, 3) + "0" << QVariantList()
        << QStringList{refused, "line Непълен код: 13 знака / 1401240110030 / "};
    // Codes that cannot be read show the character count and the code, with an empty material and
    // no flash.
    QTest::newRow("one stray character")
        << QList<int>{10} << both << QStringList() << QString("5") << QVariantList()
        << QStringList{refused, "line Непълен код: 1 знак / 5 / "};
    // The backspace is shown as "?" in the code text and still counts as the thirteenth character.
    QTest::newRow("control characters read as \"?\"")
        << QList<int>{10} << both << QStringList() << Code(L1, 3) + "\b" << QVariantList()
        << QStringList{refused, "line Непълен код: 13 знака / 140124011003? / "};
    QTest::newRow("zeros only") << QList<int>{10} << both << QStringList() << QString(14, '0')
                                << QVariantList()
                                << QStringList{refused, "line Невалиден код / 00000000000000 / "};
    // Enter with nothing typed makes no event at all.
    QTest::newRow("Enter alone: no scan")
        << QList<int>{10} << both << QStringList() << QString() << QVariantList() << QStringList();
    QTest::newRow("quantity not a number: refused, then the error")
        << QList<int>{10} << both << QStringList() << "1401" + L2 + "x1" << QVariantList()
        << QStringList{refused, "line Грешка при маркиране / 1401240220x1 / 1401"};
}

void TestScan::outcomes() {
    QFETCH(QList<int>, lines);
    QFETCH(Stock, stock);
    QFETCH(QStringList, earlier);
    QFETCH(QString, typed);
    QFETCH(QVariantList, answers);
    QFETCH(QStringList, events);
    Prepare(lines, stock);
    Open();
    RecordingFeedback feedback(*Form->TempCDS);
    // The recorder replaces the form's own feedback for the rest of the case.
    Form->FeedbackSeam = &feedback;
    for (const QString& c : earlier)
        Scan(c);
    QVERIFY2(Dialogs->Shown.isEmpty(), qPrintable(Seen(*Dialogs).join('\n')));
    // Events from the earlier scans are dropped, so only the table's scan is compared.
    feedback.Events.clear();
    for (const QVariant& answer : answers)
        Dialogs->Script(answer);
    Scan(typed);
    QCOMPARE(feedback.Events, events);
    VerifyRestored();
}

// The real form: its line shows the last scan until the next one, and a flashed row gets its
// own colours back.
void TestScan::feedbackOnTheForm() {
    Prepare({10}, {{L1, 50}});
    Open();
    // Found by object name, so renaming either label breaks this case.
    auto* what = Form->findChild<QLabel*>("LastScanOutcome");
    auto* which = Form->findChild<QLabel*>("LastScanDetails");
    QVERIFY(what && which);
    QVERIFY(what->text().isEmpty());
    PickGrid* grid = Form->DbGrd;
    const auto background = [grid](int row) {
        return grid->model()->index(row, 0).data(Qt::BackgroundRole).value<QBrush>().color();
    };
    // The list's own background of row 1 before any flash, to check it comes back.
    const QColor window = background(1);

    Scan(Code(L1, 3));
    QCOMPARE(what->text(), QStringLiteral("Маркирано: 3"));
    QCOMPARE(which->text(), QStringLiteral("140124011003   1401 Сок ябълка"));
    QVERIFY(grid->Flashing());
    // The grid lists 0001 first, then the marked line.
    QCOMPARE(ColourName(background(1)), QStringLiteral("green"));
    QCOMPARE(background(0), window);
    // Polls until the flash ends on its own, then expects the row's own colour back.
    QTRY_VERIFY(!grid->Flashing());
    QCOMPARE(background(1), window);

    // Complete: the row is bright green of its own after the flash.
    Scan(Code(L1, 7));
    QTRY_VERIFY(!grid->Flashing());
    // 3 + 7 = 10 completes the line. After its flash it keeps a green of its own, not the window
    // colour.
    QCOMPARE(background(1), QColor(0, 240, 0));

    // Thirteen characters: the outcome text changes, but no row flashes and no dialog opens.
    Scan(Code(L1, 1) + "0");
    QCOMPARE(what->text(), QStringLiteral("Непълен код: 13 знака"));
    QVERIFY(!grid->Flashing());
    QVERIFY(Dialogs->Shown.isEmpty());
    // Every element of the form stays within its 480 x 599.
    for (QWidget* w : {static_cast<QWidget*>(Form->SaveBtn), static_cast<QWidget*>(Form->ClearBtn),
                       static_cast<QWidget*>(Form->ResLb), static_cast<QWidget*>(what),
                       static_cast<QWidget*>(which), static_cast<QWidget*>(grid)}) {
        // Each widget's rectangle in form coordinates must lie inside the form.
        const QRect place(w->mapTo(Form.get(), QPoint(0, 0)), w->size());
        QVERIFY2(Form->rect().contains(place), qPrintable(w->objectName()));
    }
    const QRect line(what->parentWidget()->mapTo(Form.get(), QPoint(0, 0)),
                     what->parentWidget()->size());
    const QRect bottom(Form->Panel2->mapTo(Form.get(), QPoint(0, 0)), Form->Panel2->size());
    // The last-scan line sits between the grid and Panel2, overlapping neither.
    QVERIFY(!line.intersects(bottom));
    QVERIFY(line.top() >= grid->geometry().bottom());
}

// A number typed into the empty form's request field ends with Enter too: no scan, no sound.
void TestScan::requestNumberIsNoScan() {
    Prepare({10}, {{L1, 50}});
    Open();
    // Answer 1 confirms the clear that ClearBtnClick asks for.
    Dialogs->Script(1);
    Form->ClearBtnClick();
    QVERIFY(Form->TempCDS->IsEmpty());
    RecordingFeedback feedback(*Form->TempCDS);
    Form->FeedbackSeam = &feedback;
    Form->DocNum->setFocus();
    Type(QStringLiteral("99"));
    QTest::keyClick(Target(), Qt::Key_Return);
    // Typing a request number into DocNum makes no scan events, even with the list empty.
    QCOMPARE(feedback.Events, QStringList());
}

void TestScan::Undo(bool byKey) {
    if (byKey) {
        QTest::keyClick(Target(), Qt::Key_F8);
    } else {
        // The popup's choice is queued before the menu opens.
        Dialogs->Script(300);
        Form->PopupMenu1Popup();
    }
}

void TestScan::undoStepByStep() {
    Prepare({10}, {{L1, 5}, {L2, 8}});
    Open();
    RecordingFeedback feedback(*Form->TempCDS);
    Form->FeedbackSeam = &feedback;
    QList<QStringList> shown{PickListShown(*Form)};
    // Five scans, of which the third changes nothing, so the list goes through five different
    // states including the loaded one.
    for (const QString& code : {Code(L1, 3),    // the lot onto the line without lot
                                Code(L1, 2),    // directly: 5 of 10
                                Code(L1, 9),    // refused: nothing to undo
                                Code(L2, 3),    // L1 used up: the line is split
                                Code(L2, 2)}) { // L2 complete, moved below
        Scan(code);
        // A snapshot is kept only when the list changed, so the refused scan adds none, and shown
        // holds exactly five.
        if (PickListShown(*Form) != shown.last())
            shown << PickListShown(*Form);
    }
    QCOMPARE(shown.size(), 5);
    QCOMPARE(Rows(*Form->TempCDS),
             (QStringList{"0001  5 0 False", "1401 240110 5 5 True", "1401 240220 5 5 True"}));
    Server->clearCalls();
    Dialogs->Shown.clear();
    // Undoes from the last change back to the first, one step each. Steps 3 and 1 use the menu,
    // and steps 2 and 0 use F8, so both ways restore a split and an unsplit list.
    for (qsizetype step = shown.size() - 2; step >= 0; --step) {
        feedback.Events.clear();
        Undo(step % 2 == 0);
        // Each undo must restore the exact snapshot from before that scan, every field included.
        QCOMPARE(PickListShown(*Form), shown[step]);
        // An undo flashes the row in blue and shows the undone outcome, with no sound.
        QCOMPARE(feedback.Events.size(), 2);
        QVERIFY2(feedback.Events[0].startsWith("flash 1401 ") &&
                     feedback.Events[0].endsWith(" blue"),
                 qPrintable(feedback.Events[0]));
        QVERIFY2(feedback.Events[1].startsWith("line Отменено: Маркирано: "),
                 qPrintable(feedback.Events[1]));
    }
    // The split line is one again, and the undone scans can be made anew.
    QCOMPARE(Rows(*Form->TempCDS), (QStringList{"0001  5 0 False", "1401  10 0 False"}));
    feedback.Events.clear();
    // With everything undone, one more undo is refused: nothing is left to undo.
    Undo(true);
    QCOMPARE(feedback.Events,
             (QStringList{"sound Refused", "line Няма сканиране за отмяна /  / "}));
    QCOMPARE(PickListShown(*Form), shown[0]);
    // Undoing never asks the server anything.
    QVERIFY(Server->Calls().isEmpty());
    // The two undos by menu each showed one dialog; the two by key showed none.
    QCOMPARE(Dialogs->Shown.size(), 2); // the function buttons, twice
    // Re-scanning the first, second and fourth codes rebuilds the snapshot taken after the split,
    // so undo left nothing behind that changes how scans are read.
    for (const QString& code : {Code(L1, 3), Code(L1, 2), Code(L2, 3)})
        Scan(code);
    QCOMPARE(PickListShown(*Form), shown[3]);
    VerifyRestored();
}

void TestScan::undoEndsWithTheList_data() {
    QTest::addColumn<bool>("loadAgain");
    QTest::newRow("clear") << false;
    QTest::newRow("clear and load again") << true;
}

void TestScan::undoEndsWithTheList() {
    QFETCH(bool, loadAgain);
    Prepare({10}, {{L1, 50}});
    Open();
    Scan(Code(L1, 3));
    Scan(Code(L1, 2));
    Dialogs->Script(1);
    // Clearing the list also ends what can be undone.
    Form->ClearBtnClick();
    if (loadAgain) {
        Form->DocNum->setFocus();
        Type(QStringLiteral("5001"));
        QTest::keyClick(Target(), Qt::Key_Return);
        QTRY_COMPARE(Form->TempCDS->RecordCount(), 2);
        // After loading again, one new scan of 4 puts L1 onto the line.
        Scan(Code(L1, 4));
    }
    const QStringList before = PickListShown(*Form);
    RecordingFeedback feedback(*Form->TempCDS);
    Form->FeedbackSeam = &feedback;
    if (loadAgain) {
        // Only the scan made after the new load is undone, back to the line without lot.
        Undo(true); // the scan after the new load
        QCOMPARE(Rows(*Form->TempCDS).last(), QStringLiteral("1401  10 0 False"));
        feedback.Events.clear();
    }
    // The scans before the clear cannot be undone, whether or not the list was loaded again.
    Undo(true);
    QCOMPARE(feedback.Events,
             (QStringList{"sound Refused", "line Няма сканиране за отмяна /  / "}));
    if (!loadAgain)
        QCOMPARE(PickListShown(*Form), before);
    // Cleared alone, the data set is empty; loaded again, it has its two rows.
    QCOMPARE(Form->TempCDS->RecordCount(), loadAgain ? 2 : 0);
}

void TestScan::monthExpressions_data() {
    QTest::addColumn<int>("month");
    QTest::addColumn<QString>("debit");
    QTest::addColumn<QString>("credit");
    QTest::newRow("January") << 1 << "(DtNach+DtM1) "
                             << "(KtNach+KtM1) ";
    QTest::newRow("March") << 3 << "(DtNach+DtM1+DtM2+DtM3) "
                           << "(KtNach+KtM1+KtM2+KtM3) ";
    QTest::newRow("December")
        << 12 << "(DtNach+DtM1+DtM2+DtM3+DtM4+DtM5+DtM6+DtM7+DtM8+DtM9+DtM10+DtM11+DtM12) "
        << "(KtNach+KtM1+KtM2+KtM3+KtM4+KtM5+KtM6+KtM7+KtM8+KtM9+KtM10+KtM11+KtM12) ";
}

void TestScan::monthExpressions() {
    QFETCH(int, month);
    QFETCH(QString, debit);
    QFETCH(QString, credit);
    // DtStr(month) sums the opening balance and months 1 to month in brackets, ending in a space.
    // KtStr does the same with the Kt fields.
    QCOMPARE(DtStr(month), debit);
    QCOMPARE(KtStr(month), credit);
}

void TestScan::stockQueryText() {
    // The date gives the year and the last month summed, here 2025 and January only. The quote in
    // "O'Sk" is doubled in both parts of the union.
    QCOMPARE(StockQuery(QDate(2025, 1, 31), "Smetka='302'", "O'Sk", "0001"),
             QStringLiteral(
                 "Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2,(DtNach+DtM1) -"
                 "(KtNach+KtM1)  As NalKol From S_AMK_A A Where (A.Godina=2025)And(A."
                 "Smetka='302')And(A.An1='O''Sk')And(A.An2 like '0001.%')And(A.BelK=0)"
                 "Union All Select An2,(DtNach+DtM1) -(KtNach+KtM1)  As NalKol From S_AMK_D D "
                 "Where (D.Godina=2025)And(D.Smetka='302')And(D.An1='O''Sk')And(D.An2 like "
                 "'0001.%')And(D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where "
                 "Mt.FinPartida=0 Group By AN2 having Sum(NalKol)>0"));
}

void TestScan::lotComparison_data() {
    QTest::addColumn<QString>("lot");
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("greater");
    // Lots read as year, month, day: "250101" is later than "241231".
    QTest::newRow("later year") << "250101"
                                << "241231" << true;
    QTest::newRow("earlier month") << "240101"
                                   << "240201" << false;
    QTest::newRow("later day") << "240102"
                               << "240101" << true;
    // Equal lots are not greater, so a lot never counts as newer than itself.
    QTest::newRow("equal") << "240101"
                           << "240101" << false;
}

void TestScan::lotComparison() {
    QFETCH(QString, lot);
    QFETCH(QString, other);
    QFETCH(bool, greater);
    QCOMPARE(LotIsGreater(lot, other), greater);
}

// Creates the application and runs every private slot as a test, each _data table row by row.
QTEST_MAIN(TestScan)
#include "tst_scan.moc"
