/*
 * Drives the client's logon form in tests against a demo server. The fixture removes any settings
 * file when it starts and ends, and it can write one that points at the server. It fills the user
 * and password fields and clicks log-on. RunLoopAfter runs the event loop with an action queued
 * and a guard timer that ends the loop with -1.
 */
#include "LogonFixture.h"

#include "Logon_un.h"
#include "SettingsFile.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

TLogonFixture::TLogonFixture(TDemoServer& server)
    : Server(server) {
    // Removing first keeps a settings file from an earlier test out of this one.
    RemoveSettings();
    Forms.MainForm()->show();
}

TLogonFixture::~TLogonFixture() {
    RemoveSettings();
}

void TLogonFixture::WriteSettings(const QString& userSection, int port) {
    QFile file(SettingsFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // A negative port selects the demo server's own port. userSection is appended verbatim after
    // the fixed user header.
    const QString text =
        QStringLiteral("ServerHost=127.0.0.1\r\nServerPort=%1\r\n[OrvanUser=1]\r\n%2")
            .arg(port < 0 ? Server.Port() : port)
            .arg(userSection);
    file.write(text.toUtf8());
}

void TLogonFixture::RemoveSettings() {
    QFile::remove(SettingsFilePath());
}

void TLogonFixture::LogOn(const QString& user, const QString& password) {
    Logon_Frm->UserId->setText(user);
    Logon_Frm->Pass->setText(password);
    QTest::mouseClick(Logon_Frm->LogonBtn, Qt::LeftButton);
}

int TLogonFixture::LogOnInLoop(const QString& user, const QString& password) {
    return RunLoopAfter([&] { LogOn(user, password); }, 3000);
}

int RunLoopAfter(const std::function<void()>& action, int timeoutMs) {
    // A zero-delay timer runs the action only once exec has started the loop, so an action that
    // exits the run ends this exec.
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(timeoutMs);
    return QApplication::exec();
}
