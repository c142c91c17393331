/*
 * Draws the last-scan strip. Show colours the frame by the scan's outcome through a style sheet
 * keyed to the frame's object name. It writes the outcome text in the upper label, and the
 * non-blank code and material, joined by spaces, in the lower one. Each text shrinks to fit the
 * strip's inner width and is elided if it still does not fit.
 */
#include "picking/LastScanLine.h"

#include "app/forms/ScreenFonts.h"
#include "picking/FitFont.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int Margin = 6;
constexpr int WhatPixels = 24;
constexpr int WhichPixels = 19;

// Dark letters on a light ground of the outcome's colour.
QString StyleOf(ScanOutcome outcome) {
    // The #LastScan selector matches the frame's object name set in the constructor, so the ground
    // colours only the frame while every label takes the letter colour.
    const auto style = [](const char* ground, const char* letters) {
        return QStringLiteral("#LastScan { background: %1; } QLabel { color: %2; }")
            .arg(QLatin1String(ground), QLatin1String(letters));
    };
    switch (outcome) {
    case ScanOutcome::Marked:
        return style("#d6f5d6", "#005a00");
    case ScanOutcome::Question:
        return style("#ffe9b3", "#6b4500");
    case ScanOutcome::Refused:
        return style("#ffd0d0", "#8b0000");
    case ScanOutcome::Undone:
        // Undone falls out of the switch to the blue style below, as any value not listed would.
        break;
    }
    return style("#dae6ff", "#0a2a80");
}

// Made smaller to fit, and cut short with "…" when even the smallest letters do not.
void SetFitted(QLabel* label, int pixels, const QString& text, int width) {
    // The smallest size is two thirds of the starting one: 24 px may shrink to 16, and 19 px to
    // 12.
    const QFont font = fitFont(timesBold(pixels), text, width, pixels * 2 / 3);
    label->setFont(font);
    label->setText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
}

} // namespace

LastScanLine::LastScanLine(QWidget* parent)
    : QFrame(parent)
    , What(new QLabel(this))
    , Which(new QLabel(this)) {
    setObjectName(QStringLiteral("LastScan"));
    setFixedHeight(Height);
    What->setObjectName(QStringLiteral("LastScanOutcome"));
    Which->setObjectName(QStringLiteral("LastScanDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Margin, 2, Margin, 2);
    layout->setSpacing(0);
    for (QLabel* label : {What, Which}) {
        // The text is fitted to the line's width, never the other way round.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        layout->addWidget(label);
    }
}

void LastScanLine::Show(const ScanSignal& signal) {
    setStyleSheet(StyleOf(signal.Outcome));
    // The width is measured at each call, so the fit follows the frame's current size; Margin
    // comes off both sides to match the layout's margins.
    const int width = contentsRect().width() - 2 * Margin;
    SetFitted(What, WhatPixels, signal.Text, width);
    QStringList details;
    // A blank code or material is left out, so no stray separator shows.
    for (const QString& part : {signal.Code, signal.Material})
        if (!part.trimmed().isEmpty())
            details << part;
    SetFitted(Which, WhichPixels, details.join(QStringLiteral("   ")), width);
}
