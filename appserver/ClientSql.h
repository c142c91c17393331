#pragma once

#include "appserver/Attachment.h"
#include "appserver/DbSettings.h"
#include "appserver/ResultSets.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Runs one SQL text that a client sent, on an attachment of the restricted query user. The
// engine decides what it is: the text must prepare as a select, and it runs only as a derived
// table (which cannot hold a block or an executable statement) in the attachment's read-only
// transaction. The text check comes first as a cheap filter. The derived table is kept on
// the attachment for the next run of the same text. A refusal raises ServerMethodError; a
// statement the database cannot run, or that fails while rows are fetched, raises
// SqlStatementFailed. Running past the time limit, or fetching more rows or bytes than
// allowed, raises ServerMethodError.
class ClientSelect : public ResultRows {
public:
    ClientSelect(Attachment& attachment, const QString& sql, const ClientSqlLimits& limits);
    ~ClientSelect() override;

    QList<ResultColumn> columns() const override { return columns_; }
    bool next() override;
    QVariant value(int column) const override { return row_.at(column); }

    // True when the text starts (after blanks and comments) with SELECT or WITH.
    static bool looksLikeSelect(const QString& sql);

private:
    Attachment::Statement& derivedTable(const QString& sql);
    [[noreturn]] void fail(const QString& what, const DatabaseError& error);
    void watch();
    void finish();

    Attachment& attachment_;
    ClientSqlLimits limits_;
    std::unique_ptr<Attachment::Cursor> cursor_;
    QList<ResultColumn> columns_;
    QVariantList row_;
    qint64 rows_ = 0;

    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool finished_ = false;
    std::atomic<bool> timedOut_{false};
    std::thread watchdog_;
};
