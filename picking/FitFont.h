#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QString>

// The font made smaller, down to minPixels, until text fits into width: a number or a title that
// would otherwise be cut off stays readable.
inline QFont fitFont(QFont font, const QString& text, int width, int minPixels) {
    while (font.pixelSize() > minPixels && QFontMetrics(font).horizontalAdvance(text) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}
