#include "appserver/ClientSql.h"

#include "appserver/ServerErrors.h"

#include <QRegularExpression>
#include <QSqlError>

bool ClientSelect::looksLikeSelect(const QString& sql) {
    // Blanks, "-- line" and "/* block */" comments may precede the first word.
    static const QRegularExpression lead(R"(^(?:\s+|--[^\n]*(?:\n|$)|/\*.*?\*/)*(\w+))",
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = lead.match(sql);
    if (!m.hasMatch())
        return false;
    const QString word = m.captured(1);
    return word.compare("SELECT", Qt::CaseInsensitive) == 0 ||
           word.compare("WITH", Qt::CaseInsensitive) == 0;
}

ClientSelect::ClientSelect(QSqlDatabase db, const QString& sql)
    : db_(std::move(db))
    , query_(db_) {
    if (!looksLikeSelect(sql))
        throw ServerMethodError("Only a single SELECT statement may be run");
    if (!db_.transaction())
        throw ServerMethodError("Cannot start a transaction: " + db_.lastError().text());
    query_.setForwardOnly(true);
    // The statement type the engine reports decides, not the text: this also refuses
    // EXECUTE BLOCK and anything that merely starts with a select-like word.
    if (!query_.prepare(sql)) {
        const QString error = query_.lastError().text();
        db_.rollback();
        throw SqlStatementFailed("SQL error: " + error);
    }
    if (!query_.isSelect()) {
        db_.rollback();
        throw ServerMethodError("Only a single SELECT statement may be run");
    }
    if (!query_.exec()) {
        const QString error = query_.lastError().text();
        db_.rollback();
        throw SqlStatementFailed("SQL error: " + error);
    }
}

ClientSelect::~ClientSelect() {
    query_.finish();
    if (db_.isOpen())
        db_.rollback();
}
