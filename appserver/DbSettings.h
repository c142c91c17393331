#pragma once

#include <QString>

class QSettings;

// Bounds of one client SQL statement.
struct ClientSqlLimits {
    int timeLimitMs = 60000;
    qint64 maxRows = 1000000;
    qint64 maxBytes = 64 * 1024 * 1024; // of the values fetched, before they are packed
};

// Where the database lives and how to log into it. Passwords come from
// settings or options, never from the code.
struct DbSettings {
    QString location;               // a file path (embedded engine) or host:path (a server)
    QString user = "SYSDBA";        // owner connection: schema, documents, look-ups
    QString password;               // empty is fine for the embedded engine
    QString queryUser = "PICK_SQL"; // runs the clients' SQL texts; SELECT grants only
    QString queryPassword;
    QString credentials; // the users' verifiers; empty: beside location, "-credentials.fdb"
    ClientSqlLimits clientSql;

    QString credentialsLocation() const;

    static DbSettings fromSettings(const QSettings& settings);
};
