/*
 * Turns typed characters into a byte buffer in the windows-1251 code page, reads a finished buffer
 * as material, lot and quantity text, shows the buffer for the storekeeper and picks the stock
 * query's account condition. CollectCodeChar adds bytes one at a time, and both readers decode
 * through the same code page, so each stored byte gives back the character it came from.
 */
#include "picking/ScanCode.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {
const char* const AnsiCodePage = "windows-1251";
}

void CollectCodeChar(QByteArray& EAN, QChar Key) {
    QStringEncoder toAnsi(AnsiCodePage);
    QByteArray byte = toAnsi.encode(QString(Key));
    // A character the code page cannot hold is kept as its replacement character.
    if (byte.size() != 1)
        byte = QByteArray(1, '?');
    // The buffer keeps only the last CodeBufferSize bytes: at 14 bytes it drops 14 - 14 + 1 = 1
    // leading byte, so after the append it still holds 14.
    if (EAN.size() >= CodeBufferSize)
        EAN.remove(0, EAN.size() - CodeBufferSize + 1);
    EAN.append(byte);
}

std::optional<ScannedCode> ReadScannedCode(const QByteArray& EAN) {
    if (EAN.size() != 12 && EAN.size() != 14)
        return std::nullopt;
    QByteArray code = EAN;
    // For example, a 14-byte "00001234567890" loses its four zeros and leaves 10 characters:
    // "1234", "567890" and an empty quantity.
    if (code.size() == 14) {
        qsizetype zeros = 0;
        while (zeros < code.size() && code[zeros] == '0')
            ++zeros;
        code.remove(0, zeros);
        if (code.isEmpty())
            return std::nullopt;
    }
    QStringDecoder fromAnsi(AnsiCodePage);
    const QString text = fromAnsi.decode(code);
    // mid past the end gives a shorter or empty string. A 12-byte code gives a two-character
    // quantity.
    return ScannedCode{text.left(4), text.mid(4, 6), text.mid(10, 4)};
}

QString ReadableCode(const QByteArray& EAN) {
    QString text = QStringDecoder(AnsiCodePage).decode(EAN);
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    return text;
}

QString AccountFilter(const QVariant& MatOrStok) {
    // A null value, or any number other than 1 or 2, falls through to the default condition.
    if (!MatOrStok.isNull()) {
        switch (MatOrStok.toInt()) {
        case 1:
            return QStringLiteral("Smetka='304'");
        case 2:
            return QStringLiteral("Smetka='303'");
        default:
            break;
        }
    }
    return QStringLiteral("Smetka='302'");
}
