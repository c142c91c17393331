/*
 * Paints the client's button pictures with QPainter onto transparent pixmaps of fixed pixel sizes.
 * Each public function passes TwoStates a size, an accent colour and a drawing lambda. TwoStates
 * runs the lambda twice through Draw: once in the accent for the normal state, and once in grey
 * 150,150,150 for the disabled state. Strokes and fills taken from the accent turn grey in the
 * disabled copy. Fixed colours, such as the white sheets and the printer's green lamp, stay as
 * they are.
 */
#include "app/forms/ButtonPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {
using DrawPicture = std::function<void(QPainter&, const QColor& accent)>;

// The transparent fill means only what the lambda paints covers the button. Antialiasing keeps the
// diagonal and curved edges smooth at these small sizes.
QPixmap Draw(QSize size, const QColor& accent, const DrawPicture& draw) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, accent);
    return pixmap;
}

// A picture in its colour, and greyed for a disabled button.
QIcon TwoStates(QSize size, const QColor& accent, const DrawPicture& draw) {
    QIcon icon;
    icon.addPixmap(Draw(size, accent, draw), QIcon::Normal);
    icon.addPixmap(Draw(size, QColor(150, 150, 150), draw), QIcon::Disabled);
    return icon;
}

// Round caps and joins keep the ends and corners of the thick strokes smooth, such as the 3-pixel
// tick and the 7-pixel undo arc.
QPen Stroke(const QColor& colour, qreal width) {
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}
} // namespace

QIcon OkPicture() {
    return TwoStates(QSize(18, 18), QColor(0, 140, 40), [](QPainter& p, const QColor& accent) {
        p.setPen(Stroke(accent, 3));
        // The tick runs from the left, down to its low point at 7.5,14, then up to the top right.
        p.drawPolyline(QPolygonF({{3, 9.5}, {7.5, 14}, {15, 4}}));
    });
}

QIcon CancelPicture() {
    return TwoStates(QSize(18, 18), QColor(200, 20, 20), [](QPainter& p, const QColor& accent) {
        p.setPen(Stroke(accent, 3));
        p.drawLine(QPointF(4, 4), QPointF(14, 14));
        p.drawLine(QPointF(14, 4), QPointF(4, 14));
    });
}

QIcon PrintPicture() {
    return TwoStates(QSize(64, 64), QColor(70, 80, 95), [](QPainter& p, const QColor& accent) {
        p.setPen(Stroke(accent, 2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(17, 5, 30, 22)); // the sheet going in
        p.setBrush(accent.lighter(150));
        // The body is drawn after the incoming sheet, so it covers that sheet's lower edge: the
        // sheet reaches y 27 and the body starts at y 24.
        p.drawRoundedRect(QRectF(5, 24, 54, 24), 5, 5);
        p.setBrush(Qt::white);
        // Drawn after the body, this sheet covers the body's lower part from y 40 and hangs below
        // it to y 59.
        p.drawRect(QRectF(15, 40, 34, 19)); // the printed sheet
        p.setPen(Stroke(accent, 1.5));
        // Three lines of print at y 46, 50 and 54, all inside the printed sheet's 40 to 59.
        for (int y : {46, 50, 54})
            p.drawLine(QPointF(20, y), QPointF(44, y));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 170, 60));
        // The lamp has a fill and no outline, at the right end of the body.
        p.drawEllipse(QPointF(51, 31), 2.5, 2.5);
    });
}

QIcon BackPicture() {
    return TwoStates(QSize(64, 64), QColor(30, 90, 190), [](QPainter& p, const QColor& accent) {
        QPainterPath arrow;
        // The arrow head's tip is at the left, 6,26. The outline goes up to the barb at 26,8, then
        // out along a curve that bends down to 58,56, and back along a flatter curve to the lower
        // barb at 26,45.
        arrow.moveTo(6, 26);
        arrow.lineTo(26, 8);
        arrow.lineTo(26, 19);
        arrow.cubicTo(44, 19, 58, 28, 58, 56);
        arrow.cubicTo(52, 40, 42, 34, 26, 34);
        arrow.lineTo(26, 45);
        arrow.closeSubpath();
        p.setPen(Stroke(accent.darker(130), 2));
        p.setBrush(accent);
        p.drawPath(arrow);
    });
}

QIcon UndoPicture() {
    return TwoStates(QSize(64, 64), QColor(200, 110, 0), [](QPainter& p, const QColor& accent) {
        // Over the top from the right, down at the left: "↶".
        p.setPen(Stroke(accent, 7));
        // Qt measures arc angles in sixteenths of a degree. The arc starts at -30 degrees, lower
        // right, and sweeps 210 degrees anticlockwise over the top, ending at 180 degrees at the
        // circle's left point, 14,36.
        p.drawArc(QRectF(14, 16, 40, 40), -30 * 16, 210 * 16);
        p.setPen(Stroke(accent.darker(130), 2));
        p.setBrush(accent);
        // The arrow head sits under the arc's end: its base spans x 3 to 25 at y 34, centred on x
        // 14, and it points down to 14,52.
        p.drawPolygon(QPolygonF({{14, 52}, {3, 34}, {25, 34}}));
    });
}

QIcon logonPicture() {
    return TwoStates(QSize(24, 24), QColor(190, 140, 0), [](QPainter& p, const QColor& accent) {
        p.setPen(Stroke(accent.darker(140), 1.5));
        p.setBrush(accent);
        // The key's bow is a circle of radius 5, with a shaft from x 11.5 to 22.5 and two teeth
        // below it. The white dot drawn last is the hole in the bow.
        p.drawEllipse(QPointF(7, 12), 5, 5);
        p.drawRect(QRectF(11.5, 10.5, 11, 3));
        p.drawRect(QRectF(17, 13.5, 2, 4));
        p.drawRect(QRectF(20.5, 13.5, 2, 3));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(6, 12), 1.6, 1.6);
    });
}

QIcon keyboardPicture() {
    return TwoStates(QSize(126, 40), QColor(60, 60, 70), [](QPainter& p, const QColor& accent) {
        p.setPen(Stroke(accent, 1.5));
        p.setBrush(QColor(225, 225, 230));
        // The keypad body is 60 wide at x 33 to 93, centred in the 126-wide picture. The icon is
        // that wide only to match the 126 x 40 icon size of the button it sits on.
        p.drawRoundedRect(QRectF(33, 1, 60, 38), 5, 5);
        p.setBrush(Qt::white);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 4; ++col)
                p.drawRoundedRect(QRectF(37 + col * 14, 5 + row * 11, 11, 8), 1.5, 1.5);
    });
}
