#pragma once

#include "dataset/ClientDataSet.h"
#include "report/ReportLayout.h"

#include <QImage>
#include <QList>

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

// A report laid out into A4 pages for one paint device: bands top to bottom, text measured on
// that device; lines that do not fit continue on the next page under the column headers.
class ReportPages {
public:
    // Moves the cursor of the form's detail dataset.
    ReportPages(ReportForm& form, const QPaintDevice& device);

    int Count() const { return int(Pages.size()); }
    // Paints one page with the painter's origin at the top left corner inside the margins.
    void Paint(QPainter& painter, int page) const;

private:
    struct PlacedBand {
        const ReportBand* Band = nullptr;
        double Top = 0; // mm
        double Height = 0;
        Bookmark Row = 0; // the detail row, 0 for other bands
    };

    double BandHeight(const ReportBand& band) const;
    QString Text(const ReportElement& element) const;
    QString Expression(const QString& expression, const QString& mask) const;
    ClientDataSet& DataSet(const QString& name) const;
    QRectF TextRect(const ReportElement& element, const QString& text) const; // mm
    void PaintBand(QPainter& painter, const PlacedBand& placed) const;
    void PaintElement(QPainter& painter, const ReportElement& element, double top) const;

    ReportForm& Form;
    const QPaintDevice& Device;
    double DotsPerMm;
    QList<QList<PlacedBand>> Pages;
};

// The report on a printer or PDF writer, A4 portrait with the form's margins, every page;
// returns the number of pages (0: an empty report, nothing painted).
int PaintReport(ReportForm& form, QPagedPaintDevice& device);
// The same painting into a PDF file; returns the number of pages.
int RenderPdf(ReportForm& form, const QString& fileName, const QString& title);
// The same painting into one white image per page, at dpi dots per inch.
QList<QImage> RenderImages(ReportForm& form, int dpi);
