/*
 * Checks a client's SQL text, prepares it as a select wrapped in a derived table with named
 * columns, and streams its rows under time, row and byte limits. The constructor starts the
 * watchdog before preparing, so preparation counts against the time limit too. watch() cancels the
 * attachment's work when the limit passes and sets timedOut_, which fail() reads to report the
 * resulting engine error as a timeout. finish() stops the watchdog and closes the cursor, and it
 * must run on every exit.
 */
#include "appserver/ClientSql.h"

#include "appserver/ServerErrors.h"

#include <QRegularExpression>
#include <chrono>

namespace {

// The engine takes a statement's length as a 16-bit number; the derived table adds to it.
constexpr qsizetype MaxClientTextBytes = 65535 - 100;

QString quotedName(QString name) {
    name.replace('"', "\"\"");
    return '"' + name + '"';
}

// Names for the derived table's columns: as the engine named them, unique, never empty.
QStringList derivedColumnNames(const QList<ResultColumn>& columns) {
    QStringList names;
    for (const ResultColumn& column : columns) {
        const QString& alias = column.name;
        // Example: columns named ID, id and an empty name become ID, id_1 and F. The comparison
        // ignores case, and the base is cut to 28 characters before a suffix is added.
        const QString base = alias.isEmpty() ? QString("F") : alias.left(28);
        QString name = alias.isEmpty() ? base : alias;
        for (int n = 1; names.contains(name, Qt::CaseInsensitive); ++n)
            name = QString("%1_%2").arg(base).arg(n);
        names << name;
    }
    return names;
}

} // namespace

bool ClientSelect::looksLikeSelect(const QString& sql) {
    // Blanks, "-- line" and "/* block */" comments may precede the first word; the engine
    // ends a line comment at a carriage return as well as at a line feed.
    static const QRegularExpression lead(R"(^(?:\s+|--[^\r\n]*(?:[\r\n]|$)|/\*.*?\*/)*(\w+))",
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = lead.match(sql);
    if (!m.hasMatch())
        return false;
    const QString word = m.captured(1);
    return word.compare("SELECT", Qt::CaseInsensitive) == 0 ||
           word.compare("WITH", Qt::CaseInsensitive) == 0;
}

ClientSelect::ClientSelect(Attachment& attachment, const QString& sql,
                           const ClientSqlLimits& limits)
    : attachment_(attachment)
    , limits_(limits) {
    if (sql.contains(QChar(0)))
        throw ServerMethodError("The SQL text holds a NUL character");
    if (!looksLikeSelect(sql))
        throw ServerMethodError("Only a single SELECT statement may be run");
    // Measured in UTF-8 bytes, so a Cyrillic letter counts as 2.
    if (sql.toUtf8().size() > MaxClientTextBytes)
        throw ServerMethodError(
            QString("The SQL text is longer than %1 bytes").arg(MaxClientTextBytes));
    watchdog_ = std::thread([this] { watch(); });
    try {
        Attachment::Statement& statement = derivedTable(sql);
        columns_ = statement.columns();
        cursor_ = std::make_unique<Attachment::Cursor>(statement);
        cursor_->limitBytes(limits_.maxBytes);
        row_.resize(columns_.size());
    } catch (const ServerMethodError&) {
        // A throwing constructor runs no destructor, and destroying a joinable std::thread
        // terminates the program, so the watchdog is joined here.
        finish();
        throw;
    } catch (const DatabaseError& e) {
        finish();
        fail("SQL error", e);
    }
}

ClientSelect::~ClientSelect() {
    finish();
}

Attachment::Statement& ClientSelect::derivedTable(const QString& sql) {
    // The client text is the key. The lambda, with its probe, runs only when no statement is kept
    // for that text yet.
    return attachment_.prepared(sql, [&] {
        // The engine must see the text as one select before it is run as a derived table.
        const std::unique_ptr<Attachment::Statement> probe = attachment_.prepare(sql);
        if (!probe->isSelect())
            throw ServerMethodError("Only a single SELECT statement may be run");
        QStringList names = derivedColumnNames(probe->columns());
        for (QString& name : names)
            name = quotedName(name);
        // The newlines around the text keep a trailing line comment from swallowing the closing
        // parenthesis.
        return "SELECT * FROM (\n" + sql + "\n) CLIENT_SELECT (" + names.join(", ") + ")";
    });
}

bool ClientSelect::next() {
    try {
        if (!cursor_->fetch())
            return false;
        for (int i = 0; i < columns_.size(); ++i)
            row_[i] = cursor_->value(i);
    } catch (const ResultTooLarge&) {
        throw ServerMethodError(QString("The result is larger than %1 MB; narrow the query")
                                    .arg(limits_.maxBytes / (1024 * 1024)));
    } catch (const DatabaseError& e) {
        fail("SQL error while fetching", e);
    }
    // Rows are counted after a row is read: with maxRows 3, the fourth fetched row throws.
    if (++rows_ > limits_.maxRows)
        throw ServerMethodError(
            QString("The result has more than %1 rows; narrow the query").arg(limits_.maxRows));
    return true;
}

void ClientSelect::fail(const QString& what, const DatabaseError& error) {
    if (timedOut_)
        throw ServerMethodError(QString("The statement ran longer than %1 s and was cancelled")
                                    .arg(limits_.timeLimitMs / 1000.0));
    throw SqlStatementFailed(what + ": " + QString::fromUtf8(error.what()));
}

void ClientSelect::watch() {
    std::unique_lock lock(watchMutex_);
    if (watchWake_.wait_for(lock, std::chrono::milliseconds(limits_.timeLimitMs),
                            [this] { return finished_; }))
        return;
    // Set before cancelling, so the error the cancel causes in the working thread is reported as a
    // timeout.
    timedOut_ = true;
    attachment_.cancel();
}

void ClientSelect::finish() {
    {
        std::lock_guard lock(watchMutex_);
        // Set under the mutex, so the watchdog's predicate cannot miss it between its check and
        // its wait.
        finished_ = true;
    }
    watchWake_.notify_all();
    // The watchdog is joined before the cursor closes. A second call finds the thread no longer
    // joinable and only resets the cursor again.
    if (watchdog_.joinable())
        watchdog_.join();
    cursor_.reset();
}
