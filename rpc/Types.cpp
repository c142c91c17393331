/*
 * Turns parameter types and whole signatures into readable text for messages, for example an Int32
 * param prints as "integer in".
 */
#include "rpc/Types.h"

#include <QStringList>

namespace rpc {

QString typeName(ParamType type) {
    switch (type) {
    case ParamType::Text:
        return QStringLiteral("text");
    case ParamType::Int32:
        return QStringLiteral("integer");
    case ParamType::Boolean:
        return QStringLiteral("boolean");
    case ParamType::Int64:
        return QStringLiteral("int64");
    case ParamType::Double:
        return QStringLiteral("double");
    case ParamType::Stream:
        return QStringLiteral("stream");
    }
    // Reached only for a number that matches no enumerator; for example, a ParamType cast from 9
    // prints "type 9".
    return QStringLiteral("type %1").arg(int(type));
}

QString describe(const Signature& signature) {
    QStringList parts;
    for (const Param& p : signature.params)
        parts << typeName(p.type) + (p.direction == Direction::Var ? QStringLiteral(" var")
                                                                   : QStringLiteral(" in"));
    // With no params the joined part is empty, so the text starts with " -> ", for example " ->
    // boolean".
    return parts.join(QStringLiteral(", ")) + QStringLiteral(" -> ") + typeName(signature.result);
}

} // namespace rpc
