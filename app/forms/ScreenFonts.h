#pragma once

#include <QFont>

// The bold Times New Roman of the touch screen, its character height in pixels.
inline QFont timesBold(int pixels) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setPixelSize(pixels);
    return font;
}
