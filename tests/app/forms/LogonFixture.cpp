/*
 * Drives the client's logon in tests. Construction deletes any settings file and shows the main
 * form, and destruction deletes the file again, so each test starts without one. runLoopAfter
 * queues the action for when the event loop starts and arms a guard that ends the loop with -1.
 */
#include "tests/app/forms/LogonFixture.h"

#include "app/SettingsFile.h"
#include "app/forms/Logon_un.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

LogonFixture::LogonFixture(DemoServer& server)
    : Server(server) {
    removeSettings();
    Forms.mainForm()->show();
}

LogonFixture::~LogonFixture() {
    removeSettings();
}

void LogonFixture::writeSettings(const QString& userSection, int port) {
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(file.fileName()));
    // With the default port of -1 the file points at the demo server on loopback.
    const QString text =
        QStringLiteral("ServerHost=127.0.0.1\r\nServerPort=%1\r\n[OrvanUser=1]\r\n%2")
            .arg(port < 0 ? Server.Port() : port)
            .arg(userSection);
    file.write(text.toUtf8());
}

void LogonFixture::removeSettings() {
    QFile::remove(settingsFilePath());
}

void LogonFixture::logOn(const QString& user, const QString& password) {
    Logon_Frm->UserId->setText(user);
    Logon_Frm->Pass->setText(password);
    QTest::mouseClick(Logon_Frm->LogonBtn, Qt::LeftButton);
}

int LogonFixture::logOnInLoop(const QString& user, const QString& password) {
    return runLoopAfter([&] { logOn(user, password); }, 3000);
}

int runLoopAfter(const std::function<void()>& action, int timeoutMs) {
    // A zero-delay timer fires only once exec below is processing events.
    QTimer::singleShot(0, action);
    QTimer guard;
    guard.setSingleShot(true);
    // The guard is a local, so it stops when exec returns and cannot end a later loop.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    guard.start(timeoutMs);
    return QApplication::exec();
}
