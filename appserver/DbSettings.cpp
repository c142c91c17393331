/*
 * Reads the database/ keys of a settings file and works out where the credentials database lives.
 */
#include "appserver/DbSettings.h"

#include <QSettings>

DbSettings DbSettings::fromSettings(const QSettings& settings) {
    DbSettings s;
    s.location = settings.value("database/location").toString();
    // Absent keys keep the struct's default user names, while absent passwords stay empty.
    s.user = settings.value("database/user", s.user).toString();
    s.password = settings.value("database/password").toString();
    s.queryUser = settings.value("database/queryUser", s.queryUser).toString();
    s.queryPassword = settings.value("database/queryPassword").toString();
    s.credentials = settings.value("database/credentials").toString();
    return s;
}

QString DbSettings::credentialsLocation() const {
    if (!credentials.isEmpty())
        return credentials;
    QString base = location;
    // For example, "/data/app.FDB" becomes "/data/app-credentials.fdb".
    if (base.endsWith(".fdb", Qt::CaseInsensitive))
        base.chop(4);
    return base + "-credentials.fdb";
}
