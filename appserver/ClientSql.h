#pragma once

#include <QSqlQuery>
#include <QString>

// Runs one SQL text that a client sent. Only a single SELECT (or WITH ... SELECT)
// is run, on the restricted query connection, inside a transaction that is always
// rolled back; anything else raises ServerMethodError, and a select the database cannot
// run raises SqlStatementFailed.
class ClientSelect {
public:
    ClientSelect(QSqlDatabase db, const QString& sql);
    ~ClientSelect(); // rolls back
    QSqlQuery& query() { return query_; }

    // True when the text starts (after blanks and comments) with SELECT or WITH.
    static bool looksLikeSelect(const QString& sql);

private:
    QSqlDatabase db_;
    QSqlQuery query_;
};
