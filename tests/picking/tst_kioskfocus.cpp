// A terminal run without a window manager: real X key and mouse events, the real dialogs.
#include "app/TextHelpers.h"
#include "app/forms/Msg_Un.h"
#include "dataset/ClientDataSet.h"
#include "picking/Work_Un.h"
#include "tests/picking/PickServer.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

namespace {

// Events through the X server's test extension, as a scanner or a finger would make them.
void Xdotool(const QStringList& arguments) {
    // Fails the test if xdotool cannot run or exits with a nonzero code.
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

} // namespace

class TestKioskFocus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void numberAndEnterLoadAfterMessageDialog();

private:
    std::unique_ptr<PickServer> Server;
};

void TestKioskFocus::initTestCase() {
    // Real X events need the xcb platform; any other platform fails here.
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    setDecimalSeparator(QLatin1Char('.'));
    Server = std::make_unique<PickServer>();
    Server->Start();
}

void TestKioskFocus::numberAndEnterLoadAfterMessageDialog() {
    TWork_Frm form;
    logOn(form, Server->Port());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.activateWindow();
    // The form must be the active window, so that typed keys reach DocNum.
    QTRY_VERIFY(form.isActiveWindow());
    form.DocNum->setFocus();

    // The storekeeper taps " O K" of whatever message appears.
    QStringList shown;
    QTimer tapper;
    // Polls every 50 ms for a visible, exposed message form, then stops and clicks its OK button
    // with the real mouse.
    connect(&tapper, &QTimer::timeout, this, [&] {
        auto* msg = qobject_cast<TMsg_Frm*>(QApplication::activeModalWidget());
        if (!msg || !msg->isVisible() || !QTest::qWaitForWindowExposed(msg, 0))
            return;
        tapper.stop();
        shown << msg->MsgCap->text();
        const QPoint centre = msg->OkBtn->mapToGlobal(msg->OkBtn->rect().center());
        Xdotool(
            {"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
    });
    tapper.start(50);

    Xdotool({"type", "--delay", "5", "9999"});
    Xdotool({"key", "Return"});
    // 9999 matches no request, so exactly one message must appear within 15 s.
    QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{"Не е намерена заявка с този номер?"}, 15000);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!form.TempCDS->Active() || form.TempCDS->RecordCount() == 0);
    // Focus must come back to DocNum after the dialog closes, or the next number would be typed
    // elsewhere.
    QTRY_COMPARE(QApplication::focusWidget(), form.DocNum);

    Xdotool({"type", "--delay", "5", "1001"});
    Xdotool({"key", "Return"});
    // 1001 loads two rows, and its text stays in DocNum.
    QTRY_VERIFY_WITH_TIMEOUT(form.TempCDS->Active() && form.TempCDS->RecordCount() == 2, 15000);
    QCOMPARE(form.DocNum->text(), QStringLiteral("1001"));
}

QTEST_MAIN(TestKioskFocus)
#include "tst_kioskfocus.moc"
