/*
 * Checks the windows AppForms creates and how they end the event loop. The logon form must be the
 * main window and the work form a separate window that starts hidden. Both globals must be back to
 * null once AppForms is destroyed. Closing the shown logon form, the work form after logon, or
 * even the never-shown work form must make the loop return 0. runLoopAfter queues the close for
 * the loop's first turn and arms a 5 s timer that exits with -1, so a close that fails to end the
 * loop fails the compare instead of hanging the run.
 */
#include "app/Startup.h"
#include "app/forms/Logon_un.h"
#include "picking/Work_Un.h"

#include <QApplication>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestStartup : public QObject {
    Q_OBJECT

private:
    // Runs the event loop until something ends it; a loop that ran into the guard timer
    // returns -1 instead of the code of the form that ended it.
    static int runLoopAfter(const std::function<void()>& action) {
        QTimer::singleShot(0, action);
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
        guard.start(5000);
        return QApplication::exec();
    }

private slots:
    void logonFormIsMainAndVisibleWorkFormHidden() {
        AppForms forms;
        QCOMPARE(forms.mainForm(), Logon_Frm);
        QVERIFY(Work_Frm != nullptr);
        forms.mainForm()->show();
        QVERIFY(Logon_Frm->isVisible());
        QVERIFY(Logon_Frm->isWindow());
        QVERIFY(!Work_Frm->isVisible());
        QVERIFY(Work_Frm->isWindow());
    }

    void globalsClearedWithTheForms() {
        { AppForms forms; }
        QCOMPARE(Logon_Frm, nullptr);
        QCOMPARE(Work_Frm, nullptr);
    }

    void closingEitherFormEndsTheLoop_data() {
        QTest::addColumn<bool>("closeWork");
        QTest::addColumn<bool>("loggedOn");
        QTest::newRow("logon form before logon") << false << false;
        QTest::newRow("work form after logon") << true << true;
        QTest::newRow("hidden work form before logon") << true << false;
    }

    void closingEitherFormEndsTheLoop() {
        QFETCH(bool, closeWork);
        QFETCH(bool, loggedOn);
        AppForms forms;
        forms.mainForm()->show();
        if (loggedOn) {
            Work_Frm->show();
            Logon_Frm->hide();
        }
        // The lambda reads the globals only when it runs inside the loop, while AppForms is still
        // alive.
        const int code = runLoopAfter([closeWork] {
            if (closeWork)
                Work_Frm->close();
            else
                Logon_Frm->close();
        });
        QCOMPARE(code, 0);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
