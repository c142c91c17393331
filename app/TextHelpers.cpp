/*
 * Text and number helpers for the client: splitting delimited and record texts into lines, reading
 * numbers with the user's decimal separator, rounding to a mask, formatting and SQL quoting. The
 * only shared state is the decimal separator, cached in a function-local static on the first
 * decimalSeparator call or set by setDecimalSeparator; the number readers and FloatToStr depend on
 * it. ReadNumber is the one strict parser: StrToValueDef tries it first and then falls back to
 * cleaning the text, while readNumberText exposes it unchanged. List and number failures are
 * reported as PickError.
 */
#include "app/TextHelpers.h"

#include "app/PickError.h"

#include <QLocale>
#include <QRegularExpression>

#include <array>
#include <cfenv>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace {

constexpr QChar CR = u'\r';
constexpr QChar LF = u'\n';

// Lines of a text as a string list sees them: CR, LF or CR LF end a line, a NUL ends the
// text, and a break at the very end starts no further line.
QStringList SplitLines(QStringView text) {
    // Everything after the first NUL is cut, and consecutive breaks keep empty lines: "a CR CR b"
    // gives ["a","","b"].
    const qsizetype nul = text.indexOf(NUL);
    if (nul >= 0)
        text = text.left(nul);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != CR && text[i] != LF)
            continue;
        lines.append(text.mid(start, i - start).toString());
        // A CR directly followed by LF is one break, so the pair yields a single line.
        if (text[i] == CR && i + 1 < text.size() && text[i + 1] == LF)
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start).toString());
    return lines;
}

bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The number syntax: spaces, sign, digits, separator and digits, exponent, spaces.
std::optional<long double> ReadNumber(QStringView s, QChar separator) {
    // Rebuilds the number in C form with '.' for std::from_chars, so the locale's separator never
    // reaches it; with ',' as separator, " -12,5e3 " gives "-12.5e3", i.e. 12500, "+,5" gives 0.5,
    // and "," alone gives 0.
    qsizetype i = 0;
    const qsizetype n = s.size();
    auto takeDigits = [&](std::string& into) {
        while (i < n && IsDigit(s[i]))
            into += char(s[i++].unicode());
    };
    while (i < n && s[i] == u' ')
        ++i;
    std::string text;
    // A '+' is consumed and dropped; a sign followed by no digits and no separator reads as
    // nothing.
    if (i < n && (s[i] == u'+' || s[i] == u'-'))
        if (s[i++] == u'-')
            text += '-';
    std::string whole, fraction;
    takeDigits(whole);
    const bool hasSeparator = i < n && s[i] == separator;
    if (hasSeparator) {
        ++i;
        takeDigits(fraction);
    }
    if (whole.empty() && !hasSeparator)
        return std::nullopt;
    text += (whole.empty() ? "0" : whole) + "." + (fraction.empty() ? "0" : fraction);
    // An 'e' without digits is consumed but ignored, so "1e" and "1e+" both read as 1.
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
        ++i;
        std::string exponent;
        if (i < n && (s[i] == u'+' || s[i] == u'-'))
            exponent += char(s[i++].unicode());
        std::string digits;
        takeDigits(digits);
        if (!digits.empty())
            text += "e" + exponent + digits;
    }
    while (i < n && s[i] == u' ')
        ++i;
    // Anything left over other than trailing spaces rejects the whole text, e.g. "12abc".
    if (i != n)
        return std::nullopt;
    long double value = 0;
    // A value outside the long double range fails here with an error code and gives nothing.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<QChar>& SeparatorSetting() {
    static std::optional<QChar> separator;
    return separator;
}

// Sets round-to-nearest for its lifetime so nearbyint rounds halves to even, and restores the
// caller's mode on every exit, a throw included.
class RoundToNearest {
public:
    RoundToNearest()
        : Saved(std::fegetround()) {
        std::fesetround(FE_TONEAREST);
    }
    ~RoundToNearest() { std::fesetround(Saved); }
    RoundToNearest(const RoundToNearest&) = delete;
    RoundToNearest& operator=(const RoundToNearest&) = delete;

private:
    int Saved;
};

constexpr int MaxDecimals = 20;
// Exact constants indexed by the decimal count, 0 to 20, instead of computed powers.
constexpr std::array<long double, MaxDecimals + 1> PowersOfTen = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L, 1e10L,
    1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L};
constexpr std::array<long double, MaxDecimals + 1> NegativePowersOfTen = {
    1e-0L,  1e-1L,  1e-2L,  1e-3L,  1e-4L,  1e-5L,  1e-6L,  1e-7L,  1e-8L,  1e-9L, 1e-10L,
    1e-11L, 1e-12L, 1e-13L, 1e-14L, 1e-15L, 1e-16L, 1e-17L, 1e-18L, 1e-19L, 1e-20L};

} // namespace

void QuToSL(QStringList& SmSL, const QString& SmStr, QChar DLM, const QString& AddCh) {
    // Such a delimiter reappears in its own replacement, so splitting would never finish.
    if (DLM == LF || AddCh.contains(DLM))
        throw PickError(QStringLiteral("Delimiter U+%1 cannot be used with the added text '%2'")
                            .arg(DLM.unicode(), 4, 16, QChar(u'0'))
                            .arg(AddCh));
    QString replaced = SmStr;
    // E.g. "a;b" with ';' and added text "x" becomes "a CR LF xb", giving ["a","xb"].
    replaced.replace(DLM, QStringLiteral("\r\n") + AddCh);
    SmSL = SplitLines(replaced);
}

QString Qstr(const QString& s, int indx, QChar DLM) {
    QStringList fields;
    QuToSL(fields, s, DLM, QString());
    // Fields count as QuToSL makes them: "a,b," has two fields, so index 2 throws.
    if (indx < 0 || indx >= fields.size())
        throw PickError(QStringLiteral("List index out of bounds (%1)").arg(indx));
    return fields.at(indx);
}

int QstrLength(const QString& s, QChar DLM) {
    QStringList fields;
    QuToSL(fields, s, DLM, QString());
    // Zero for an empty s; a trailing delimiter adds no field.
    return int(fields.size());
}

void mamdecode(QString& ss) {
    if (ss.isEmpty())
        return;
    // The length is taken before the space is appended, so the scan never reaches the added space.
    const qsizetype length = ss.size();
    if (ss.endsWith(QStringLiteral("@@")))
        ss.append(u' ');
    // Pairs are taken from the left without overlap: "x@@@y" becomes "x CR LF @y".
    for (qsizetype n = 0; n + 1 < length;) {
        if (ss[n] == u'@' && ss[n + 1] == u'@') {
            ss[n] = CR;
            ss[n + 1] = LF;
            n += 2;
        } else {
            ++n;
        }
    }
}

QStringList sudLines(QString Sud) {
    mamdecode(Sud);
    // As a list of lines takes a text: CR LF, CR or LF end a line, a last line break adds none.
    QStringList lines = Sud.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    // Only one empty last line is dropped; an empty record gives no lines, and "a@@b@@" gives
    // ["a","b"," "] because of the appended space.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString sudLine(const QStringList& lines, int i) {
    if (i < 0 || i >= lines.size())
        throw PickError(QStringLiteral("List index out of bounds (%1)").arg(i));
    return lines[i];
}

QChar decimalSeparator() {
    auto& separator = SeparatorSetting();
    if (!separator)
        separator = QLocale().decimalPoint().at(0);
    return *separator;
}

void setDecimalSeparator(QChar separator) {
    SeparatorSetting() = separator;
}

long double StrToValueDef(QString pst, double defaultValue) {
    // Empty text gives 0, not defaultValue.
    if (pst.isEmpty())
        return 0;
    const QChar separator = decimalSeparator();
    if (const auto value = ReadNumber(pst, separator))
        return *value;
    // Second try without any spaces, so "1 234,5" reads as 1234.5 when the separator is ','.
    pst.remove(u' ');
    if (const auto value = ReadNumber(pst, separator))
        return *value;
    // Text with a signed exponent is never cleaned: it either reads or throws.
    if (pst.contains(QStringLiteral("e+")) || pst.contains(QStringLiteral("e-")) ||
        pst.contains(QStringLiteral("E+")) || pst.contains(QStringLiteral("E-"))) {
        if (const auto value = ReadNumber(pst, separator))
            return *value;
        throw PickError(QStringLiteral("'%1' is not a valid floating point value").arg(pst));
    }
    QString cleaned;
    int separators = 0;
    // Keeps digits and a '-' only at the very start, maps '.', ',' and the separator alike to the
    // separator, and drops the rest: with ',' as separator "12,5kg" gives 12.5, "1.234,5" has two
    // separators and gives defaultValue, and "abc" gives 0.
    for (qsizetype i = 0; i < pst.size(); ++i) {
        const QChar c = pst[i];
        if (c == u',' || c == u'.' || c == separator) {
            if (++separators == 2)
                return defaultValue;
            cleaned.append(separator);
        } else if ((c == u'-' && i == 0) || IsDigit(c)) {
            cleaned.append(c);
        }
    }
    if (cleaned.isEmpty())
        return 0;
    // A cleaned text that still does not read, such as a lone '-', gives defaultValue.
    return ReadNumber(cleaned, separator).value_or(defaultValue);
}

std::optional<long double> readNumberText(QStringView s) {
    return ReadNumber(s, decimalSeparator());
}

long double StrToValue(const QString& pst) {
    return StrToValueDef(pst, NoValue);
}

long double BestRound(long double r, const QString& Mask) {
    if (Mask.isEmpty())
        return r;
    // Decimals after the last "." from position 2 on; without one, all but the first character.
    const qsizetype dot = Mask.lastIndexOf(u'.');
    // E.g. "0.00" gives 2 and "#0.000" gives 3; ".00" has its dot at 0 and also counts 2.
    const qsizetype decimals = dot >= 1 ? Mask.size() - 1 - dot : Mask.size() - 1;
    // Checked first so the index into the power tables stays within 0 to 20.
    if (decimals > MaxDecimals)
        throw PickError(QStringLiteral("The mask '%1' asks for %2 decimals; at most %3 are allowed")
                            .arg(Mask)
                            .arg(decimals)
                            .arg(MaxDecimals));
    RoundToNearest mode;
    const long double scaled = r * PowersOfTen[decimals];
    // Multiplies by the negative power rather than dividing; with "0.00", 0.125 scales to 12.5,
    // rounds to 12 and gives 0.12.
    return std::nearbyint(scaled) * NegativePowersOfTen[decimals];
}

QString FloatToStr(double value) {
    // The '.' that QString::number writes is swapped for the separator, e.g. 0.5 gives "0,5" when
    // the separator is ','.
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('.'), decimalSeparator());
    return text;
}

QString sqlString(const QString& text) {
    QString quoted = text;
    // E.g. O'Neil becomes 'O''Neil'.
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

int StrToInt(const QString& text) {
    bool ok = false;
    // Base 10; a value outside the int range also fails and throws.
    const int value = text.toInt(&ok);
    if (!ok)
        throw PickError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}
