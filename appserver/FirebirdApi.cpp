/*
 * Wraps two Firebird client calls. statusText turns a status vector into readable text.
 * createDatabaseFile creates a UTF-8 database with 16 KB pages, then attaches once more so the
 * smaller page cache is written into its header.
 */
#include "appserver/FirebirdApi.h"

#include "app/TextHelpers.h"
#include "appserver/AppDatabase.h"

QString statusText(const ISC_STATUS* status) {
    QString text;
    char buffer[512];
    const ISC_STATUS* vector = status;
    // fb_interpret moves vector past each message it formats and returns 0 after the last one, so
    // the loop gathers every message, joined by "; ".
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        if (!text.isEmpty())
            text += "; ";
        text += QString::fromUtf8(buffer);
    }
    return text;
}

namespace {

// At 16384 bytes a page, 512 pages make 8 MB of cache per database.
constexpr quint32 cachePages = 512;

} // namespace

void createDatabaseFile(const QString& location, const QString& user, const QString& password) {
    QString sql = "CREATE DATABASE " + sqlString(location) + " USER " + sqlString(user);
    if (!password.isEmpty())
        sql += " PASSWORD " + sqlString(password);
    sql += " PAGE_SIZE 16384 DEFAULT CHARACTER SET UTF8";
    const QByteArray utf8 = sql.toUtf8();

    ISC_STATUS_ARRAY status{};
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    // With both handles zero, CREATE DATABASE runs without an earlier attachment and leaves db
    // attached to the new file, which is why it is detached next.
    if (isc_dsql_execute_immediate(status, &db, &tr, 0, utf8.constData(), SQL_DIALECT_V6, nullptr))
        throw DatabaseError("Cannot create the database " + location.toStdString() + ": " +
                            statusText(status).toStdString());
    isc_detach_database(status, &db);

    // The engine keeps one page cache per database, sized from the header: its default of
    // 2048 pages (32 MB at this page size) is most of the server's memory.
    QByteArray dpb(1, char(isc_dpb_version1));
    // Each parameter is its tag, a one-byte length, then the value bytes.
    const auto add = [&dpb](char item, const QByteArray& value) {
        dpb += item;
        dpb += char(value.size());
        dpb += value;
    };
    add(isc_dpb_user_name, user.toUtf8());
    if (!password.isEmpty())
        add(isc_dpb_password, password.toUtf8());
    const quint32 pages = cachePages;
    add(isc_dpb_set_page_buffers, QByteArray(reinterpret_cast<const char*>(&pages), sizeof pages));
    const QByteArray path = location.toUtf8();
    if (isc_attach_database(status, 0, path.constData(), &db, short(dpb.size()), dpb.constData()))
        throw DatabaseError("Cannot set the page cache of " + location.toStdString() + ": " +
                            statusText(status).toStdString());
    isc_detach_database(status, &db);
}
