#pragma once

#include <QString>
#include <QStringList>

// Records as the server sends them, read by name instead of by position.

// The answer of a look-up (NoToName, GetSQLResultFields): one value for each field asked for,
// in the order asked, each ended by NUL.
class ValueList {
public:
    // fields: the comma-separated names that were asked for, e.g. "Text_AltText,FirstMr".
    ValueList(const QString& fields, const QString& values);

    // PickError "List index out of bounds (i)" when the answer has fewer values.
    QString operator[](const char* field) const;
    // Empty when the answer has fewer values.
    QString valueOrEmpty(const char* field) const;

private:
    // PickError for a field that was not asked for.
    int indexOf(const char* field) const;

    QStringList Fields;
    QString Values;
};

// The lines of a document record (its "Sud" text, lines separated by "@@"), addressed by the
// line numbers below.
class DocumentLines {
public:
    explicit DocumentLines(const QString& Sud);

    // PickError "List index out of bounds (i)" when the record is shorter.
    QString operator[](int line) const;
    int size() const { return int(Lines.size()); }

private:
    QStringList Lines;
};

// The header record of a request (BelR 20).
namespace RequestHeader {
enum : int { Date = 0, CustNum = 16, CustName = 17, CustMol = 23 };
}

// A line record of a request (BelR 22).
namespace RequestLine {
enum : int {
    ToSkl = 0,
    MatNo = 1,
    Amount = 5,
    Smetka = 10,
    An2 = 12,
    An3 = 13,
    An4 = 14,
    An5 = 15
};
}
