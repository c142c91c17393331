#include "appserver/FirebirdApi.h"

#include "app/TextHelpers.h"
#include "appserver/AppDatabase.h"

QString statusText(const ISC_STATUS* status) {
    QString text;
    char buffer[512];
    const ISC_STATUS* vector = status;
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        if (!text.isEmpty())
            text += "; ";
        text += QString::fromUtf8(buffer);
    }
    return text;
}

void createDatabaseFile(const QString& location, const QString& user, const QString& password) {
    QString sql = "CREATE DATABASE " + sqlString(location) + " USER " + sqlString(user);
    if (!password.isEmpty())
        sql += " PASSWORD " + sqlString(password);
    sql += " PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8";
    const QByteArray utf8 = sql.toUtf8();

    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, utf8.constData(), SQL_DIALECT_V6, nullptr))
        throw DatabaseError("Cannot create the database " + location.toStdString() + ": " +
                            statusText(status).toStdString());
    isc_detach_database(status, &db);
}
