#pragma once

#include "appserver/DbSettings.h"
#include "appserver/ResultSets.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <ibase.h>
#include <memory>
#include <mutex>
#include <thread>

// The restricted query user's own attachment, on which the clients' SQL texts run.
// Every live attachment can be cancelled at once when the server stops.
class QueryAttachment {
public:
    explicit QueryAttachment(const DbSettings& settings); // throws DatabaseError
    ~QueryAttachment();
    QueryAttachment(const QueryAttachment&) = delete;
    QueryAttachment& operator=(const QueryAttachment&) = delete;

    isc_db_handle* handle() { return &handle_; }
    // From any thread: the operation that runs now on this attachment ends with an error.
    void cancel();
    // Cancels what runs on every attachment; later statements are refused.
    static void cancelAll();

private:
    std::mutex mutex_; // guards handle_ against a cancel during detach
    isc_db_handle handle_ = 0;
};

// Runs one SQL text that a client sent. The engine decides what it is: the text must
// prepare as a select, and it runs only as a derived table (which cannot hold a block or
// an executable statement) in a read-only transaction on the query user's attachment.
// The text check comes first as a cheap filter. A refusal raises ServerMethodError; a
// statement the database cannot run, or that fails while rows are fetched, raises
// SqlStatementFailed. Running past the time limit, or fetching more rows or bytes than
// allowed, raises ServerMethodError.
class ClientSelect : public ResultRows {
public:
    ClientSelect(QueryAttachment& attachment, const QString& sql, const ClientSqlLimits& limits);
    ~ClientSelect() override; // rolls back

    QList<ResultColumn> columns() const override { return columns_; }
    bool next() override;
    QVariant value(int column) const override { return row_.at(column); }

    // True when the text starts (after blanks and comments) with SELECT or WITH.
    static bool looksLikeSelect(const QString& sql);

private:
    struct Statement;

    std::unique_ptr<Statement> prepare(const QString& sql);
    QVariant readColumn(int column);
    QVariant readBlob(ISC_QUAD id, bool text);
    void countBytes(qint64 bytes);
    [[noreturn]] void fail(const QString& what, const ISC_STATUS* status);
    void watch();
    void close();

    QueryAttachment& attachment_;
    ClientSqlLimits limits_;
    isc_tr_handle transaction_ = 0;
    std::unique_ptr<Statement> statement_;
    QList<ResultColumn> columns_;
    QVariantList row_;
    qint64 rows_ = 0;
    qint64 bytes_ = 0;

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool finished_ = false;
    std::atomic<bool> timedOut_{false};
    std::thread watchdog_;
};
