#pragma once

#include "appserver/AppDatabase.h"
#include "appserver/ResultSets.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <ibase.h>
#include <map>
#include <memory>
#include <vector>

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

// The values read by a cursor went past the bytes it was allowed.
class ResultTooLarge : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

// One attachment to the database as one database user, used by one thread at a time.
// Reads run in one read-only, read-committed transaction kept open for the attachment's
// life, with statements prepared once: a read starts, commits and writes nothing.
// Writes use sql() with transactions of their own.
class Attachment {
public:
    class Statement;
    class Cursor;

    Attachment(const DbSettings& settings, const QString& user, const QString& password);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // The attachment for writes (runInTransaction) and statements run through QSqlQuery.
    QSqlDatabase sql() const { return db_; }

    // Runs a select with its parameters (int, qlonglong, double, text, date, bool, null);
    // throws ValueDoesNotFit when a value cannot be a value of its parameter.
    ReadResult read(const QString& select, const QVariantList& params = {});

    // The statement kept under key, prepared from text() when it is not kept yet. The least
    // recently used statements are dropped when many are kept.
    Statement& prepared(const QString& key, const std::function<QString()>& text);
    // A statement that is not kept, e.g. to see what a text is.
    std::unique_ptr<Statement> prepare(const QString& sql);

    // From any thread while the attachment is in use: the operation that runs now ends with
    // an error.
    void cancel();
    // After a failure: false when the attachment can no longer be used (the connection is
    // lost, the read transaction is gone). Drops the kept statements, which may be left open.
    bool recover();
    // An engine call failed or a cancel was asked since the last recover().
    bool troubled() const { return troubled_; }

private:
    friend class Statement;
    friend class Cursor;
    void check(const ISC_STATUS* status, const QString& context);

    struct Kept {
        std::unique_ptr<Statement> statement;
        quint64 lastUse = 0;
    };

    QString name_;
    QSqlDatabase db_;
    isc_db_handle handle_ = 0; // the engine's handle of db_'s attachment
    isc_tr_handle readTransaction_ = 0;
    std::map<QString, Kept> statements_;
    quint64 uses_ = 0;
    std::atomic<bool> troubled_{false};
};

// A statement prepared on an attachment, run in its read transaction.
class Attachment::Statement {
public:
    Statement(Attachment& attachment, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isSelect() const { return isSelect_; }
    // The result's columns, named as the engine names them.
    const QList<ResultColumn>& columns() const { return columns_; }

private:
    friend class Cursor;
    void bind(const QVariantList& params);

    Attachment& attachment_;
    QString sql_;
    isc_stmt_handle handle_ = 0;
    bool isSelect_ = false;
    struct SqldaDeleter {
        void operator()(XSQLDA* da) const;
    };
    std::unique_ptr<XSQLDA, SqldaDeleter> in_;
    std::unique_ptr<XSQLDA, SqldaDeleter> out_;
    std::vector<QByteArray> inData_;
    std::vector<short> inNull_;
    std::vector<XSQLVAR> described_; // the parameters as the engine described them
    std::vector<QByteArray> outData_;
    std::vector<short> outNull_;
    QList<ResultColumn> columns_;
};

// One run of a statement: its rows one at a time. One cursor per statement at a time.
class Attachment::Cursor {
public:
    Cursor(Statement& statement, const QVariantList& params = {});
    ~Cursor(); // closes the run
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // The values read from now on may take at most this many bytes (texts and blobs by
    // their length, other values 8 each); past it value() throws ResultTooLarge.
    void limitBytes(qint64 bytes) { bytesLeft_ = bytes; }
    // False after the last row.
    bool fetch();
    // A column of the row fetched last.
    QVariant value(int column);

private:
    void charge(qint64 bytes);
    QVariant readBlob(ISC_QUAD id, bool text);

    Statement& statement_;
    qint64 bytesLeft_;
};
