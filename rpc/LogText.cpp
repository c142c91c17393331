#include "rpc/LogText.h"

namespace rpc {

QString logText(const QString& text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        // Backslash is doubled first, so an input that already holds "\n" as two characters logs
        // as "\\n" and cannot pass for an escaped line break.
        if (c == u'\\')
            safe += QStringLiteral("\\\\");
        else if (c == u'\n')
            safe += QStringLiteral("\\n");
        else if (c == u'\r')
            safe += QStringLiteral("\\r");
        else if (c == u'\t')
            safe += QStringLiteral("\\t");
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            safe += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}

QString logText(const char* utf8) {
    return logText(QString::fromUtf8(utf8));
}

} // namespace rpc
