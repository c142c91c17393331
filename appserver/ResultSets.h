#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

class QSqlQuery;
struct ReadResult;

// A value as text in the fixed exchange form: dates "dd.MM.yyyy", date-times
// "dd.MM.yyyy hh:mm:ss", numbers plain decimal with "." and no exponent, null empty.
QString valueText(const QVariant& value);

// A read result as a dataset packet; memTable selects the in-memory table's storage format.
QByteArray packResult(const ReadResult& result, bool memTable);

// Reads the rest of an executed query into a dataset packet; memTable selects the
// in-memory table's storage format. rows receives the number of rows.
QByteArray packQuery(QSqlQuery& query, bool memTable, qint64* rows = nullptr);
