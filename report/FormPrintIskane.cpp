/*
 * Describes the printed request-for-issue document as data and fills it for one header record.
 * Layout builds four bands of elements, each placed by left, top, width and height, with bit flags
 * that set font and behaviour. The constructor installs the bands, binds the names HeadCDS and
 * BodyCDS to the form's own datasets, and writes the firm name. Fill copies the header and body
 * data, links the body to the header by PrNoSkl and moves to one header record. ReportFormat then
 * gives expression and data elements a display mask chosen by Tag.
 */
#include "report/FormPrintIskane.h"

#include "app/SessionState.h"

namespace {

// Bits combined with | in Make's flags argument; for example, Bold | Fixed | Wrap is 0x43.
enum Flag {
    Fixed = 0x1,   // fixed size
    Wrap = 0x2,    // word wrap
    Stretch = 0x4, // grows downwards
    Hidden = 0x8,  // hidden until the run shows it
    Framed = 0x10, // framed on all four sides
    Centre = 0x20, // centred on the band
    Bold = 0x40,   // B
    Italic = 0x80, // I
};

// Left, top, width and height, in the same units as the band heights in Layout.
struct Place {
    double Left, Top, Width, Height;
};

// Each flag bit sets one field. Visible is the inverse of Hidden. Only Framed sets Frame, to all
// four edges; otherwise Frame keeps its default.
ReportElement Make(const char* name, ElementKind kind, Place p, double size, int flags,
                   Qt::Alignment align) {
    ReportElement e;
    e.Name = QLatin1String(name);
    e.Kind = kind;
    e.Rect = QRectF(p.Left, p.Top, p.Width, p.Height);
    e.FontSize = size;
    e.Bold = flags & Bold;
    e.Italic = flags & Italic;
    e.Align = align;
    e.FixedSize = flags & Fixed;
    e.WordWrap = flags & Wrap;
    e.Stretch = flags & Stretch;
    e.Visible = !(flags & Hidden);
    e.CentreInBand = flags & Centre;
    if (flags & Framed)
        e.Frame = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
    return e;
}

// A shape has no font size, no flags and left alignment. Passing ElementKind::HLine makes it a
// line instead.
ReportElement Shape(const char* name, Place p, ElementKind kind = ElementKind::Shape) {
    return Make(name, kind, p, 0, 0, Qt::AlignLeft);
}

// By default a label has size 10, no flags and left alignment.
ReportElement Label(const char* name, Place p, const QString& caption, double size = 10,
                    int flags = 0, Qt::Alignment align = Qt::AlignLeft) {
    ReportElement e = Make(name, ElementKind::Label, p, size, flags, align);
    e.Text = caption;
    return e;
}

// The dataset is named by string. The constructor's QuickRep1.DataSets maps "HeadCDS" and
// "BodyCDS" to the form's datasets.
ReportElement Data(const char* name, Place p, const char* dataSet, const char* field,
                   double size = 10, int flags = 0, Qt::Alignment align = Qt::AlignLeft) {
    ReportElement e = Make(name, ElementKind::DataField, p, size, flags, align);
    e.DataSet = QLatin1String(dataSet);
    e.Field = QLatin1String(field);
    return e;
}

// The tag later chooses the mask in ReportFormat: 7 selects MaskEdCena, 77 MaskKol and 777
// MaskSum.
ReportElement Expr(const char* name, Place p, const char* expression, int tag, double size,
                   int flags, Qt::Alignment align) {
    ReportElement e = Make(name, ElementKind::Expression, p, size, flags, align);
    e.Text = QLatin1String(expression);
    e.Tag = tag;
    return e;
}

// The element list is moved into the band.
ReportBand Band(const char* name, BandKind kind, double height, QList<ReportElement> elements) {
    ReportBand band;
    band.Name = QLatin1String(name);
    band.Kind = kind;
    band.Height = height;
    band.Elements = std::move(elements);
    return band;
}

// Short names for the alignments used in Layout.
constexpr Qt::Alignment Left = Qt::AlignLeft;
constexpr Qt::Alignment Right = Qt::AlignRight;
constexpr Qt::Alignment Centred = Qt::AlignHCenter;

QList<ReportBand> Layout() {
    const QString title = QStringLiteral("ТЪРГОВСКИ ДОКУМЕНТ");
    // Some element names are looked up later, so renaming them breaks those lookups: F_Text and
    // OrvanLogo in FormCreate, DetailBand1 in Fill. The detail expressions print an amount, price
    // or value only when the row's NoMat is not empty.
    return {
        Band("TitleBand1", BandKind::Title, 28.3,
             {
                 Shape("QRShape1", {0, 7.4, 53.2, 21.2}),
                 Label("Qr1", {1.1, 8.2, 51.3, 18.5}, title, 18, Bold | Fixed | Wrap, Centred),
                 Shape("QRShape6", {52.9, 7.4, 91.8, 10.8}),
                 Label("F_Text", {54.0, 8.2, 89.7, 9.0}, {}, 16, Bold | Italic | Fixed, Centred),
                 Shape("QRShape12", {144.5, 7.4, 49.7, 10.8}),
                 Label("ZvenoLabel", {145.8, 7.9, 47.9, 4.5},
                       QStringLiteral("Ветеринарен рег. номер:"), 10, Stretch),
                 Data("QRDBText12", {145.8, 13.0, 47.9, 4.2}, "HeadCDS", "PolNameZve", 10, Stretch),
                 Label("ISOCap", {1.1, 2.1, 12.2, 4.2}, {}, 9, Bold | Framed | Hidden),
                 Label("QRLabel25", {146.1, 2.1, 11.9, 4.2}, QStringLiteral("Арх. №:"), 10, Bold),
                 Label("QRL_ARH", {158.8, 2.1, 34.7, 4.2}, {}, 10, Bold),
                 Shape("QRShape7", {52.9, 18.0, 30.7, 10.6}),
                 Label("QRLabel4", {58.2, 18.5, 19.8, 4.2}, QStringLiteral("Документ № ")),
                 Data("QRDBText4", {61.1, 23.5, 12.7, 4.2}, "HeadCDS", "NomDoc"),
                 Shape("QRShape9", {83.3, 18.0, 30.7, 10.6}),
                 Label("QRLabel5", {84.9, 18.5, 27.8, 4.2}, QStringLiteral("Дата на документа")),
                 Data("QRDBText1", {95.5, 23.5, 6.9, 4.2}, "HeadCDS", "Date"),
                 Shape("QRShape10", {113.8, 18.0, 40.5, 10.6}),
                 Label("QRLabel18", {114.6, 18.5, 39.2, 4.2},
                       QStringLiteral("Поръчка №,вид д-ст,обект ")),
                 Shape("QRShape11", {154.0, 18.0, 40.2, 10.6}),
                 Label("QRLabel19", {154.8, 18.5, 14.6, 4.2}, QStringLiteral("Разрешил")),
                 Label("HDText", {0, 30.2, 194.2, 4.2}, {}, 10, Bold | Stretch | Centre | Hidden,
                       Centred),
             }),
        Band("ChildBand1", BandKind::ColumnHeader, 9.5,
             {
                 Shape("QRShape8", {0, 0, 194.2, 9.3}),
                 Label("QRLabel6", {7.9, 2.1, 11.9, 4.2}, QStringLiteral("Шифър"), 10, Bold),
                 Label("QRLabel7", {33.3, 2.1, 37.3, 4.2}, QStringLiteral("Партида / Наименование"),
                       10, Bold),
                 Label("QRLabel8", {104.0, 2.1, 10.1, 4.2}, QStringLiteral("Мярка"), 10, Bold),
                 Label("QRLabel9", {125.1, 2.1, 18.0, 6.1}, QStringLiteral("Количество"), 10, Bold,
                       Centred),
                 Label("QRLabel10", {143.9, 2.1, 21.4, 4.2}, QStringLiteral("Годно до :"), 10, Bold,
                       Centred),
                 Label("QRLabel1", {170.9, 2.1, 21.4, 4.2}, QStringLiteral("Годност до:"), 10, Bold,
                       Centred),
             }),
        Band(
            "DetailBand1", BandKind::Detail, 5.0,
            {
                Data("QRDBText2", {0, 0.3, 29.9, 4.0}, "BodyCDS", "NoMat", 8, Fixed),
                Data("QRDBText3", {30.7, 0.3, 71.4, 4.0}, "BodyCDS", "NameMat", 8, Fixed | Stretch),
                Data("QRDBText5", {102.7, 0.3, 12.7, 4.0}, "BodyCDS", "Mesure", 8, 0, Centred),
                Expr("QRExpr1", {115.9, 0.3, 27.3, 4.0},
                     "IF(BodyCDS.NoMat <> '',BodyCDS.Amount,'')", 77, 8, 0, Right),
                Expr("EDCena", {143.9, 0.3, 21.4, 4.0}, "IF(BodyCDS.NoMat <> '',BodyCDS.Price,'')",
                     7, 8, 0, Right),
                Expr("Stojnost", {170.9, 0.3, 21.4, 4.0},
                     "IF(BodyCDS.NoMat <> '',BodyCDS.Value,'')", 777, 8, 0, Centred),
            }),
        Band(
            "SummaryBand1", BandKind::Summary, 52.4,
            {
                Shape("QRShape4", {0, 0.8, 194.5, 1.1}, ElementKind::HLine),
                Label("QRLabel15", {100.8, 2.4, 11.4, 4.2}, QStringLiteral("Всичко"), 10, Bold),
                Expr("QRExpr5", {113.8, 2.4, 29.4, 4.5}, "SUM(BodyCDS.Amount)", 77, 10, 0, Right),
                Expr("QRExpr2", {164.3, 2.4, 29.4, 4.5}, "SUM(BodyCDS.Value)", 777, 10, 0, Right),
                Shape("QRShape3", {0.5, 8.5, 96.6, 12.4}),
                Label("QRLabel2", {1.3, 9.0, 16.7, 4.2}, QStringLiteral("Получател:"), 10, Hidden),
                Data("QRDBText7", {18.5, 9.0, 77.3, 4.2}, "HeadCDS", "Firma", 10,
                     Bold | Fixed | Stretch),
                Label("PoiskalCap", {1.1, 15.3, 14.3, 4.2}, QStringLiteral("Поискал :")),
                Data("PoiskalMol", {15.9, 15.3, 10.6, 4.2}, "HeadCDS", "PolMol", 10, Stretch),
                Shape("QRShape2", {96.8, 8.5, 96.3, 12.4}),
                Label("ChrezCap", {98.2, 9.0, 28.8, 4.2}, QStringLiteral("Място на товарене:"), 10,
                      Stretch),
                Label("MiastoNaTovarene", {128.6, 9.0, 63.2, 4.2}, {}, 10, Bold | Fixed),
                Label("QRLabel3", {98.2, 15.3, 33.6, 4.2}, QStringLiteral("Комплектовал стоката:"),
                      10, Stretch),
                Label("Komplektoval", {132.8, 15.3, 59.5, 4.2}, {}, 10, Fixed),
                Shape("QRShape13", {0.5, 20.6, 96.6, 12.4}),
                Label("SkladPredCap", {1.3, 21.4, 14.0, 4.2}, QStringLiteral("Склад:"), 10, Hidden,
                      Right),
                Label("SkladPred", {17.5, 21.4, 78.1, 4.2}, {}, 10, Bold | Fixed | Hidden),
                Label("OtpusnalCap", {1.1, 27.5, 15.1, 4.2}, QStringLiteral("Отпуснал:")),
                Data("OtpusnalMol", {17.5, 27.5, 9.0, 4.2}, "HeadCDS", "PrMol", 10, Stretch),
                Label("QRLabel21", {84.7, 27.0, 10.8, 4.5}, QStringLiteral("подпис")),
                Shape("QRShape14", {96.8, 20.6, 96.3, 12.4}),
                Label("QRLabel24", {98.2, 21.4, 79.9, 4.2},
                      QStringLiteral("Краен получател   ( длъжност / трите имена и подпис )")),
                Shape("QRShape5", {0.5, 32.8, 192.6, 12.4}),
                Label("QRLabel11", {1.1, 33.9, 42.3, 4.2},
                      QStringLiteral("Превозно средство (номер) :")),
                Label("QRLabel13", {98.2, 33.9, 25.7, 4.2}, QStringLiteral("Дата на доставка:")),
                Label("QRLabel12", {1.1, 40.0, 52.4, 4.2},
                      QStringLiteral("Превозвач (трите имена и подпис) :")),
                Label("OrvanLogo", {0.5, 46.3, 23.5, 5.0}, QStringLiteral(" Orvan v.98W "), 11,
                      Bold | Italic),
                Label("QRLabel36", {25.9, 46.6, 23.8, 4.5}, QStringLiteral("  Tessaline  Ltd."), 10,
                      Bold),
                Label("QRLabel39", {148.2, 46.6, 9.5, 4.2}, QStringLiteral("Printed"), 9, Italic),
                Make("QRSysData2", ElementKind::SysDateTime, {158.8, 46.6, 16.9, 4.2}, 10, 0, Left),
            }),
    };
}

} // namespace

const QString TFormPrintIskane::Caption = QStringLiteral("Искане за разход - печат");

TFormPrintIskane::TFormPrintIskane(const QString& FirmaName) {
    // The bands come first, then the dataset names that the Data elements refer to. DetailSet
    // makes BodyCDS the dataset of the detail rows.
    QuickRep1.Bands = Layout();
    QuickRep1.DataSets = {{QStringLiteral("HeadCDS"), &HeadCDS},
                          {QStringLiteral("BodyCDS"), &BodyCDS}};
    QuickRep1.DetailSet = &BodyCDS;
    // Runs after the bands are installed, because Element finds elements by name within them.
    FormCreate(FirmaName);
}

void TFormPrintIskane::FormCreate(const QString& FirmaName) {
    // F_Text is empty in the layout and receives the firm name here.
    Element(QStringLiteral("F_Text")).Text = FirmaName;
    Element(QStringLiteral("OrvanLogo")).Inverted = true;
}

void TFormPrintIskane::Fill(const ClientDataSet& DetTB, const ClientDataSet& MATTB,
                            int headerRecord) {
    HeadCDS.CopyDataFrom(DetTB);
    // With no index, the header records keep their copied order, and headerRecord counts in that
    // order.
    HeadCDS.SetIndexName({});
    BodyCDS.CopyDataFrom(MATTB);
    BodyCDS.SetIndexFieldNames(QStringLiteral("PrNoSkl"));
    // BodyCDS is indexed and linked to HeadCDS on PrNoSkl, so it follows whichever header record
    // is current.
    BodyCDS.SetMasterSource(&HeadCDS, QStringLiteral("PrNoSkl"));
    HeadCDS.First();
    // Steps forward headerRecord times from the first record. For example, 2 lands on the third
    // record. A value of 0 or less stays on the first record, and a count past the end stops at
    // Eof.
    for (int i = 0; i < headerRecord && !HeadCDS.Eof(); ++i)
        HeadCDS.Next();
    BodyCDS.First();
    // The detail band is switched off when BodyCDS has no rows at this point.
    QuickRep1.Band(QStringLiteral("DetailBand1")).Enabled = !BodyCDS.IsEmpty();
}

void ReportFormat(TFormPrintIskane& Fp, const SessionState& Session) {
    for (ReportBand& band : Fp.QuickRep1.Bands)
        for (ReportElement& element : band.Elements) {
            // Only Expression and DataField elements can receive a mask; labels and shapes never
            // match.
            const bool expression = element.Kind == ElementKind::Expression;
            const bool dataField = element.Kind == ElementKind::DataField;
            // Expressions use tags 7, 77, 777 and so on, while data fields use 9, 99, 999. The
            // same number of digits selects the same mask. For example, QRExpr5 has Tag 77 and
            // gets MaskKol.
            const auto masked = [&](int exprTag, int fieldTag) {
                return (expression && element.Tag == exprTag) ||
                       (dataField && element.Tag == fieldTag);
            };
            // The first match wins. An element whose tag matches none of these keeps its Mask
            // unchanged.
            if (masked(7, 9))
                element.Mask = Session.MaskEdCena;
            else if (masked(77, 99))
                element.Mask = Session.MaskKol;
            else if (masked(777, 999))
                element.Mask = Session.MaskSum;
            else if (masked(7777, 9999))
                element.Mask = Session.MaskValSum;
            else if (masked(77777, 99999))
                element.Mask = Session.MaskvalKurs;
        }
}
