#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

#include <optional>

// The character that ends each value of a server's value list (look-ups, sums).
inline constexpr QChar NUL = u'\0';

// Splits SmStr into SmSL: every DLM becomes a line break followed by AddCh, and CR, LF or
// CR LF end a line; a NUL ends the text. Throws PickError for a delimiter that its own
// replacement would insert again (LF, or a character of AddCh), whatever SmStr holds.
void QuToSL(QStringList& SmSL, const QString& SmStr, QChar DLM, const QString& AddCh);

// Field indx (from 0) of s split at DLM; throws PickError "List index out of bounds (indx)".
QString Qstr(const QString& s, int indx, QChar DLM);
int QstrLength(const QString& s, QChar DLM);

// Turns every "@@" into CR LF, taking pairs from the left; a trailing "@@" leaves CR LF " ".
void mamdecode(QString& ss);

// The lines of a document record's text: "@@" separates them.
QStringList sudLines(QString Sud);
// Line i of a record; PickError "List index out of bounds (i)" when the record is shorter.
QString sudLine(const QStringList& lines, int i);

// The decimal separator of the user's locale, taken once on first use.
QChar decimalSeparator();
void setDecimalSeparator(QChar separator);

// s read with the number syntax and the locale's separator, without any tolerance; nothing
// when it does not read.
std::optional<long double> readNumberText(QStringView s);

// Reads a number typed by people or sent as text; see StrToValue for the "no number" marker.
// Throws PickError "'text' is not a valid floating point value" for an unreadable exponent.
long double StrToValueDef(QString pst, double defaultValue);
constexpr double NoValue = 999999999;
long double StrToValue(const QString& pst);

// Rounds r, halves to even, to the decimals that Mask shows. An empty mask leaves r as it is.
// Throws PickError when the mask asks for more than 20 decimals.
long double BestRound(long double r, const QString& Mask);

// The default number-to-text form: fifteen significant digits, the locale's decimal separator,
// no group separators (an exponent only beyond that precision).
QString FloatToStr(double value);

// A whole number sent as text; PickError "'text' is not a valid integer value" otherwise.
int StrToInt(const QString& text);

// A text as an SQL string literal: in single quotes, quotes inside doubled.
QString sqlString(const QString& text);
