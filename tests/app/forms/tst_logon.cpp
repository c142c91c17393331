/*
 * Drives the logon form through a LogonFixture built on a DemoServer and checks the form's layout,
 * its keyboard panel, its Enter handling, and what each failed or successful logon shows and
 * leaves behind. A server object is made once; before each test it is started and a fresh fixture
 * is built, and after each test the fixture is released before the server stops. Tests that need
 * replaced server methods release the fixture, call Start again with the replacement handlers and
 * then build a new fixture, in that order. Dialogs are recorded in Run->Script.Shown, so tests
 * count and compare those entries. The free functions versionText and openErrorText are tested
 * directly from data rows.
 */
#include "app/TextHelpers.h"
#include "app/forms/Logon_un.h"
#include "app/forms/Msg_Un.h"
#include "app/forms/TouchKeyboard.h"
#include "picking/Work_Un.h"
#include "server/ClientProxy_Un.h"
#include "tests/app/forms/LogonFixture.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {
// These are the exact texts the logon shows. Recorded dialogs are compared with them character for
// character, so any change to the wording in the form must also be made here.
const QString Fields = QStringLiteral("Попълнете полетата за да продължите!");
const QString NoConnection = QStringLiteral("Няма връзка със сървъра!");
const QString NotStarted = QStringLiteral("Сървъра не е стартиран, или е конфигуриран неправилно!");
const QString BadPassword = QStringLiteral("Невалидна парола!");
const QString Refused = QStringLiteral("Грешка при достъп до базата!!!");
// This user section logs on successfully against the demo server. Its Sklad=12 and NumPrefix=7
// come back as FromSkl and DocPrefix in successfulLogonFillsSession, and the CR LF line ends match
// what the settings writer uses.
const QString Firm = QStringLiteral("FirmID=1\r\nSklad=12\r\nNumPrefix=7\r\nGrupi=01,02\r\n");

// One message-dialog entry as recorded: text, point size, buttons.
void CompareMsg(const ShownDialog& shown, const QString& text, int pointSize) {
    QCOMPARE(shown.Kind, ShownDialog::Msg);
    QCOMPARE(shown.Text, text);
    QCOMPARE(shown.Font.pointSize(), pointSize);
    // Every message dialog in these tests is expected to offer only this one spaced-out button.
    QCOMPARE(shown.Buttons, QStringList{QStringLiteral(" O K")});
}

// Builds a server method handler that fails every call with a MethodError carrying the given text,
// so the client receives exactly that text as the error of the call.
rpc::Handler Throwing(const QString& text) {
    // The text is captured by value, so the handler stays usable after the caller's string is
    // gone.
    return [text](rpc::Call&) { throw rpc::MethodError(QStringLiteral("Exception"), text); };
}
} // namespace

class TestLogon : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formShowPlacesAndCaptions();
    void versionText_data();
    void versionText();
    void keyboardButton_data();
    void keyboardButton();
    void enterMovesThroughTheFieldsAndKeypadTypes();
    void passwordIsMasked();

    void emptyFields_data();
    void emptyFields();
    void openErrorText_data();
    void openErrorText();
    void serverNotRunning();
    void wrongPasswordThenRightOne();
    void firmRefusedThenSecondPress();
    void firmIdFromSettingsOrLastFirm_data();
    void firmIdFromSettingsOrLastFirm();
    void successfulLogonFillsSession();
    void fatalErrorsEndTheRun_data();
    void fatalErrorsEndTheRun();
    void missingSettingsFileEndsTheRun();

private:
    // The server is created once in initTestCase and then started and stopped around each test.
    std::unique_ptr<DemoServer> Server;
    // Holds the form state for a single test and must go before the server it was built on stops.
    std::unique_ptr<LogonFixture> Run;
};

void TestLogon::initTestCase() {
    Server = std::make_unique<DemoServer>();
}

void TestLogon::init() {
    Server->Start();
    Run = std::make_unique<LogonFixture>(*Server);
}

// The order matters: the fixture is released first, then the server stops, so nothing the fixture
// holds outlives the running server.
void TestLogon::cleanup() {
    Run.reset();
    Server->Stop();
}

void TestLogon::formShowPlacesAndCaptions() {
    QCOMPARE(Logon_Frm->pos(), QPoint(0, 0));
    QCOMPARE(Logon_Frm->height(), 165);
    QCOMPARE(Logon_Frm->width(), 475);
    QVERIFY(Logon_Frm->KeyBrd->isHidden());
    // The title is the caption, then 100 spaces, then the version text. That same version is
    // stored in Session.AppVerssion.
    QCOMPARE(Logon_Frm->windowTitle(), QStringLiteral("Вход") + QString(100, QLatin1Char(' ')) +
                                           QStringLiteral("Версия: 1.0.0.001"));
    QCOMPARE(Work_Frm->Session.AppVerssion, QStringLiteral("1.0.0.001"));
    QCOMPARE(Logon_Frm->UserId->geometry(), QRect(199, 18, 126, 44));
    QCOMPARE(Logon_Frm->Pass->geometry(), QRect(199, 73, 126, 44));
    QCOMPARE(Logon_Frm->LogonBtn->geometry(), QRect(333, 73, 132, 44));
    QCOMPARE(Logon_Frm->LogonBtn->text(), QStringLiteral("В Х О Д"));
    QCOMPARE(Logon_Frm->SpeedButton1->toolTip(), QStringLiteral("Виртуална клавиатура"));
}

void TestLogon::versionText_data() {
    QTest::addColumn<QList<int>>("numbers");
    QTest::addColumn<QString>("text");
    // Only the last number is padded, with zeros to three digits: 1 becomes 001 and 45 becomes
    // 045. A four-digit number such as 1234 is kept whole, and the first three numbers are never
    // padded, so 10 stays 10.
    QTest::newRow("one digit") << QList<int>{1, 0, 0, 1} << "1.0.0.001";
    QTest::newRow("two digits") << QList<int>{1, 0, 2, 45} << "1.0.2.045";
    QTest::newRow("three digits") << QList<int>{2, 10, 3, 123} << "2.10.3.123";
    QTest::newRow("four digits") << QList<int>{1, 0, 0, 1234} << "1.0.0.1234";
}

void TestLogon::versionText() {
    QFETCH(QList<int>, numbers);
    QFETCH(QString, text);
    QCOMPARE(::versionText(numbers[0], numbers[1], numbers[2], numbers[3]), text);
}

void TestLogon::keyboardButton_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("focus"); // object name of the field that gets the focus
    // Opening the keyboard moves the focus to the first field that is blank after trimming, so two
    // spaces in the user field count as blank. If neither field is blank the focus stays where it
    // was, which is LogonBtn because each row starts there.
    QTest::newRow("both empty") << ""
                                << ""
                                << "UserId";
    QTest::newRow("user blank") << "  "
                                << "1"
                                << "UserId";
    QTest::newRow("password empty") << "7"
                                    << ""
                                    << "Pass";
    QTest::newRow("both filled: focus stays") << "7"
                                              << "1"
                                              << "LogonBtn";
}

void TestLogon::keyboardButton() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, focus);
    TLogon_Frm& form = *Logon_Frm;
    // Object names are set here so the focused widget can be compared with the name in the data
    // column.
    form.UserId->setObjectName(QStringLiteral("UserId"));
    form.Pass->setObjectName(QStringLiteral("Pass"));
    form.LogonBtn->setObjectName(QStringLiteral("LogonBtn"));
    form.UserId->setText(user);
    form.Pass->setText(password);
    form.LogonBtn->setFocus();

    // The first click shows the keyboard below the fields and grows the form from 165 to 500
    // pixels high. The panel spans the full width of 475 and takes the 335 pixels from y 165 down
    // to 500.
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QVERIFY(!form.KeyBrd->isHidden());
    QCOMPARE(form.height(), 500);
    QCOMPARE(form.KeyBrd->geometry(), QRect(0, 165, 475, 335));
    QCOMPARE(form.focusWidget()->objectName(), focus);

    // A second click on the same button hides the panel and returns the form to its height of 165.
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QVERIFY(form.KeyBrd->isHidden());
    QCOMPARE(form.height(), 165);
}

void TestLogon::enterMovesThroughTheFieldsAndKeypadTypes() {
    TLogon_Frm& form = *Logon_Frm;
    // Focus only moves inside an active window, so the form is activated before any focus is
    // checked.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.UserId->setFocus();
    // UserId is blank and already has the focus, so opening the keyboard keeps the focus there.
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), form.UserId);

    // The keypad types into whichever field has the focus; its Enter moves on like Tab.
    const auto press = [&form](const QString& label) {
        // This clicks every push button in the panel whose caption matches the label. A label that
        // matches no key does nothing, so a renamed key only shows up as a later comparison
        // failure.
        for (QPushButton* key : form.KeyBrd->findChildren<QPushButton*>())
            if (key->text() == label)
                QTest::mouseClick(key, Qt::LeftButton);
    };
    press(QStringLiteral("1"));
    press(QStringLiteral("Enter"));
    QCOMPARE(QApplication::focusWidget(), form.Pass);
    for (const char* digit : {"1", "1", "1", "1"})
        press(QString::fromLatin1(digit));
    // The physical Return key on the password field moves the focus on to the button, just as the
    // keypad's Enter did.
    QTest::keyClick(form.Pass, Qt::Key_Return);
    QCOMPARE(QApplication::focusWidget(), form.LogonBtn);
    QCOMPARE(form.UserId->text(), QStringLiteral("1"));
    QCOMPARE(form.Pass->text(), QStringLiteral("1111"));
    // Enter is swallowed, so the log-on button is not pressed by it.
    QTest::keyClick(form.LogonBtn, Qt::Key_Return);
    // No dialog was recorded, so no logon attempt ran. The focus wrapping round to UserId shows
    // the Enter was handled as Tab from the last widget.
    QVERIFY(Run->Script.Shown.isEmpty());
    QCOMPARE(QApplication::focusWidget(), form.UserId);
}

void TestLogon::passwordIsMasked() {
    QCOMPARE(Logon_Frm->Pass->echoMode(), QLineEdit::Password);
    QCOMPARE(Logon_Frm->UserId->echoMode(), QLineEdit::Normal);
}

// Both fields are trimmed before the check, so spaces or tabs alone count as empty in either
// field.
void TestLogon::emptyFields_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("both empty") << ""
                                << "";
    QTest::newRow("user blanks") << "   "
                                 << "1111";
    QTest::newRow("password empty") << "1"
                                    << "";
    QTest::newRow("password blanks") << "1"
                                     << " \t ";
}

void TestLogon::emptyFields() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    // No settings file: reaching the next step would show its message instead.
    Run->logOn(user, password);
    // Exactly one dialog is recorded: the empty-field message at point size 30. The check comes
    // before any connection is made, and the password is left as typed, whereas the connection
    // failures below clear it.
    QCOMPARE(Run->Script.Shown.size(), 1);
    CompareMsg(Run->Script.Shown[0], Fields, 30);
    QVERIFY(!Work_Frm->SQLCn.connected());
    QCOMPARE(Logon_Frm->Pass->text(), password);
}

void TestLogon::openErrorText_data() {
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("shown");
    // Traced through the rows: 10060 or 10051 found after the first character gives NoConnection,
    // and 10061 found there gives NotStarted. 10060 is checked first, so "(10061) or (10060)"
    // gives NoConnection. A code only at position 0 does not count, so "10061" alone gives
    // BadPassword, as do texts without a code and the empty text.
    QTest::newRow("timed out") << "Socket error (10060): timed out" << NoConnection;
    QTest::newRow("unreachable") << "Socket error (10051): unreachable" << NoConnection;
    QTest::newRow("refused") << "Socket error (10061): Connection refused." << NotStarted;
    QTest::newRow("refused, no parentheses") << "error 10061" << NotStarted;
    QTest::newRow("10060 at the start") << "10060 timed out" << BadPassword;
    QTest::newRow("10061 at the start") << "10061" << BadPassword;
    QTest::newRow("10060 at the start and later") << "10060 (10060)" << NoConnection;
    QTest::newRow("10060 after one character") << "x10060" << NoConnection;
    QTest::newRow("10060 before 10061") << "(10061) or (10060)" << NoConnection;
    QTest::newRow("no number") << "Authentication failed." << BadPassword;
    QTest::newRow("empty") << "" << BadPassword;
}

void TestLogon::openErrorText() {
    QFETCH(QString, error);
    QFETCH(QString, shown);
    QCOMPARE(::openErrorText(error), shown);
}

void TestLogon::serverNotRunning() {
    // closedPort() gives a port nothing listens on. The refused connection maps to NotStarted, the
    // password is cleared and focused for another try, and the work form stays hidden.
    Run->writeSettings(Firm, closedPort());
    Run->logOn(QStringLiteral("1"), QStringLiteral("1111"));
    QCOMPARE(Run->Script.Shown.size(), 1);
    CompareMsg(Run->Script.Shown[0], NotStarted, 30);
    QVERIFY(Logon_Frm->Pass->text().isEmpty());
    QCOMPARE(Logon_Frm->focusWidget(), Logon_Frm->Pass);
    QVERIFY(Logon_Frm->isVisible());
    QVERIFY(Work_Frm->isHidden());
}

void TestLogon::wrongPasswordThenRightOne() {
    Run->writeSettings(Firm);
    Run->logOn(QStringLiteral("1"), QStringLiteral("2222"));
    QCOMPARE(Run->Script.Shown.size(), 1);
    CompareMsg(Run->Script.Shown[0], BadPassword, 30);
    QVERIFY(Logon_Frm->Pass->text().isEmpty());
    QCOMPARE(Logon_Frm->focusWidget(), Logon_Frm->Pass);
    QVERIFY(Work_Frm->isHidden());

    // The second try reuses the form as it was left: only the password is retyped and the button
    // clicked. No new dialog is recorded, and the work form appears.
    Logon_Frm->Pass->setText(QStringLiteral("1111"));
    QTest::mouseClick(Logon_Frm->LogonBtn, Qt::LeftButton);
    QCOMPARE(Run->Script.Shown.size(), 1);
    QVERIFY(Work_Frm->isVisible());
}

void TestLogon::firmRefusedThenSecondPress() {
    // FirmID 99 is refused by the server after the connection has been made, so the connection
    // stays open even though the logon fails.
    Run->writeSettings(QStringLiteral("FirmID=99\r\n"));
    Run->logOn(QStringLiteral("1"), QStringLiteral("1111"));
    QCOMPARE(Run->Script.Shown.size(), 1);
    CompareMsg(Run->Script.Shown[0], Refused, 30);
    QVERIFY(Logon_Frm->isVisible());
    QVERIFY(Work_Frm->isHidden());
    QVERIFY(Work_Frm->SQLCn.connected());

    // The settings file is read again at the press; the open connection is used on.
    Run->writeSettings(Firm);
    QTest::mouseClick(Logon_Frm->LogonBtn, Qt::LeftButton);
    QCOMPARE(Run->Script.Shown.size(), 1);
    QVERIFY(Work_Frm->isVisible());
    QCOMPARE(Work_Frm->Session.FromSkl, QStringLiteral("12"));
    // A single connection across both presses shows that the second press did not reconnect.
    QCOMPARE(Server->Connections(), 1);
}

void TestLogon::firmIdFromSettingsOrLastFirm_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<int>("firm");
    // When FirmID is absent or is not an integer, the logon asks for the user's last firm, which
    // the replaced UserInit reports as 7. A valid FirmID is sent as written.
    QTest::newRow("from the settings file") << "FirmID=3\r\n" << 3;
    QTest::newRow("no FirmID: the last firm") << "Sklad=1\r\n" << 7;
    QTest::newRow("FirmID not a number") << "FirmID=abc\r\n" << 7;
}

void TestLogon::firmIdFromSettingsOrLastFirm() {
    QFETCH(QString, section);
    QFETCH(int, firm);
    std::atomic<int> asked{0};
    DemoServer& server = *Server;
    Run.reset();
    // Start is called again on the server started in init, this time with two replaced methods.
    // The fixture was released just before and is rebuilt just after.
    server.Start({{QStringLiteral("UserInit"),
                   [&server](rpc::Call& call) {
                       // The real UserInit reply is produced first, and only its value at index 3
                       // is overwritten afterwards.
                       server.callReal(QStringLiteral("UserInit"), call);
                       call.setInt32(3, 7); // LastFid
                   }},
                  {QStringLiteral("FirmaLogin"), [&asked](rpc::Call& call) {
                       // This records the firm id the client sent as argument 0. The test compares
                       // only that value, whatever the flow does after the reply.
                       asked = call.int32(0);
                       call.setBoolean(6, false);
                   }}});
    Run = std::make_unique<LogonFixture>(server);
    Run->writeSettings(section);
    Run->logOn(QStringLiteral("1"), QStringLiteral("1111"));
    QCOMPARE(asked.load(), firm);
}

void TestLogon::successfulLogonFillsSession() {
    Run->writeSettings(Firm);
    Run->logOn(QStringLiteral("1"), QStringLiteral("1111"));

    QVERIFY(Run->Script.Shown.isEmpty());
    QVERIFY(Logon_Frm->isHidden());
    QVERIFY(Work_Frm->isVisible());
    QCOMPARE(Work_Frm->focusWidget(), Work_Frm->DocNum);
    QVERIFY(Work_Frm->Lock.LockTimer.isActive());

    // The session holds the user number from the section header, the two version strings, and
    // Firm's Sklad and NumPrefix values as FromSkl and DocPrefix.
    const SessionState& s = Work_Frm->Session;
    QCOMPARE(s.OrvanUser, 1);
    QVERIFY(!s.SessionId.isEmpty());
    QCOMPARE(s.SrvVer, QStringLiteral(APPSERVER_VERSION));
    QCOMPARE(s.AppVerssion, QStringLiteral("1.0.0.001"));
    QCOMPARE(s.FromSkl, QStringLiteral("12"));
    QCOMPARE(s.DocPrefix, QStringLiteral("7"));

    // The card indexes and the firm record as the server gives them to any client.
    TServerMethods1Client& srv = *Work_Frm->DSSrv;
    // Each index must equal what RemKartArray_OpenKart returns for the same database and card
    // name, asked again here through the same proxy.
    QList<int> cards{s.KartMSIdx, s.KartMAIdx, s.KartMANIdx, s.KartMatId, s.KartKoefId};
    QCOMPARE(cards, (QList<int>{srv.RemKartArray_OpenKart("@DbOrvan", "MS", false),
                                srv.RemKartArray_OpenKart("@DbOrvan", "MA", false),
                                srv.RemKartArray_OpenKart("@DbOrvan", "MAN", false),
                                srv.RemKartArray_OpenKart("@DbKart", "Mat", false),
                                srv.RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false)}));
    QString firm;
    // Qstr is given a field position and a null character as separator. The positions follow the
    // field list: 0 is F_Text, 1 is F_BULSTAT, 5 is FAddr_Text, 8 is F_Tel and 15 is VetNom, the
    // sixteenth field.
    QVERIFY(srv.NoToName("@DBOrvan", "Firma",
                         "F_Text,F_BULSTAT,F_DN,FSchet_Text,City,FAddr_Text,FBoss_Text,FBOss_prof,"
                         "F_Tel,F_Fax,IzhNum,F_Banka,F_BKodSm,F_email,F_http,VetNom",
                         QString(), firm));
    const QChar nul(u'\0');
    QVERIFY(!s.FirmaName.isEmpty());
    QCOMPARE(s.FirmaName, Qstr(firm, 0, nul));
    QCOMPARE(s.FirmaBULSTAT, Qstr(firm, 1, nul));
    QCOMPARE(s.FirmaAddres, Qstr(firm, 5, nul));
    QCOMPARE(s.Firmatelefon, Qstr(firm, 8, nul));
    QCOMPARE(s.VetNOmer, Qstr(firm, 15, nul));
}

void TestLogon::fatalErrorsEndTheRun_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("error"); // empty: the firm reply loses its last value
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("icon");

    const int error = QMessageBox::Critical;
    const int info = QMessageBox::Information;
    // Unlike openErrorText, here a code counts only inside parentheses and not at the first
    // character, and 10051 is not recognised. Recognised codes show a critical box; every other
    // failure, the shortened firm reply included, shows BadPassword with an information icon.
    QTest::newRow("(10060) later") << "GetServerVersion"
                                   << "Socket error (10060): lost" << NoConnection << error;
    QTest::newRow("(10060) at the start") << "GetServerVersion"
                                          << "(10060) lost" << BadPassword << info;
    QTest::newRow("(10061) later") << "UserInit"
                                   << "Socket error (10061): refused" << NotStarted << error;
    QTest::newRow("10060 without parentheses") << "RemKartArray_OpenKart"
                                               << "error 10060" << BadPassword << info;
    QTest::newRow("(10051) is not looked for")
        << "NoToName"
        << "Socket error (10051): gone" << BadPassword << info;
    QTest::newRow("server's own error") << "FirmaLogin"
                                        << "Table not found" << BadPassword << info;
    QTest::newRow("firm reply with 15 values") << "NoToName"
                                               << "" << BadPassword << info;
}

void TestLogon::fatalErrorsEndTheRun() {
    QFETCH(QString, method);
    QFETCH(QString, error);
    QFETCH(QString, shown);
    QFETCH(int, icon);
    DemoServer& server = *Server;
    // By default the chosen method throws. An empty error column instead selects a NoToName
    // handler that returns the real reply without its last value.
    rpc::Handler replaced = Throwing(error);
    if (error.isEmpty())
        replaced = [&server](rpc::Call& call) {
            server.callReal(QStringLiteral("NoToName"), call);
            // Trace: "a\0b\0c\0" loses its final null to become "a\0b\0c". It is then cut just
            // after the last remaining null, giving "a\0b\0", which holds one value fewer.
            QString values = call.text(4);
            values.chop(1);
            call.setText(4, values.left(values.lastIndexOf(QChar(u'\0')) + 1));
        };
    // The fixture is released before Start is called again with the replacement, and rebuilt
    // afterwards.
    Run.reset();
    server.Start({{method, replaced}});
    Run = std::make_unique<LogonFixture>(server);
    Run->writeSettings(Firm);

    // These failures end the run instead of leaving the form open for another try. The loop gives
    // 0, exactly one box is recorded, and the work form is never shown.
    QCOMPARE(Run->logOnInLoop(QStringLiteral("1"), QStringLiteral("1111")), 0);
    QCOMPARE(Run->Script.Shown.size(), 1);
    const ShownDialog& box = Run->Script.Shown[0];
    QCOMPARE(box.Kind, ShownDialog::Box);
    QCOMPARE(box.Text, shown);
    QCOMPARE(int(box.Icon), icon);
    QCOMPARE(box.Buttons, QStringList{QStringLiteral(" O K")});
    QVERIFY(Work_Frm->isHidden());
}

void TestLogon::missingSettingsFileEndsTheRun() {
    // No writeSettings call here means there is no settings file. The run ends after a plain
    // message, and the server is never contacted.
    QCOMPARE(Run->logOnInLoop(QStringLiteral("1"), QStringLiteral("1111")), 0);
    QCOMPARE(Run->Script.Shown.size(), 1);
    QCOMPARE(Run->Script.Shown[0].Kind, ShownDialog::Message);
    QCOMPARE(Run->Script.Shown[0].Text, QStringLiteral("Не е намерен файл с настройки"));
    QCOMPARE(Server->Connections(), 0);
    QVERIFY(Work_Frm->isHidden());
}

QTEST_MAIN(TestLogon)
#include "tst_logon.moc"
