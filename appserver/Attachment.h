#pragma once

#include "appserver/AppDatabase.h"
#include "appserver/ResultSets.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>

struct ReadResult {
    QList<ResultColumn> columns;
    QList<QVariantList> rows;
};

// A parameter value that the statement's parameter cannot hold (a text longer than its
// column, a number out of its range): a row with that key cannot exist.
class ValueDoesNotFit : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// One attachment to the database as one database user, used by one thread at a time.
// Reads run in one read-only, read-committed transaction kept open for the attachment's
// life, with statements prepared once: a read starts, commits and writes nothing.
// Writes use sql() with transactions of their own.
class Attachment {
public:
    Attachment(const DbSettings& settings, const QString& user, const QString& password);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // The attachment for writes (runInTransaction) and statements run through QSqlQuery.
    QSqlDatabase sql() const { return db_; }

    // Runs a select with its parameters (int, qlonglong, double, text, date, bool, null);
    // throws ValueDoesNotFit when a value cannot be a value of its parameter.
    ReadResult read(const QString& select, const QVariantList& params = {});

private:
    class Statement;
    Statement& prepared(const QString& select);

    QString name_;
    QSqlDatabase db_;
    unsigned int handle_ = 0; // the engine's handle of db_'s attachment
    unsigned int readTransaction_ = 0;
    std::map<QString, std::unique_ptr<Statement>> statements_;
};
