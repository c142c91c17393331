#pragma once

#include "dataset/ClientDataSet.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

struct ReadResult;

// A value as text in the fixed exchange form: dates "dd.MM.yyyy", date-times
// "dd.MM.yyyy hh:mm:ss", numbers plain decimal with "." and no exponent, null empty.
QString valueText(const QVariant& value);

struct ResultColumn {
    QString name;
    FieldType type;
    int size; // characters, for String columns
};

// Rows of a result, read once from first to last.
class ResultRows {
public:
    virtual ~ResultRows() = default;
    virtual QList<ResultColumn> columns() const = 0;
    virtual bool next() = 0; // false after the last row
    virtual QVariant value(int column) const = 0;
};

// Reads the rest of the rows into a dataset packet; memTable selects the in-memory
// table's storage format. count receives the number of rows.
QByteArray packRows(ResultRows& rows, bool memTable, qint64* count = nullptr);
// The same for a read result.
QByteArray packResult(const ReadResult& result, bool memTable);
