#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>
#include <QVariant>

#include <optional>

// A scanned code: material code, lot and quantity, as the characters stand.
struct ScannedCode {
    QString MatNo;    // characters 1 to 4
    QString Lot;      // characters 5 to 10
    QString Quantity; // characters 11 to 14, as many as there are
};

// The code buffer keeps the last characters typed since it was emptied.
inline constexpr int CodeBufferSize = 14;

// Takes one typed character other than Enter into the buffer, in the ANSI code page; any
// character counts, control characters included.
void CollectCodeChar(QByteArray& EAN, QChar Key);

// Reads the buffer when Enter is pressed: only 12 or 14 characters make a code, and a 14-character
// code loses its leading zeros. Nothing for any other length or a code of zeros only.
std::optional<ScannedCode> ReadScannedCode(const QByteArray& EAN);

// The buffer as the storekeeper may read it: control characters show as "?".
QString ReadableCode(const QByteArray& EAN);

// The account condition of the stock query for a line's kind of account (MatOrStok).
QString AccountFilter(const QVariant& MatOrStok);
