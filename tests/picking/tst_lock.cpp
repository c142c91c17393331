/*
 * Checks the inactivity lock that ends a session after fifteen minutes without a counting action.
 * TestClock takes the place of the lock's Now reader, so each test sets the time by hand and calls
 * LockTimerTimer, ShowCountdown or Renew itself instead of waiting on real timers. Unit tests
 * build an InactivityLock whose log, close and end callbacks record each step in order. Form tests
 * log on to a shared DemoServer through LogonFixture, then drive Work_Frm's Lock and check the
 * server log, the connection and the dialogs shown. logOn must run before a form test touches
 * Work_Frm, because it resets the clock and wires the reader.
 */
#include "app/PickError.h"
#include "app/forms/ButtonFunc_Un.h"
#include "app/forms/Logon_un.h"
#include "app/forms/Msg_Un.h"
#include "app/forms/QtDialogs.h"
#include "picking/InactivityLock.h"
#include "picking/PickGrid.h"
#include "picking/Work_Un.h"
#include "tests/app/forms/LogonFixture.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QtTest>

namespace {
// The text an expiry logs. Unit tests rebuild it as type, ": " and message, so it must match both
// parts joined.
const QString LogOff = QStringLiteral("RemoteMsg: 15min. no User Action - Disconnecting");
// The moment every test renews at; the offsets below are counted from it.
const QDateTime Start(QDate(2026, 3, 2), QTime(10, 0));

// The sounds the form played.
struct RecordedSounds : ScanFeedback {
    // Only sounds are kept; flashes and last-scan updates are dropped so the form can run without
    // a real feedback output.
    void Play(FeedbackSound sound) override { Played << sound; }
    void FlashRow(Bookmark, const QColor&) override {}
    void ShowLastScan(const ScanSignal&) override {}
    QList<FeedbackSound> Played;
};

// A clock the test moves by hand.
struct TestClock {
    QDateTime At = Start;
    // The lambda captures this and reads At on each call, so moving At later changes what a lock
    // already holding the reader sees.
    std::function<QDateTime()> Reader() {
        return [this] { return At; };
    }
};
} // namespace

class TestLock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void boundary_data();
    void boundary();
    void failedLogShowsErrorAndNextCheckRetries();
    void countdown_data();
    void countdown();
    void countdownOnTheForm();

    void renewals_data();
    void renewals();
    void onlyDigitsKeepTheSessionAlive_data();
    void onlyDigitsKeepTheSessionAlive();
    void dialogLeftOpenPastTheLimit_data();
    void dialogLeftOpenPastTheLimit();
    void connectionLostAtExpiry();

private:
    // Logs user 1 on to the demo server with the test's clock.
    void logOn(LogonFixture& run);

    // Built once in initTestCase and shared by the form tests, each of which calls Start on it.
    std::unique_ptr<DemoServer> Server;
    TestClock Clock;
};

void TestLock::initTestCase() {
    Server = std::make_unique<DemoServer>();
}

void TestLock::logOn(LogonFixture& run) {
    // The clock is reset and Now wired before the logon, so the logon's renewal is stamped at
    // Start; renewals relies on LockCounter equalling toDayCount(Start).
    Clock.At = Start;
    Work_Frm->Lock.Now = Clock.Reader();
    run.writeSettings(QStringLiteral("FirmID=1\r\n"));
    run.logOn(QStringLiteral("1"), QStringLiteral("1111"));
    QVERIFY(Work_Frm->isVisible());
    // Key clicks in the tests reach DocNum only once the form is the active window.
    QApplication::setActiveWindow(Work_Frm);
    QVERIFY(QTest::qWaitForWindowActive(Work_Frm));
}

void TestLock::boundary_data() {
    QTest::addColumn<QDateTime>("checkAt");
    QTest::addColumn<bool>("expires");
    QTest::newRow("10:14:59") << Start.addSecs(899) << false;
    // Exactly 900 seconds is still inside the limit; one millisecond more expires, so the limit is
    // strictly greater than fifteen minutes.
    QTest::newRow("10:15:00") << Start.addSecs(900) << false;
    QTest::newRow("10:15:00.001") << Start.addMSecs(900001) << true;
    QTest::newRow("10:15:59") << Start.addSecs(959) << true;
    // A check long past the limit must expire as well.
    QTest::newRow("next day, 9:00") << Start.addSecs(23 * 3600) << true;
}

void TestLock::boundary() {
    QFETCH(QDateTime, checkAt);
    QFETCH(bool, expires);
    // The lock stores its last renewal here as a day count, which is why it is compared with
    // toDayCount(Start) after Start.
    double counter = 0;
    QStringList done;
    InactivityLock lock(
        counter, {[&](const QString& type, const QString& msg) { done << type + ": " + msg; },
                  [&] { done << "close"; }, [&] { done << "end"; }});
    lock.Now = Clock.Reader();
    Clock.At = Start;
    lock.Start();
    QCOMPARE(counter, toDayCount(Start));

    Clock.At = checkAt;
    // The timer slot is called directly, so the check runs at exactly checkAt.
    lock.LockTimerTimer();
    QCOMPARE(done, expires ? QStringList({LogOff, "close", "end"}) : QStringList());
}

void TestLock::countdown_data() {
    QTest::addColumn<int>("renewAt"); // seconds after the start; 0: never
    QTest::addColumn<QStringList>("expected");
    // Checks run at 14:00 (the next one, at 15:00, is not past the limit), at 14:01 and 15:01.
    QTest::newRow("nobody acts") << 0
                                 << QStringList{"14:01 show 60",   "14:21 show 40", "15:01 hide",
                                                "15:01 " + LogOff, "close",         "end"};
    // The renewal at 861 seconds takes the place of the countdown tick, hides the countdown, and
    // the loop stops there.
    QTest::newRow("an action hides it") << 861 << QStringList{"14:01 show 60", "14:21 hide"};
}

void TestLock::countdown() {
    QFETCH(int, renewAt);
    QFETCH(QStringList, expected);
    double counter = 0;
    QStringList done;
    // Prefixes each entry with minutes and seconds, so 10:14:01 gives "14:01 ".
    const auto at = [&] { return Clock.At.toString("mm:ss") + ' '; };
    InactivityLock lock(counter, {[&](const QString& type, const QString& msg) {
                                      done << at() + type + ": " + msg;
                                  },
                                  [&] { done << "close"; }, [&] { done << "end"; }});
    lock.Countdown = {[&](int left) { done << at() + "show " + QString::number(left); },
                      [&] { done << at() + "hide"; }};
    lock.Now = Clock.Reader();
    Clock.At = Start;
    lock.Start();
    // With the periodic timer stopped, only the calls in the loop run, so the recorded order is
    // fixed.
    lock.LockTimer.stop();
    // 840 is a check not yet close enough to warn, 841 starts the countdown at 60, 861 is a tick
    // twenty seconds later showing 40, and 901 is past the limit.
    for (int second : {840, 841, 861, 901}) {
        Clock.At = Start.addSecs(second);
        if (second == renewAt)
            lock.Renew();
        else if (second == 861)
            lock.ShowCountdown(); // the countdown's own timer
        else
            lock.LockTimerTimer();
        // After a renewal no later check may run, otherwise the expected list would gain entries.
        if (second == renewAt)
            break;
    }
    QCOMPARE(done, expected);
}

// The form's countdown: large on the screen with its sound once at its start, gone at a key.
void TestLock::countdownOnTheForm() {
    Server->Start();
    LogonFixture run(*Server);
    logOn(run);
    TWork_Frm& form = *Work_Frm;
    RecordedSounds sounds;
    form.FeedbackSeam = &sounds;
    auto* label = form.findChild<QLabel*>("LockCountdown");
    QVERIFY(label);
    // Two rounds show that the warning sound plays once each time a countdown starts, not on every
    // tick: one sound after the first round, two after the second.
    for (int round = 1; round <= 2; ++round) {
        // In the first round this is the logon's renewal; in the second it is the key click of the
        // round before.
        const QDateTime renewed = Clock.At;
        Clock.At = renewed.addSecs(841);
        form.Lock.LockTimerTimer();
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Изход след\n60 с"));
        Clock.At = renewed.addSecs(861);
        form.Lock.ShowCountdown();
        QCOMPARE(label->text(), QStringLiteral("Изход след\n40 с"));
        QCOMPARE(sounds.Played, QList<FeedbackSound>(round, FeedbackSound::LockWarning));
        // A digit renews the session, which must also hide the label.
        QTest::keyClick(form.DocNum, Qt::Key_5);
        QVERIFY(!label->isVisible());
    }
}

void TestLock::failedLogShowsErrorAndNextCheckRetries() {
    ScriptedDialogs script;
    double counter = 0;
    int logs = 0;
    QStringList done;
    // Every log attempt throws, so close and end must not be reached and done stays empty.
    InactivityLock lock(counter, {[&](const QString&, const QString&) {
                                      ++logs;
                                      throw PickError(QStringLiteral("Connection closed"));
                                  },
                                  [&] { done << "close"; }, [&] { done << "end"; }});
    lock.Now = Clock.Reader();
    Clock.At = Start;
    lock.Start();
    // 1000 seconds is past the limit, so every check tries to log off.
    Clock.At = Start.addSecs(1000);
    bool timerRanUnderBox = false;
    // Runs while each scripted box is open and records whether the check timer kept running
    // beneath it.
    script.WhileOpen = [&](const ShownDialog&) { timerRanUnderBox |= lock.LockTimer.isActive(); };

    // A 1 ms interval lets QTRY_VERIFY spin the event loop until at least two checks have failed.
    lock.LockTimer.setInterval(1);
    lock.LockTimer.start();
    QTRY_VERIFY(logs >= 2);
    // The timer is running again after the box, so the next check retries the log.
    QVERIFY(lock.LockTimer.isActive());
    lock.LockTimer.stop();

    QVERIFY(done.isEmpty());
    // One critical box per failed log, showing the error message with a period added.
    QCOMPARE(script.Shown.size(), logs);
    for (const ShownDialog& box : std::as_const(script.Shown)) {
        QCOMPARE(box.Kind, ShownDialog::Box);
        QCOMPARE(box.Icon, QMessageBox::Critical);
        QCOMPARE(box.Text, QStringLiteral("Connection closed."));
    }
    // The next check is counted from the moment the box was dismissed.
    QVERIFY(!timerRanUnderBox);
}

void TestLock::renewals_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("renews");
    QTest::newRow("digit in the request field") << "digit" << true;
    QTest::newRow("Enter") << "enter" << true;
    // F9 counts as no activity, while F8, the undo of a scan, does.
    QTest::newRow("F9") << "f9" << false;
    QTest::newRow("F8, the undo of a scan") << "f8" << true;
    QTest::newRow("arrow") << "arrow" << false;
    QTest::newRow("key in a dialog of the form") << "dialog key" << false;
    // A mouse move with the left button held over the request field is not counted; a plain move
    // over the grid is.
    QTest::newRow("drag over the request field") << "drag over control" << false;
    QTest::newRow("move over the grid") << "move over grid" << true;
}

void TestLock::renewals() {
    QFETCH(QString, action);
    QFETCH(bool, renews);
    Server->Start();
    LogonFixture run(*Server);
    logOn(run);
    TWork_Frm& form = *Work_Frm;
    QCOMPARE(form.Session.LockCounter, toDayCount(Start));
    QCOMPARE(QApplication::focusWidget(), form.DocNum);
    // Five minutes later, so a renewal shows up as a changed LockCounter.
    Clock.At = Start.addSecs(300);

    if (action == "digit")
        QTest::keyClick(form.DocNum, Qt::Key_5);
    else if (action == "enter")
        QTest::keyClick(form.DocNum, Qt::Key_Return);
    else if (action == "f9")
        QTest::keyClick(form.DocNum, Qt::Key_F9);
    else if (action == "f8")
        QTest::keyClick(form.DocNum, Qt::Key_F8);
    else if (action == "arrow")
        QTest::keyClick(form.DocNum, Qt::Key_Left);
    else if (action == "dialog key") {
        QDialog dialog(&form);
        auto* field = new QLineEdit(&dialog);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        field->setFocus();
        QTest::keyClick(field, Qt::Key_5);
        QCOMPARE(field->text(), QStringLiteral("5"));
    } else if (action == "drag over control") {
        // The fifth argument is the held buttons, which makes this move a drag.
        QMouseEvent drag(QEvent::MouseMove, QPointF(20, 10),
                         form.DocNum->mapToGlobal(QPointF(20, 10)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form.DocNum, &drag);
    } else if (action == "move over grid") {
        QWidget* grid = form.DbGrd->viewport();
        QTest::mouseMove(grid, grid->rect().center());
    }
    // A renewing action stamps the counter with the time of the action, otherwise it keeps the
    // logon's value.
    QCOMPARE(form.Session.LockCounter, toDayCount(renews ? Clock.At : Start));
}

void TestLock::onlyDigitsKeepTheSessionAlive_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("everyMinutes");
    QTest::addColumn<int>("endsAtMinute"); // 0: still running after 40 minutes
    // F9 never renews, so the check at minute 16 (960 s) is the first past 900 s and ends the
    // session.
    QTest::newRow("F9 every minute") << Qt::Key_F9 << 1 << 16;
    QTest::newRow("a digit every 10 minutes") << Qt::Key_7 << 10 << 0;
    // At minute 15 the check runs before the key, finds exactly 900 s not expired, and then the
    // digit renews.
    QTest::newRow("a digit every 15 minutes") << Qt::Key_7 << 15 << 0;
    // At minute 16 the check runs before the key and 960 s is already past the limit.
    QTest::newRow("a digit every 16 minutes") << Qt::Key_7 << 16 << 16;
}

void TestLock::onlyDigitsKeepTheSessionAlive() {
    QFETCH(Qt::Key, key);
    QFETCH(int, everyMinutes);
    QFETCH(int, endsAtMinute);
    Server->Start();
    LogonFixture run(*Server);
    logOn(run);
    TWork_Frm& form = *Work_Frm;
    // Only log entries written after the logon are compared.
    const qsizetype logged = Server->logMessages().size();

    int endedAt = 0;
    const int code = runLoopAfter([&] {
        for (int minute = 1; minute <= 40 && !endedAt; ++minute) {
            Clock.At = Start.addSecs(minute * 60);
            form.Lock.LockTimerTimer();
            // A dropped connection right after a check is how the loop tells that the lock ended
            // the session.
            if (!form.SQLCn.connected())
                endedAt = minute;
            else if (minute % everyMinutes == 0)
                QTest::keyClick(form.DocNum, key);
        }
        // If the lock never ended the session, exit code 1 stops the loop, so the expected code
        // tells the two cases apart.
        if (!endedAt)
            QCoreApplication::exit(1);
    });
    QCOMPARE(endedAt, endsAtMinute);
    QCOMPARE(code, endsAtMinute ? 0 : 1);
    QCOMPARE(Server->logMessages().mid(logged), endsAtMinute ? QStringList{LogOff} : QStringList());
}

void TestLock::dialogLeftOpenPastTheLimit_data() {
    QTest::addColumn<bool>("buttons");
    QTest::addColumn<int>("result");
    // The value each dialog returns once the lock closes it.
    QTest::newRow("message dialog") << false << 2;
    QTest::newRow("function buttons") << true << 0;
}

void TestLock::dialogLeftOpenPastTheLimit() {
    QFETCH(bool, buttons);
    QFETCH(int, result);
    Server->Start();
    LogonFixture run(*Server);
    logOn(run);
    QtDialogs real;
    // Real dialogs go on screen instead of scripted ones, so the lock has to close a modal dialog
    // that is open.
    DialogsOverride onScreen(real);
    TWork_Frm& form = *Work_Frm;
    const qsizetype logged = Server->logMessages().size();

    int shown = -1;
    bool handlerFinished = false;
    const int code = runLoopAfter([&] {
        Clock.At = Start.addSecs(16 * 60);
        // The 1 ms timer fires from inside the dialog's own event loop.
        form.Lock.LockTimer.start(1);
        shown = buttons ? ShowBtn() : ShowMsg(QStringLiteral("Докумета е записан успешно!"), 38);
        handlerFinished = true;
    });
    QCOMPARE(code, 0);
    QCOMPARE(shown, result);
    // The dialog call returns after the lock closes it, so the code following it still runs.
    QVERIFY(handlerFinished);
    QCOMPARE(Server->logMessages().mid(logged), QStringList{LogOff});
    QVERIFY(!form.SQLCn.connected());
    QVERIFY(form.isHidden());
}

void TestLock::connectionLostAtExpiry() {
    Server->Start();
    LogonFixture run(*Server);
    logOn(run);
    TWork_Frm& form = *Work_Frm;
    // With the server stopped before expiry, the log-off write fails.
    Server->Stop();
    Clock.At = Start.addSecs(16 * 60);

    form.Lock.LockTimer.setInterval(1);
    form.Lock.LockTimer.start();
    // Each failed check shows a box; two show that checks keep going after a failure.
    QTRY_VERIFY(run.Script.Shown.size() >= 2);
    form.Lock.LockTimer.stop();

    for (const ShownDialog& box : std::as_const(run.Script.Shown)) {
        QCOMPARE(box.Kind, ShownDialog::Box);
        QCOMPARE(box.Icon, QMessageBox::Critical);
        // The box text is printed when the check fails.
        QVERIFY2(box.Text.contains(QStringLiteral("100")), qPrintable(box.Text));
    }
    // A failed log keeps the form shown and DSSrv set instead of ending the session.
    QVERIFY(form.isVisible());
    QVERIFY(form.DSSrv);
}

QTEST_MAIN(TestLock)
#include "tst_lock.moc"
