#pragma once

#include <QString>

namespace rpc {

// Text from outside made safe for a log line: control characters (line breaks above all)
// are written as escapes, so that a text cannot end its line and forge the next one.
QString logText(const QString& text);
QString logText(const char* utf8);

} // namespace rpc
