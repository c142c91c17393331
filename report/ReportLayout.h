#pragma once

#include <QList>
#include <QMap>
#include <QMarginsF>
#include <QRectF>
#include <QString>

class ClientDataSet;

// A banded report as data: bands of elements placed in millimetres, painted by ReportPages.

enum class BandKind {
    Title,        // once, at the start of the report
    ColumnHeader, // after the title, and again at the top of every page the lines continue on
    Detail,       // once per row of the report's dataset
    Summary       // once, at the end
};

enum class ElementKind {
    Shape,      // a rectangle
    HLine,      // a horizontal line through the middle of the element
    Label,      // Text is the caption
    DataField,  // DataSet.Field of the current record
    Expression, // Text is IF(DataSet.Field <> '',DataSet.Field,'') or SUM(DataSet.Field)
    SysDateTime // the date and time the report was prepared
};

struct ReportElement {
    QString Name;
    ElementKind Kind = ElementKind::Label;
    QRectF Rect; // mm from the band's top left corner
    QString Text;
    QString DataSet;
    QString Field;
    double FontSize = 10; // points, Times New Roman
    bool Bold = false;
    bool Italic = false;
    Qt::Alignment Align = Qt::AlignLeft;
    bool FixedSize = false; // otherwise the element widens to its text on one line
    bool WordWrap = false;
    bool Stretch = false; // wraps and makes its band taller when the text needs it
    bool CentreInBand = false;
    Qt::Edges Frame;
    bool Inverted = false; // white on black
    int Tag = 0;
    QString Mask; // number format (see FormatNumber); empty: the shortest exact form
    bool Visible = true;
};

struct ReportBand {
    QString Name;
    BandKind Kind = BandKind::Detail;
    double Height = 0; // mm
    bool Enabled = true;
    Qt::Edges Frame;
    QList<ReportElement> Elements;
};

// An A4 portrait report. DataSets are looked up by the names the elements give; the detail band
// prints once per visible row of DetailSet. Nothing is printed when DetailSet has no row.
struct ReportForm {
    QMarginsF Margins{8, 10, 8, 10}; // mm: left, top, right, bottom
    double BandWidth = 194.2;
    QList<ReportBand> Bands;
    QMap<QString, ClientDataSet*> DataSets;
    ClientDataSet* DetailSet = nullptr;
    QString Printed; // what SysDateTime elements show

    // Both throw PickError for a name the form does not have.
    ReportBand& Band(const QString& name);
    ReportElement& Element(const QString& name);
    const ReportBand* BandOf(BandKind kind) const;
};

// A number as a display mask asks: the decimals after "." as written ("0" always shown, "#"
// only when not zero), thousands grouped when the mask holds ","; the locale's decimal
// separator. An empty mask gives the shortest text that reads back as the same number.
QString FormatNumber(double value, const QString& mask);
