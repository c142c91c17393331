// The logon without its form: the flow, a recording view, the demo server.
#include "app/LogonFlow.h"
#include "app/SessionState.h"
#include "app/SettingsFile.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/DemoServer.h"
#include "tests/support/ScriptedDialogs.h"

#include <QFile>
#include <QtTest>

namespace {

// This is the same user section as in the form tests. writeSettings below puts the server host,
// the port and the [OrvanUser=1] header in front of it.
const QString Firm = QStringLiteral("FirmID=1\r\nSklad=12\r\nNumPrefix=7\r\nGrupi=01,02\r\n");

// The work form's part of a logon, without the form.
struct Target : LogonTarget {
    // The flow reaches these members through the overrides below. Shown records whether
    // showAfterLogon was called.
    rpc::SqlConnection SQLCn;
    std::unique_ptr<TServerMethods1Client> DSSrv;
    SessionState Session;
    bool Shown = false;

    rpc::SqlConnection& connection() override { return SQLCn; }
    std::unique_ptr<TServerMethods1Client>& proxy() override { return DSSrv; }
    SessionState& session() override { return Session; }
    void showAfterLogon() override { Shown = true; }
};

// Supplies the typed user and password to the flow and logs each view call by name, so tests can
// compare the exact order of the calls.
class RecordingLogonView : public LogonView {
public:
    QString userId() const override { return User; }
    QString password() const override { return Password; }
    // Clearing also empties Password, so any later read through password() sees the cleared field.
    void clearPassword() override {
        Password.clear();
        Calls << "clearPassword";
    }
    void focusPassword() override { Calls << "focusPassword"; }
    void hideForm() override { Calls << "hideForm"; }
    void endRun() override { Calls << "endRun"; }

    QString User;
    QString Password;
    QStringList Calls;
};

// Writes the file the flow reads, at the path settingsFilePath() gives, with CR LF line ends. If
// the file cannot be opened, the whole test binary aborts.
void writeSettings(const QString& userSection, int port) {
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // The user section is appended unchanged after the header, so userSection must supply its own
    // line ends.
    file.write(QStringLiteral("ServerHost=127.0.0.1\r\nServerPort=%1\r\n[OrvanUser=1]\r\n%2")
                   .arg(port)
                   .arg(userSection)
                   .toUtf8());
}

} // namespace

class TestLogonFlow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyFieldsAskNothing_data();
    void emptyFieldsAskNothing();
    void logsOnAndForgetsThePassword();
    void connectionFailuresLeaveTheFormForAnotherTry_data();
    void connectionFailuresLeaveTheFormForAnotherTry();
    void firmRefusedKeepsTheConnection();
    void missingSettingsFileEndsTheRun();
    void serverErrorEndsTheRun();

private:
    std::unique_ptr<DemoServer> Server;
    std::unique_ptr<Target> Work;
    std::unique_ptr<ScriptedDialogs> Dialogs;
    RecordingLogonView View;

    // Each press creates a new LogonFlow over the same Target, dialogs and view. State held in
    // Target, such as the open connection and recorded dialogs, therefore carries over between
    // presses, which the second-try tests rely on.
    void logOn(const QString& user, const QString& password) {
        View.User = user;
        View.Password = password;
        LogonFlow(*Work, *Dialogs, View).run();
    }
};

void TestLogonFlow::initTestCase() {
    Server = std::make_unique<DemoServer>();
}

void TestLogonFlow::init() {
    Server->Start();
    Work = std::make_unique<Target>();
    Dialogs = std::make_unique<ScriptedDialogs>();
    // The view is emptied and the settings file removed for each test, so a test that skips
    // writeSettings finds no file at all.
    View = {};
    QFile::remove(settingsFilePath());
}

void TestLogonFlow::cleanup() {
    // The work part and the dialogs are released before the server stops, and the settings file is
    // removed so no test inherits it.
    Work.reset();
    Dialogs.reset();
    Server->Stop();
    QFile::remove(settingsFilePath());
}

void TestLogonFlow::emptyFieldsAskNothing_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("user blank") << "  "
                                << "1111";
    QTest::newRow("password blank") << "1"
                                    << " \t ";
}

// Even with a valid settings file present, a field that is blank after trimming gives one message,
// no view call and no server connection.
void TestLogonFlow::emptyFieldsAskNothing() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    writeSettings(Firm, Server->Port());
    logOn(user, password);
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Text, QStringLiteral("Попълнете полетата за да продължите!"));
    QVERIFY(View.Calls.isEmpty());
    QCOMPARE(Server->Connections(), 0);
}

void TestLogonFlow::logsOnAndForgetsThePassword() {
    writeSettings(Firm, Server->Port());
    logOn("1", "1111");
    QVERIFY(Dialogs->Shown.isEmpty());
    // The password is cleared before the form is hidden, and these are the only two view calls on
    // success.
    QCOMPARE(View.Calls, (QStringList{"clearPassword", "hideForm"}));
    QVERIFY(Work->Shown);
    QVERIFY(Work->SQLCn.connected());
    QVERIFY(Work->DSSrv);
    const SessionState& s = Work->Session;
    QCOMPARE(s.OrvanUser, 1);
    QCOMPARE(s.FirmId, 1);
    QCOMPARE(s.FromSkl, QStringLiteral("12"));
    QVERIFY(!s.SessionId.isEmpty());
    QVERIFY(!s.FirmaName.isEmpty());
    // At least one card index must be set by the logon; the check fails only if both stay zero.
    QVERIFY(s.KartKoefId != 0 || s.KartMatId != 0);
}

void TestLogonFlow::connectionFailuresLeaveTheFormForAnotherTry_data() {
    QTest::addColumn<bool>("serverRuns");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("shown");
    QTest::newRow("server not running") << false << "1111"
                                        << "Сървъра не е стартиран, или е конфигуриран неправилно!";
    QTest::newRow("wrong password") << true << "2222"
                                    << "Невалидна парола!";
}

// Both failures clear the password and then focus it, leave the work part hidden and disconnected,
// and still let a later press succeed.
void TestLogonFlow::connectionFailuresLeaveTheFormForAnotherTry() {
    QFETCH(bool, serverRuns);
    QFETCH(QString, password);
    QFETCH(QString, shown);
    writeSettings(Firm, serverRuns ? Server->Port() : closedPort());
    logOn("1", password);
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Text, shown);
    QCOMPARE(Dialogs->Shown[0].Font.pointSize(), 30);
    QCOMPARE(View.Calls, (QStringList{"clearPassword", "focusPassword"}));
    QVERIFY(!Work->Shown);
    QVERIFY(!Work->SQLCn.connected());

    // The next press with the right password logs on.
    writeSettings(Firm, Server->Port());
    View.Calls.clear();
    logOn("1", "1111");
    QCOMPARE(Dialogs->Shown.size(), 1);
    QVERIFY(Work->Shown);
}

// Unlike the connection failures, a refused firm makes no view call and keeps the connection open.
// The retry with FirmID 1 reuses that connection, so the server counts just one.
void TestLogonFlow::firmRefusedKeepsTheConnection() {
    writeSettings(QStringLiteral("FirmID=99\r\n"), Server->Port());
    logOn("1", "1111");
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Text, QStringLiteral("Грешка при достъп до базата!!!"));
    QVERIFY(View.Calls.isEmpty());
    QVERIFY(!Work->Shown);
    QVERIFY(Work->SQLCn.connected());

    writeSettings(Firm, Server->Port());
    logOn("1", "1111");
    QVERIFY(Work->Shown);
    QCOMPARE(Server->Connections(), 1);
}

void TestLogonFlow::missingSettingsFileEndsTheRun() {
    // Without a settings file the dialogs end up cancelled, endRun is the only view call, and
    // nothing connects to the server.
    logOn("1", "1111");
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Message);
    QCOMPARE(Dialogs->Shown[0].Text, QStringLiteral("Не е намерен файл с настройки"));
    QVERIFY(Dialogs->Cancelled);
    QCOMPARE(View.Calls, QStringList{"endRun"});
    QCOMPARE(Server->Connections(), 0);
}

void TestLogonFlow::serverErrorEndsTheRun() {
    // Stopping and restarting with a replacement makes UserInit fail after the connection is made.
    // Its parenthesised 10061 gives a critical box with the NotStarted text, and the run ends.
    Server->Stop();
    Server->Start({{"UserInit", [](rpc::Call&) {
                        throw rpc::MethodError(QStringLiteral("Exception"),
                                               QStringLiteral("Socket error (10061): refused"));
                    }}});
    writeSettings(Firm, Server->Port());
    logOn("1", "1111");
    QCOMPARE(Dialogs->Shown.size(), 1);
    QCOMPARE(Dialogs->Shown[0].Kind, ShownDialog::Box);
    QCOMPARE(Dialogs->Shown[0].Text,
             QStringLiteral("Сървъра не е стартиран, или е конфигуриран неправилно!"));
    QCOMPARE(int(Dialogs->Shown[0].Icon), int(QMessageBox::Critical));
    QVERIFY(Dialogs->Cancelled);
    QCOMPARE(View.Calls, QStringList{"endRun"});
    QVERIFY(!Work->Shown);
}

QTEST_MAIN(TestLogonFlow)
#include "tst_logonflow.moc"
