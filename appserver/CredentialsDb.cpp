/*
 * Keeps one SCRAM verifier per user id in a database of its own: it creates the table, writes a
 * verifier, and loads all verifiers into an in-memory store. Each function opens a short-lived Qt
 * connection through withCredentials, which closes it when the work returns or throws.
 */
#include "appserver/CredentialsDb.h"

#include "appserver/AppDatabase.h"
#include "appserver/FirebirdApi.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QtDebug>

namespace {

// Opens the credentials database for one piece of work and closes it again.
void withCredentials(const DbSettings& settings, const std::function<void(QSqlDatabase&)>& work) {
    // Named per thread, so threads working at the same time never share a Qt connection name.
    const QString name =
        QString("appserver-credentials-%1").arg(quintptr(QThread::currentThreadId()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QIBASE", name);
        const QString location = settings.credentialsLocation();
        const qsizetype colon = location.indexOf(':');
        // A colon after the second character splits the host from the path. A colon at index 1, as
        // after a drive letter, or a leading slash keeps the whole text as a file path.
        if (colon > 1 && !location.startsWith('/')) {
            db.setHostName(location.left(colon));
            db.setDatabaseName(location.mid(colon + 1));
        } else {
            db.setDatabaseName(location);
        }
        db.setUserName(settings.user);
        db.setPassword(settings.password);
        db.setConnectOptions("ISC_DPB_LC_CTYPE=UTF8");
        try {
            if (!db.open())
                throw DatabaseError("Cannot open the credentials database " +
                                    location.toStdString() + ": " +
                                    db.lastError().text().toStdString());
            work(db);
        } catch (...) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
            throw;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

void createCredentialsDatabase(const DbSettings& settings) {
    createDatabaseFile(settings.credentialsLocation(), settings.user, settings.password);
    withCredentials(settings, [](QSqlDatabase& db) {
        QSqlQuery q(db);
        execOrThrow(q, "CREATE TABLE CREDENTIALS (UserId INTEGER NOT NULL PRIMARY KEY, "
                       "Verifier VARCHAR(400) NOT NULL)");
    });
}

void storeVerifier(const DbSettings& settings, int userId, const rpc::ScramVerifier& verifier) {
    withCredentials(settings, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        // Keyed on the primary key, so storing again replaces the user's verifier.
        q.prepare("UPDATE OR INSERT INTO CREDENTIALS (UserId, Verifier) VALUES (?, ?)");
        q.addBindValue(userId);
        q.addBindValue(verifier.toString());
        execOrThrow(q);
    });
}

std::shared_ptr<rpc::MemoryCredentialStore> loadVerifiers(const DbSettings& settings) {
    auto store = std::make_shared<rpc::MemoryCredentialStore>();
    withCredentials(settings, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        execOrThrow(q, "SELECT UserId, Verifier FROM CREDENTIALS");
        while (q.next()) {
            const std::optional<rpc::ScramVerifier> verifier =
                rpc::ScramVerifier::fromString(q.value(1).toString());
            if (verifier)
                store->set(q.value(0).toString(), *verifier);
            else
                qWarning("user %d has no usable verifier", q.value(0).toInt());
        }
    });
    return store;
}
