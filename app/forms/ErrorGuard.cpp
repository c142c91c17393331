#include "app/forms/ErrorGuard.h"

#include "app/forms/Dialogs.h"

#include <exception>

QString errorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void runGuarded(const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    } catch (...) {
        message = QStringLiteral("Unknown error");
    }
    // Shown outside the catch block: the box runs a nested event loop of its own.
    dialogs().MessageBox(errorBoxText(message), QMessageBox::Critical);
}
