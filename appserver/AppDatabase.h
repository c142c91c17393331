#pragma once

#include "appserver/DbSettings.h"

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

class AttachmentPool;

// A failure of the database itself (cannot open, statement failed).
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Another transaction changed the same rows first; trying again may succeed.
class UpdateConflict : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// A row with this unique key exists already.
class DuplicateKey : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// Runs work in a transaction of its own: committed when work returns true,
// rolled back when it returns false or throws.
void runInTransaction(QSqlDatabase& db, const std::function<bool()>& work);

// Runs a write (one whole transaction) again while it meets update conflicts, for up to 30 s.
void retryOnConflict(const std::function<void()>& write);

// Opens a connection under the given name; DatabaseError when the database cannot be opened.
QSqlDatabase openDatabase(const QString& name, const DbSettings& settings, const QString& user,
                          const QString& password);

// The Firebird database behind the server. The server's calls use attachments of the owner
// from a pool, the clients' SQL texts those of the query user from a pool of their own. Tools and
// tests use thread connections: a QSqlDatabase may only be used by the thread that opened it, so
// every thread gets its own.
class AppDatabase {
public:
    explicit AppDatabase(DbSettings settings);
    ~AppDatabase();
    const DbSettings& settings() const { return settings_; }

    // The owner's attachments for the server's calls, opened on first use.
    AttachmentPool& ownerAttachments() const;
    // The query user's attachments for the clients' SQL texts, opened on first use.
    AttachmentPool& queryAttachments() const;

    // Creates an empty database file (or server database) with the schema.
    static void create(const DbSettings& settings);

    // The owner connection of the calling thread, opened on first use.
    QSqlDatabase owner() const;
    // Closes the calling thread's connections; call on the thread before it ends.
    void closeThreadConnections() const;

private:
    QSqlDatabase connection(const QString& role, const QString& user,
                            const QString& password) const;
    QString connectionName(const QString& role) const;

    DbSettings settings_;
    mutable std::once_flag ownerPoolOpened_;
    mutable std::unique_ptr<AttachmentPool> ownerPool_;
    mutable std::once_flag queryPoolOpened_;
    mutable std::unique_ptr<AttachmentPool> queryPool_;
};

// Runs a prepared or plain statement, throwing DatabaseError with the driver's text.
void execOrThrow(class QSqlQuery& query);
void execOrThrow(class QSqlQuery& query, const QString& sql);
