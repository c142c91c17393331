/*
 * Runs event handlers behind a catch-all and turns whatever they throw into the text of a critical
 * message box.
 */
#include "app/forms/ErrorGuard.h"

#include "app/SettingsFile.h"
#include "app/forms/Dialogs.h"
#include "rpc/Client.h"

QString errorBoxText(const QString& message) {
    // For example, "Timeout" becomes "Timeout." and "Code 5" becomes "Code 5.". "Done!" stays as
    // it is because '!' sorts below '.', and an empty text stays empty.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString errorHeadline(const std::exception& error) {
    // A socket failure is reported as no connection. Every other remote error is reported as a
    // server error.
    if (const auto* remote = dynamic_cast<const rpc::RemoteError*>(&error))
        return remote->isSocketError() ? QStringLiteral("Няма връзка със сървъра")
                                       : QStringLiteral("Грешка на сървъра");
    if (dynamic_cast<const SettingsFileError*>(&error))
        return QStringLiteral("Грешка във файла с настройки");
    return {};
}

void runGuarded(const std::function<void()>& handler) {
    QString message;
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        // The full stop is added before the headline is joined on. With a headline, the error's
        // own text becomes the second line, which the box shows as its smaller, scrollable detail.
        message = errorBoxText(QString::fromUtf8(error.what()));
        const QString headline = errorHeadline(error);
        if (!headline.isEmpty())
            message = headline + QLatin1Char('\n') + message;
    } catch (...) {
        message = errorBoxText(QStringLiteral("Unknown error"));
    }
    // Shown outside the catch block: the box runs a nested event loop of its own.
    dialogs().MessageBox(message, QMessageBox::Critical);
}
