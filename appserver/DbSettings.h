#pragma once

#include <QString>

class QSettings;

// Where the database lives and how to log into it. Passwords come from
// settings or options, never from the code.
struct DbSettings {
    QString location;               // a file path (embedded engine) or host:path (a server)
    QString user = "SYSDBA";        // owner connection: schema, documents, look-ups
    QString password;               // empty is fine for the embedded engine
    QString queryUser = "PICK_SQL"; // runs the clients' SQL texts; SELECT grants only
    QString queryPassword;

    static DbSettings fromSettings(const QSettings& settings);
};
