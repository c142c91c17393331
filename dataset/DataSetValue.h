#pragma once

// Internal to the dataset library: how values are held and converted.

#include "dataset/ClientDataSet.h"

#include <variant>

// Integer and LargeInt hold qint64; Date holds days since 30.12.1899; DateTime holds
// milliseconds since 30.12.1899 00:00 (wall-clock time, no time zone).
using Value = std::variant<std::monostate, bool, qint64, double, QString>;

namespace DataSetValues {

constexpr qint64 MsPerDay = 86400000;
constexpr int MaxStringSize = 32767;
// 01.01.0001 and 31.12.9999 in days since 30.12.1899.
constexpr qint64 MinDay = -693593;
constexpr qint64 MaxDay = 2958465;

inline bool isNull(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}

// All raise DataSetError naming the field on a value the field cannot hold.
Value fromVariant(const FieldDef& def, const QVariant& value);
Value fromText(const FieldDef& def, const QString& text);
Value fromLargeInt(const FieldDef& def, qint64 value);
Value fromFloat(const FieldDef& def, double value);
Value fromBoolean(const FieldDef& def, bool value);
Value fromDateTime(const FieldDef& def, const QDateTime& value);
Value fromDate(const FieldDef& def, const QDate& value);

QVariant toVariant(FieldType type, const Value& v);
QString toText(FieldType type, const Value& v);
qint64 toLargeInt(const FieldDef& def, const Value& v);
double toFloat(const FieldDef& def, const Value& v);
bool toBoolean(const FieldDef& def, const Value& v);
QDateTime toDateTime(const FieldDef& def, const Value& v);

// Order of two values of one field: null first; for text fields null and "" are equal.
int compare(FieldType type, const Value& a, const Value& b, bool caseInsensitive);

// Checks a value loaded from outside against its field.
void check(const FieldDef& def, const Value& v);

} // namespace DataSetValues
