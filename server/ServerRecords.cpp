/*
 * Reads server answers by name. ValueList finds a requested field's position in the
 * comma-separated request and takes the NUL-ended value at that position, and DocumentLines splits
 * a record once and indexes its lines.
 */
#include "server/ServerRecords.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"

ValueList::ValueList(const QString& fields, const QString& values)
    : Fields(fields.split(QLatin1Char(',')))
    , Values(values) {}

int ValueList::indexOf(const char* field) const {
    for (int i = 0; i < Fields.size(); ++i)
        if (QStringView(Fields[i]).trimmed().compare(QLatin1String(field), Qt::CaseInsensitive) ==
            0)
            return i;
    throw PickError(QStringLiteral("The field %1 was not asked for").arg(QLatin1String(field)));
}

QString ValueList::operator[](const char* field) const {
    return Qstr(Values, indexOf(field), NUL);
}

QString ValueList::valueOrEmpty(const char* field) const {
    const int i = indexOf(field);
    // Counting the values first turns a short answer into an empty string instead of an error.
    return i < QstrLength(Values, NUL) ? Qstr(Values, i, NUL) : QString();
}

DocumentLines::DocumentLines(const QString& Sud)
    : Lines(sudLines(Sud)) {}

QString DocumentLines::operator[](int line) const {
    return sudLine(Lines, line);
}
