/*
 * Looks up a report's bands and elements by name or kind, and formats numbers by display mask.
 * Band and Element search the bands in order and return the first match or throw PickError; BandOf
 * gives null instead. FormatNumber rounds to the mask's decimals, trims optional zeros, groups
 * thousands and swaps in the decimal separator.
 */
#include "report/ReportLayout.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"

#include <QLocale>

ReportBand& ReportForm::Band(const QString& name) {
    for (ReportBand& band : Bands)
        if (band.Name == name)
            return band;
    throw PickError(QStringLiteral("The report has no band %1").arg(name));
}

ReportElement& ReportForm::Element(const QString& name) {
    for (ReportBand& band : Bands)
        for (ReportElement& element : band.Elements)
            if (element.Name == name)
                return element;
    throw PickError(QStringLiteral("The report has no element %1").arg(name));
}

const ReportBand* ReportForm::BandOf(BandKind kind) const {
    for (const ReportBand& band : Bands)
        if (band.Kind == kind)
            return &band;
    return nullptr;
}

namespace {

QString GroupThousands(const QString& digits) {
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A non-breaking space goes before each group of three digits counted from the right:
        // "1234567" gives "1 234 567".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += QChar(0x00A0);
        grouped += digits[i];
    }
    return grouped;
}

} // namespace

QString FormatNumber(double value, const QString& mask) {
    if (value == 0)
        value = 0; // no "-0"
    QString text;
    if (mask.isEmpty()) {
        text = QLocale::c().toString(value, 'f', QLocale::FloatingPointShortest);
    } else {
        const qsizetype dot = mask.lastIndexOf(u'.');
        const QString decimals = dot < 0 ? QString() : mask.mid(dot + 1);
        const int shown = int(decimals.count(u'0'));
        const int most = shown + int(decimals.count(u'#'));
        // Mask "#,##0.0#" with 1234.5: one decimal shown, two at most, "1234.50" trims to
        // "1234.5", then groups to "1 234.5".
        text = QLocale::c().toString(value, 'f', most);
        if (most > shown) {
            while (text.endsWith(u'0') && text.size() - text.indexOf(u'.') - 1 > shown)
                text.chop(1);
            if (text.endsWith(u'.'))
                text.chop(1);
        }
        if (mask.left(dot < 0 ? mask.size() : dot).contains(u',')) {
            const bool negative = text.startsWith(u'-');
            const qsizetype point = text.indexOf(u'.');
            // The whole part excludes the minus sign, so the sign is not grouped with the digits.
            const QString whole = text.mid(negative ? 1 : 0, point < 0 ? -1 : point - negative);
            text = (negative ? QStringLiteral("-") : QString()) + GroupThousands(whole) +
                   (point < 0 ? QString() : text.mid(point));
        }
    }
    text.replace(u'.', decimalSeparator());
    return text;
}
