/*
 * Lays a report form out into A4 pages for one paint device and paints them on printers, PDF files
 * or images. The ReportPages constructor walks the form's bands top to bottom in millimetres and
 * measures stretching text on the target device. It steps the detail dataset through every row and
 * records, per page, each band with its top, height and row bookmark. Painting later moves the
 * dataset cursor back to each recorded row, so the text matches what was measured. PaintReport,
 * RenderPdf and RenderImages only set up the device and then paint each page in turn.
 */
#include "report/ReportPages.h"

#include "app/PickError.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>

#include <cmath>

namespace {

// Converts the device's dots per inch into the dots per millimetre used everywhere below.
constexpr double MmPerInch = 25.4;
// Height of an A4 portrait sheet; the usable page is this minus the form's top and bottom margins.
constexpr double PageHeightMm = 297;
// Pen width for frames, shapes and lines, turned into device units at paint time.
constexpr double LineWidthMm = 0.25;
// Text measured to the pixel can wrap where painting does not; a hair of room avoids it.
constexpr double WrapSlackMm = 0.2;

// Every element uses one typeface; only size in points, bold and italic come from the element.
QFont ElementFont(const ReportElement& element) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setPointSizeF(element.FontSize);
    font.setBold(element.Bold);
    font.setItalic(element.Italic);
    return font;
}

// A null field shows as empty text whatever its type. All numeric types go through FormatNumber as
// floating values, so integers follow the same mask as floats. Dates and date-times use fixed
// day.month.year patterns, and any other type shows its string value.
QString DisplayText(const Field& field, const QString& mask) {
    if (field.IsNull())
        return {};
    switch (field.DataType()) {
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
        return FormatNumber(field.AsFloat(), mask);
    case FieldType::Date:
        return field.AsDate().toString(QStringLiteral("dd.MM.yyyy"));
    case FieldType::DateTime:
        return field.AsDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    default:
        return field.AsString();
    }
}

// Draws only the sides named in edges, with whatever pen the painter holds.
void DrawEdges(QPainter& painter, const QRectF& rect, Qt::Edges edges) {
    if (edges & Qt::TopEdge)
        painter.drawLine(rect.topLeft(), rect.topRight());
    if (edges & Qt::BottomEdge)
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    if (edges & Qt::LeftEdge)
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
    if (edges & Qt::RightEdge)
        painter.drawLine(rect.topRight(), rect.bottomRight());
}

// Margins are taken in millimetres, and the orientation is always portrait.
QPageLayout A4(const QMarginsF& margins) {
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, margins,
                       QPageLayout::Millimeter);
}

} // namespace

// DotsPerMm comes from the device's vertical logical DPI; at 1200 dpi it is about 47.24, so a 10
// mm band is about 472 dots.
ReportPages::ReportPages(ReportForm& form, const QPaintDevice& device)
    : Form(form)
    , Device(device)
    , DotsPerMm(device.logicalDpiY() / MmPerInch) {
    ClientDataSet* rows = Form.DetailSet;
    // With no detail set or no rows, Pages stays empty and Count() is 0, so callers paint nothing.
    if (!rows || rows->IsEmpty())
        return; // an empty report prints nothing
    // For example, margins of 10 mm top and 15 mm bottom leave 297 - 10 - 15 = 272 mm of usable
    // page.
    const double pageHeight = PageHeightMm - Form.Margins.top() - Form.Margins.bottom();
    const ReportBand* title = Form.BandOf(BandKind::Title);
    const ReportBand* headers = Form.BandOf(BandKind::ColumnHeader);
    const ReportBand* detail = Form.BandOf(BandKind::Detail);
    const ReportBand* summary = Form.BandOf(BandKind::Summary);

    double y = 0;
    Pages.append(QList<PlacedBand>());
    // The page-placing lambda adds one band at the running y. A band that would cross the page
    // bottom starts a new page, unless the current page is empty or holds only the column headers.
    // In that case the band is placed anyway, even if it overruns. A band taller than the page
    // therefore still prints rather than looping on empty pages.
    const auto place = [&](const ReportBand* band, Bookmark row = 0) {
        if (!band || !band->Enabled)
            return;
        const double height = BandHeight(*band);
        // Stops a page from being left with nothing but repeated headers, which would push the
        // next band onto yet another page.
        const bool onlyHeaders = Pages.last().size() == 1 && Pages.last()[0].Band == headers;
        if (y + height > pageHeight && !Pages.last().isEmpty() && !onlyHeaders) {
            Pages.append(QList<PlacedBand>());
            y = 0;
            // Only detail rows repeat the column headers on a new page; the title and summary
            // start the page bare.
            if (band->Kind == BandKind::Detail && headers && headers->Enabled) {
                Pages.last().append({headers, 0, BandHeight(*headers), 0});
                y = Pages.last()[0].Height;
            }
        }
        Pages.last().append({band, y, height, row});
        y += height;
    };
    // The order title, headers, details, summary fixes where each band lands. Disabled or missing
    // bands are skipped without taking space.
    place(title);
    place(headers);
    // BandHeight runs with the cursor on the row being placed, so a stretching element in the
    // detail band is measured with that row's text.
    if (detail && detail->Enabled)
        for (rows->First(); !rows->Eof(); rows->Next())
            place(detail, rows->GetBookmark());
    place(summary);
}

// Looks a dataset up by the name the element gives. An unknown name throws PickError instead of
// returning a null set.
ClientDataSet& ReportPages::DataSet(const QString& name) const {
    ClientDataSet* set = Form.DataSets.value(name);
    if (!set)
        throw PickError(QStringLiteral("The report has no dataset %1").arg(name));
    return *set;
}

// Understands exactly two forms, with the spacing as written. IF(a.b <> '',c.d,'') shows c.d only
// when a.b is non-empty as text, and SUM(a.b) totals a column. Anything else throws PickError.
QString ReportPages::Expression(const QString& expression, const QString& mask) const {
    static const QRegularExpression when(
        QStringLiteral(R"(^IF\((\w+)\.(\w+) <> '',(\w+)\.(\w+),''\)$)"));
    static const QRegularExpression sum(QStringLiteral(R"(^SUM\((\w+)\.(\w+)\)$)"));
    if (const QRegularExpressionMatch m = when.match(expression); m.hasMatch()) {
        if (DataSet(m.captured(1)).FieldByName(m.captured(2))->AsString().isEmpty())
            return {};
        return DisplayText(*DataSet(m.captured(3)).FieldByName(m.captured(4)), mask);
    }
    // Sums over the set's visible bookmarks without moving its cursor. Values 2, null and 3.5 give
    // 5.5, formatted with the mask, and nulls are skipped rather than counted as zero.
    if (const QRegularExpressionMatch m = sum.match(expression); m.hasMatch()) {
        ClientDataSet& set = DataSet(m.captured(1));
        const Field* field = set.FieldByName(m.captured(2));
        double total = 0;
        bool any = false;
        for (const Bookmark row : set.VisibleBookmarks()) {
            const QVariant value = set.ValueAt(row, field->Index());
            if (!value.isNull()) {
                total += value.toDouble();
                any = true;
            }
        }
        // A column with no value at all (prices withheld) has no total either.
        return any ? FormatNumber(total, mask) : QString();
    }
    throw PickError(QStringLiteral("The report cannot evaluate %1").arg(expression));
}

// Labels give their literal text, and data fields read the named set at its current row.
// SysDateTime shows the form's Printed text as stored. Shapes, lines and any other kind give empty
// text.
QString ReportPages::Text(const ReportElement& element) const {
    switch (element.Kind) {
    case ElementKind::Label:
        return element.Text;
    case ElementKind::DataField:
        return DisplayText(*DataSet(element.DataSet).FieldByName(element.Field), element.Mask);
    case ElementKind::Expression:
        return Expression(element.Text, element.Mask);
    case ElementKind::SysDateTime:
        return Form.Printed;
    default:
        return {};
    }
}

// Works in millimetres within the band. An element set to centre in the band first spans the whole
// band width, and its alignment then places the text.
QRectF ReportPages::TextRect(const ReportElement& element, const QString& text) const {
    QRectF rect = element.Rect;
    if (element.CentreInBand) {
        rect.setLeft(0);
        rect.setWidth(Form.BandWidth);
    }
    // A fixed element that does not stretch keeps its designed box, and the text is clipped to it
    // when painted.
    if (element.FixedSize && !element.Stretch)
        return rect;
    const QFontMetricsF metrics(ElementFont(element), &Device);
    // Measured in device dots, then back in millimetres, plus the slack that stops wrapping at
    // paint time.
    const double textWidth = metrics.horizontalAdvance(text) / DotsPerMm + WrapSlackMm;
    if (!element.FixedSize && textWidth > rect.width()) {
        // Widens like the text on one line, but a stretching element only up to the band's edge.
        const double width =
            element.Stretch ? std::max(rect.width(), Form.BandWidth - rect.left()) : textWidth;
        // Example: a 20 mm box at 150 mm in a 190 mm band holding 50 mm of text. Without stretch
        // it grows by 30 mm to 50 mm. With stretch it grows by min(40, 50) - 20 = 20 mm, to the
        // band edge, and the rest wraps.
        const double grow = std::min(width, textWidth) - rect.width();
        if (element.Align & Qt::AlignRight)
            rect.setLeft(rect.left() - grow);
        else if (element.Align & Qt::AlignHCenter)
            rect.adjust(-grow / 2, 0, grow / 2, 0);
        else
            rect.setWidth(rect.width() + grow);
    }
    // Wraps the text at the final width inside a practically unbounded height. The box gets taller
    // when needed but never shorter than designed.
    if (element.Stretch) {
        const QRectF needed =
            metrics.boundingRect(QRectF(0, 0, rect.width() * DotsPerMm, 1e6),
                                 int(element.Align | Qt::AlignTop | Qt::TextWordWrap), text);
        rect.setHeight(std::max(rect.height(), needed.height() / DotsPerMm));
    }
    return rect;
}

// Only visible stretching elements can make a band taller than its designed height, and only by
// how far their grown box reaches below the band's top.
double ReportPages::BandHeight(const ReportBand& band) const {
    double height = band.Height;
    for (const ReportElement& element : band.Elements)
        if (element.Visible && element.Stretch)
            height = std::max(height, TextRect(element, Text(element)).bottom());
    return height;
}

// Converts millimetre boxes to device dots and shifts them down by the band's top on the page.
void ReportPages::PaintElement(QPainter& painter, const ReportElement& element, double top) const {
    const auto px = [this, top](const QRectF& mm) {
        return QRectF(mm.left() * DotsPerMm, (mm.top() + top) * DotsPerMm, mm.width() * DotsPerMm,
                      mm.height() * DotsPerMm);
    };
    QPen pen(Qt::black);
    pen.setWidthF(LineWidthMm * DotsPerMm);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Shapes and horizontal lines draw only outlines with the black pen and never show text.
    if (element.Kind == ElementKind::Shape) {
        painter.drawRect(px(element.Rect));
        return;
    }
    if (element.Kind == ElementKind::HLine) {
        const QRectF r = px(element.Rect);
        painter.drawLine(QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y()));
        return;
    }
    const QString text = Text(element);
    const QRectF rect = px(TextRect(element, text));
    // Inverted text sits on a black fill in white. The white pen stays set after restore(), which
    // is why the black pen is set again before the frame.
    if (element.Inverted) {
        painter.fillRect(rect, Qt::black);
        painter.setPen(Qt::white);
    }
    painter.setFont(ElementFont(element));
    // Non-wrapping text is drawn on one line and is not clipped to its box, so it may run past it
    // unless the element is fixed.
    const bool wraps = element.WordWrap || element.Stretch;
    // save/restore keeps the fixed element's clip from reaching the frame and later elements.
    painter.save();
    if (element.FixedSize)
        painter.setClipRect(rect);
    painter.drawText(rect,
                     int(element.Align | Qt::AlignTop) |
                         (wraps ? Qt::TextWordWrap : Qt::TextSingleLine | Qt::TextDontClip),
                     text);
    painter.restore();
    painter.setPen(pen);
    DrawEdges(painter, rect, element.Frame);
}

// A detail band moves the detail dataset back to its row before painting, so data fields and
// expressions read the row it was measured with. Other bands have Row 0 and leave the cursor as it
// is.
void ReportPages::PaintBand(QPainter& painter, const PlacedBand& placed) const {
    if (placed.Row)
        Form.DetailSet->GotoBookmark(placed.Row);
    for (const ReportElement& element : placed.Band->Elements)
        if (element.Visible)
            PaintElement(painter, element, placed.Top);
    QPen pen(Qt::black);
    pen.setWidthF(LineWidthMm * DotsPerMm);
    painter.setPen(pen);
    // The band frame spans the full band width at the placed top and height, drawn after the
    // elements so it lies over them.
    DrawEdges(
        painter,
        QRectF(0, placed.Top * DotsPerMm, Form.BandWidth * DotsPerMm, placed.Height * DotsPerMm),
        placed.Band->Frame);
}

// The page must be between 0 and Count() - 1.
void ReportPages::Paint(QPainter& painter, int page) const {
    for (const PlacedBand& placed : Pages.at(page))
        PaintBand(painter, placed);
}

// The layout is set before measuring, because ReportPages reads the device's resolution. When
// there are no pages, no painter is opened.
int PaintReport(ReportForm& form, QPagedPaintDevice& device) {
    device.setPageLayout(A4(form.Margins));
    const ReportPages pages(form, device);
    if (pages.Count() == 0)
        return 0;
    QPainter painter(&device);
    for (int i = 0; i < pages.Count(); ++i) {
        // Every page after the first needs newPage(); calling it before the first would leave a
        // blank page.
        if (i > 0)
            device.newPage();
        pages.Paint(painter, i);
    }
    return pages.Count();
}

// The title and creator go into the PDF's document data.
int RenderPdf(ReportForm& form, const QString& fileName, const QString& title) {
    QPdfWriter writer(fileName);
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("pick"));
    return PaintReport(form, writer);
}

// Images have no page layout, so A4 size, resolution and margins are set up here by hand. At 150
// dpi there are about 5.906 dots/mm, giving 1240 x 1754 pixels.
QList<QImage> RenderImages(ReportForm& form, int dpi) {
    const QSizeF a4 = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
    const double dotsPerMm = dpi / MmPerInch;
    QImage blank(
        QSize(int(std::lround(a4.width() * dotsPerMm)), int(std::lround(a4.height() * dotsPerMm))),
        QImage::Format_RGB32);
    // Dots per metre set the image's logical DPI, which ReportPages reads. 5906 dots/m is about
    // 150 dpi.
    blank.setDotsPerMeterX(int(std::lround(dotsPerMm * 1000)));
    blank.setDotsPerMeterY(int(std::lround(dotsPerMm * 1000)));
    blank.fill(Qt::white);
    const ReportPages pages(form, blank);
    QList<QImage> images;
    for (int i = 0; i < pages.Count(); ++i) {
        QImage image = blank.copy();
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Moves the painter's origin inside the margins, which a paged device does on its own
        // through its page layout.
        painter.translate(form.Margins.left() * dotsPerMm, form.Margins.top() * dotsPerMm);
        pages.Paint(painter, i);
        images << image;
    }
    return images;
}
