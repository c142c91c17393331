/*
 * Converts between the typed Value storage and Qt types, text and numbers, per FieldType. Storage
 * is fixed per type: String and Memo hold QString, Integer and LargeInt hold qint64, Float a
 * double, Boolean a bool, Date a day count and DateTime a millisecond count, both counted from
 * DayZero. The from* functions coerce an incoming value into a field's storage and raise
 * DataSetError when it cannot be stored or is out of range. The to* functions read stored values
 * back, and check verifies a Value already built, such as one just loaded from a stream.
 */
#include "dataset/DataSetValue.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace DataSetValues {

namespace {

// Day 0 for both Date and DateTime, so 1 Jan 1900 is day 2.
const QDate DayZero(1899, 12, 30);
// These formats are used both for producing text and for parsing it, so text round-trips.
const QString DateFormat = QStringLiteral("dd.MM.yyyy");
const QString DateTimeFormat = QStringLiteral("dd.MM.yyyy hh:mm:ss");
// Starts with a blank because DateTime text is split after its first 10 characters.
const QString TimeFormat = QStringLiteral(" hh:mm:ss");

[[noreturn]] void fail(const FieldDef& def, const QString& what) {
    throw DataSetError(QStringLiteral("Field '%1': %2").arg(def.Name, what));
}

[[noreturn]] void badText(const FieldDef& def, const QString& text, const char* kind) {
    fail(def, QStringLiteral("'%1' is not a valid %2 value").arg(text, QLatin1String(kind)));
}

bool isText(FieldType t) {
    return t == FieldType::String || t == FieldType::Memo;
}

// Only String is bounded by Size, counted in UTF-16 units; Memo text is unbounded.
Value checkedText(const FieldDef& def, const QString& text) {
    if (def.DataType == FieldType::String && text.size() > def.Size)
        fail(def, QStringLiteral("a text of %1 characters exceeds the field size %2")
                      .arg(text.size())
                      .arg(def.Size));
    return text;
}

Value checkedDays(const FieldDef& def, qint64 days) {
    if (days < MinDay || days > MaxDay)
        fail(def, QStringLiteral("date out of range"));
    return days;
}

// The DateTime range covers the whole Date range: from the start of MinDay up to, but excluding,
// the start of MaxDay + 1.
Value checkedMs(const FieldDef& def, qint64 ms) {
    if (ms < MinDay * MsPerDay || ms >= (MaxDay + 1) * MsPerDay)
        fail(def, QStringLiteral("date and time out of range"));
    return ms;
}

Value fromDays(const FieldDef& def, double days) {
    if (!std::isfinite(days) || days < double(MinDay) || days >= double(MaxDay + 1))
        fail(def, QStringLiteral("date out of range"));
    if (def.DataType == FieldType::Date)
        return checkedDays(def, qint64(std::floor(days)));
    return checkedMs(def, std::llround(days * double(MsPerDay)));
}

qint64 roundToInt64(const FieldDef& def, double v) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!std::isfinite(v) || std::fabs(v) >= 9223372036854775808.0)
        fail(def, QStringLiteral("%1 is out of the integer range").arg(v));
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(v);
}

// Accepts True or False in any case, or a number where non-zero means true. "0.0" gives false,
// while "yes" sets ok to false.
bool parseBoolean(const QString& text, bool* ok) {
    *ok = true;
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    const double n = t.toDouble(ok);
    return *ok && n != 0;
}

QDateTime dateTimeFromMs(qint64 ms) {
    // Floor division, so negative times fall on the previous day: ms = -1 gives days -1 and rest
    // MsPerDay - 1.
    const qint64 days = ms >= 0 ? ms / MsPerDay : -((-ms + MsPerDay - 1) / MsPerDay);
    const qint64 rest = ms - days * MsPerDay;
    // UTC keeps the stored time free of any local time-zone shift.
    return QDateTime(DayZero.addDays(days), QTime::fromMSecsSinceStartOfDay(int(rest)), Qt::UTC);
}

} // namespace

// Integer fields store qint64 but accept only the 32-bit range. DateTime treats the integer as a
// day count, so 2 becomes 2 × MsPerDay.
Value fromLargeInt(const FieldDef& def, qint64 value) {
    switch (def.DataType) {
    case FieldType::Integer:
        if (value < std::numeric_limits<qint32>::min() ||
            value > std::numeric_limits<qint32>::max())
            fail(def, QStringLiteral("%1 is out of the 32-bit integer range").arg(value));
        return value;
    case FieldType::LargeInt:
        return value;
    case FieldType::Float:
        return double(value);
    case FieldType::Boolean:
        return value != 0;
    case FieldType::String:
    case FieldType::Memo:
        return checkedText(def, QString::number(value));
    case FieldType::Date:
        return checkedDays(def, value);
    case FieldType::DateTime:
        if (value < MinDay || value > MaxDay)
            fail(def, QStringLiteral("date out of range"));
        return value * MsPerDay;
    }
    // Reached only when the enum holds a value outside its cases.
    fail(def, QStringLiteral("unknown field type"));
}

Value fromFloat(const FieldDef& def, double value) {
    // NaN is refused for every type. Infinities go on: Integer and date types reject them in
    // roundToInt64 and fromDays, while Float stores them.
    if (std::isnan(value))
        fail(def, QStringLiteral("NaN is not a valid value"));
    switch (def.DataType) {
    case FieldType::Integer:
    case FieldType::LargeInt:
        // Rounded first, then range-checked: 2147483647.4 fits an Integer, but 2147483647.6 rounds
        // to 2147483648 and fails.
        return fromLargeInt(def, roundToInt64(def, value));
    case FieldType::Float:
        return value;
    case FieldType::Boolean:
        return value != 0;
    case FieldType::String:
    case FieldType::Memo:
        return checkedText(def, QString::number(value, 'g', QLocale::FloatingPointShortest));
    case FieldType::Date:
    case FieldType::DateTime:
        return fromDays(def, value);
    }
    fail(def, QStringLiteral("unknown field type"));
}

Value fromBoolean(const FieldDef& def, bool value) {
    switch (def.DataType) {
    case FieldType::Boolean:
        return value;
    case FieldType::Integer:
    case FieldType::LargeInt:
        return qint64(value ? 1 : 0);
    case FieldType::Float:
        return value ? 1.0 : 0.0;
    case FieldType::String:
    case FieldType::Memo:
        return checkedText(def, value ? QStringLiteral("True") : QStringLiteral("False"));
    case FieldType::Date:
    case FieldType::DateTime:
        break;
    }
    fail(def, QStringLiteral("a boolean cannot be stored in a %1 field")
                  .arg(FieldTypeName(def.DataType)));
}

Value fromDateTime(const FieldDef& def, const QDateTime& value) {
    // An invalid QDateTime becomes null rather than an error. Date and time of day are read in the
    // value's own time spec, with no conversion to UTC.
    if (!value.isValid())
        return {};
    const qint64 days = DayZero.daysTo(value.date());
    const qint64 ms = days * MsPerDay + value.time().msecsSinceStartOfDay();
    switch (def.DataType) {
    case FieldType::Date:
        return checkedDays(def, days);
    case FieldType::DateTime:
        return checkedMs(def, ms);
    case FieldType::Float:
        // A Float field gets fractional days, so noon of day 2 becomes 2.5.
        return double(ms) / double(MsPerDay);
    case FieldType::String:
    case FieldType::Memo:
        return checkedText(def, value.toString(DateTimeFormat));
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Boolean:
        break;
    }
    fail(def, QStringLiteral("a date and time cannot be stored in a %1 field")
                  .arg(FieldTypeName(def.DataType)));
}

Value fromDate(const FieldDef& def, const QDate& value) {
    if (!value.isValid())
        return {};
    if (isText(def.DataType))
        return checkedText(def, value.toString(DateFormat));
    // Midnight UTC, so a Date field stores exactly the day and a DateTime field its start.
    return fromDateTime(def, QDateTime(value, QTime(0, 0), Qt::UTC));
}

Value fromText(const FieldDef& def, const QString& text) {
    // Text fields take the text unchanged, checked only for size. For other types an empty text
    // means null, while blank-only text is parsed and fails.
    if (isText(def.DataType))
        return checkedText(def, text);
    if (text.isEmpty())
        return {};
    bool ok = false;
    switch (def.DataType) {
    case FieldType::Integer:
    case FieldType::LargeInt: {
        // Parsed into qint64 first, so Integer text then gets the 32-bit check in fromLargeInt.
        const qint64 v = text.trimmed().toLongLong(&ok);
        if (!ok)
            badText(def, text, "integer");
        return fromLargeInt(def, v);
    }
    case FieldType::Float: {
        const double v = text.trimmed().toDouble(&ok);
        if (!ok || std::isnan(v))
            badText(def, text, "floating point");
        return v;
    }
    case FieldType::Boolean: {
        const bool v = parseBoolean(text, &ok);
        if (!ok)
            badText(def, text, "boolean");
        return v;
    }
    case FieldType::Date: {
        // After trimming, the text must match dd.MM.yyyy exactly.
        const QDate d = QDate::fromString(text.trimmed(), DateFormat);
        if (!d.isValid())
            badText(def, text, "date");
        return fromDate(def, d);
    }
    case FieldType::DateTime: {
        // Date and time are read apart: a local QDateTime would move times in a DST gap.
        const QString t = text.trimmed();
        // "31.12.2020 13:05:00" splits into "31.12.2020" and " 13:05:00"; exactly 10 characters
        // means midnight.
        const QDate d = QDate::fromString(t.left(10), DateFormat);
        const QTime tm = t.size() == 10 ? QTime(0, 0) : QTime::fromString(t.mid(10), TimeFormat);
        if (!d.isValid() || !tm.isValid())
            badText(def, text, "date and time");
        return fromDateTime(def, QDateTime(d, tm, Qt::UTC));
    }
    case FieldType::String:
    case FieldType::Memo:
        break;
    }
    fail(def, QStringLiteral("unknown field type"));
}

// Dispatches on the QVariant's stored type. An invalid or null variant gives null for any field.
Value fromVariant(const FieldDef& def, const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
        return fromText(def, value.toString());
    case QMetaType::Bool:
        return fromBoolean(def, value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return fromLargeInt(def, value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const qulonglong u = value.toULongLong();
        // Checked before the signed cast, which would otherwise turn values above the qint64
        // maximum negative.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            fail(def, QStringLiteral("%1 is out of the integer range").arg(u));
        return fromLargeInt(def, qint64(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return fromFloat(def, value.toDouble());
    case QMetaType::QDate:
        return fromDate(def, value.toDate());
    case QMetaType::QDateTime:
        return fromDateTime(def, value.toDateTime());
    default:
        fail(def, QStringLiteral("values of type %1 are not supported")
                      .arg(QLatin1String(value.typeName())));
    }
}

// Integer comes back as int, relying on the 32-bit range that fromLargeInt and check enforce on
// storing.
QVariant toVariant(FieldType type, const Value& v) {
    if (isNull(v))
        return {};
    switch (type) {
    case FieldType::String:
    case FieldType::Memo:
        return std::get<QString>(v);
    case FieldType::Integer:
        return int(std::get<qint64>(v));
    case FieldType::LargeInt:
        return std::get<qint64>(v);
    case FieldType::Float:
        return std::get<double>(v);
    case FieldType::Boolean:
        return std::get<bool>(v);
    case FieldType::Date:
        return DayZero.addDays(std::get<qint64>(v));
    case FieldType::DateTime:
        return dateTimeFromMs(std::get<qint64>(v));
    }
    return {};
}

// Produces the same formats fromText reads, so Boolean, Date and DateTime text round-trips;
// DateTime text drops milliseconds. Float uses the shortest form that reads back to the same
// double.
QString toText(FieldType type, const Value& v) {
    if (isNull(v))
        return {};
    switch (type) {
    case FieldType::String:
    case FieldType::Memo:
        return std::get<QString>(v);
    case FieldType::Integer:
    case FieldType::LargeInt:
        return QString::number(std::get<qint64>(v));
    case FieldType::Float:
        return QString::number(std::get<double>(v), 'g', QLocale::FloatingPointShortest);
    case FieldType::Boolean:
        return std::get<bool>(v) ? QStringLiteral("True") : QStringLiteral("False");
    case FieldType::Date:
        return DayZero.addDays(std::get<qint64>(v)).toString(DateFormat);
    case FieldType::DateTime:
        return dateTimeFromMs(std::get<qint64>(v)).toString(DateTimeFormat);
    }
    return {};
}

// Null reads as 0. DateTime becomes whole days, floored, so -1 ms gives day -1. Text must parse as
// an integer or DataSetError is raised.
qint64 toLargeInt(const FieldDef& def, const Value& v) {
    if (isNull(v))
        return 0;
    switch (def.DataType) {
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Date:
        return std::get<qint64>(v);
    case FieldType::DateTime:
        return qint64(std::floor(double(std::get<qint64>(v)) / double(MsPerDay)));
    case FieldType::Float:
        return roundToInt64(def, std::get<double>(v));
    case FieldType::Boolean:
        return std::get<bool>(v) ? 1 : 0;
    case FieldType::String:
    case FieldType::Memo: {
        bool ok = false;
        const qint64 n = std::get<QString>(v).trimmed().toLongLong(&ok);
        if (!ok)
            badText(def, std::get<QString>(v), "integer");
        return n;
    }
    }
    return 0;
}

// Null reads as 0. DateTime gives fractional days, the inverse of what fromDays takes.
double toFloat(const FieldDef& def, const Value& v) {
    if (isNull(v))
        return 0;
    switch (def.DataType) {
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Date:
        return double(std::get<qint64>(v));
    case FieldType::DateTime:
        return double(std::get<qint64>(v)) / double(MsPerDay);
    case FieldType::Float:
        return std::get<double>(v);
    case FieldType::Boolean:
        return std::get<bool>(v) ? 1 : 0;
    case FieldType::String:
    case FieldType::Memo: {
        bool ok = false;
        const double n = std::get<QString>(v).trimmed().toDouble(&ok);
        if (!ok || std::isnan(n))
            badText(def, std::get<QString>(v), "floating point");
        return n;
    }
    }
    return 0;
}

// Null reads as false; Date and DateTime cannot be read as booleans.
bool toBoolean(const FieldDef& def, const Value& v) {
    if (isNull(v))
        return false;
    switch (def.DataType) {
    case FieldType::Boolean:
        return std::get<bool>(v);
    case FieldType::Integer:
    case FieldType::LargeInt:
        return std::get<qint64>(v) != 0;
    case FieldType::Float:
        return std::get<double>(v) != 0;
    case FieldType::String:
    case FieldType::Memo: {
        bool ok = false;
        const bool b = parseBoolean(std::get<QString>(v), &ok);
        if (!ok)
            badText(def, std::get<QString>(v), "boolean");
        return b;
    }
    case FieldType::Date:
    case FieldType::DateTime:
        break;
    }
    fail(def,
         QStringLiteral("a %1 field cannot be read as a boolean").arg(FieldTypeName(def.DataType)));
}

// Numbers are read as fractional day counts through fromDays with a temporary DateTime definition,
// so 2.5 gives 1 Jan 1900 12:00 UTC. Text is parsed with the DateTime text format, which also
// accepts a bare date.
QDateTime toDateTime(const FieldDef& def, const Value& v) {
    if (isNull(v))
        return {};
    switch (def.DataType) {
    case FieldType::Date:
        return QDateTime(DayZero.addDays(std::get<qint64>(v)), QTime(0, 0), Qt::UTC);
    case FieldType::DateTime:
        return dateTimeFromMs(std::get<qint64>(v));
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float: {
        const FieldDef asDateTime{def.Name, FieldType::DateTime, 0, false};
        return dateTimeFromMs(std::get<qint64>(fromDays(asDateTime, toFloat(def, v))));
    }
    case FieldType::String:
    case FieldType::Memo: {
        const FieldDef asDateTime{def.Name, FieldType::DateTime, 0, false};
        return toDateTime(asDateTime, fromText(asDateTime, std::get<QString>(v)));
    }
    case FieldType::Boolean:
        break;
    }
    fail(def, QStringLiteral("a boolean field cannot be read as a date"));
}

// Text compares null as the empty text, so null and "" are equal. Other types sort null before
// every value. The result is always -1, 0 or 1.
int compare(FieldType type, const Value& a, const Value& b, bool caseInsensitive) {
    if (isText(type)) {
        static const QString empty;
        const QString& x = isNull(a) ? empty : std::get<QString>(a);
        const QString& y = isNull(b) ? empty : std::get<QString>(b);
        const int c = x.compare(y, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const bool an = isNull(a), bn = isNull(b);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    switch (type) {
    case FieldType::Boolean:
        // false sorts before true.
        return int(std::get<bool>(a)) - int(std::get<bool>(b));
    case FieldType::Float: {
        const double x = std::get<double>(a), y = std::get<double>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
        const qint64 x = std::get<qint64>(a), y = std::get<qint64>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    }
}

// Verifies that a Value holds the alternative its field type stores and lies in range, without
// converting. checkedText, fromLargeInt, checkedDays and checkedMs are called only for their range
// checks, and their results are discarded.
void check(const FieldDef& def, const Value& v) {
    if (isNull(v)) {
        if (def.Required)
            fail(def, QStringLiteral("a value is required"));
        return;
    }
    switch (def.DataType) {
    case FieldType::String:
    case FieldType::Memo:
        if (!std::holds_alternative<QString>(v))
            fail(def, QStringLiteral("a text was expected"));
        checkedText(def, std::get<QString>(v));
        return;
    case FieldType::Integer:
    case FieldType::LargeInt:
        if (!std::holds_alternative<qint64>(v))
            fail(def, QStringLiteral("an integer was expected"));
        fromLargeInt(def, std::get<qint64>(v));
        return;
    case FieldType::Float:
        if (!std::holds_alternative<double>(v) || std::isnan(std::get<double>(v)))
            fail(def, QStringLiteral("a floating point number was expected"));
        return;
    case FieldType::Boolean:
        if (!std::holds_alternative<bool>(v))
            fail(def, QStringLiteral("a boolean was expected"));
        return;
    case FieldType::Date:
        if (!std::holds_alternative<qint64>(v))
            fail(def, QStringLiteral("a date was expected"));
        checkedDays(def, std::get<qint64>(v));
        return;
    case FieldType::DateTime:
        if (!std::holds_alternative<qint64>(v))
            fail(def, QStringLiteral("a date and time was expected"));
        checkedMs(def, std::get<qint64>(v));
        return;
    }
}

} // namespace DataSetValues
