#pragma once

#include <QList>
#include <QString>

namespace rpc {

// Values on the wire; the numbers are part of the protocol (docs/remote-calls.md).
enum class ParamType : quint8 {
    Text = 0,
    Int32 = 1,
    Boolean = 2,
    Int64 = 3,
    Double = 4,
    Stream = 5
};

// In values are only sent; Var values are sent and come back (possibly changed).
enum class Direction : quint8 { In = 0, Var = 1 };

struct Param {
    ParamType type;
    Direction direction;
    QString name; // for messages only; never compared

    friend bool operator==(const Param& a, const Param& b) {
        return a.type == b.type && a.direction == b.direction;
    }
};

// Parameters in ordinal order; the result has the ordinal params.size().
struct Signature {
    QList<Param> params;
    ParamType result = ParamType::Boolean;

    int resultOrdinal() const { return int(params.size()); }
    friend bool operator==(const Signature& a, const Signature& b) {
        return a.result == b.result && a.params == b.params;
    }
};

QString typeName(ParamType type);
// "text in, stream var, ... -> boolean"
QString describe(const Signature& signature);

} // namespace rpc
