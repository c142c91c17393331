/*
 * Prints a fetched issue document as one report for each header record in DetTB.
 * Print_Iskane_Prodajba walks the headers, counting their position, and builds a fresh form for
 * each one. Prepare sets its elements from server settings, from the veterinary variant when the
 * firm has a registration number, and from the session, then fills the form from the document and
 * applies the number masks. Each report goes to the preview in test mode or to the printer
 * otherwise, and the first printer problem ends the run. Every element name used must exist on the
 * form, because Element throws PickError otherwise.
 */
#include "report/IskaneUnitP.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "report/FormPrintIskane.h"
#include "report/IskaneData.h"
#include "report/ReportPages.h"
#include "report/ReportPrinter.h"
#include "server/ClientProxy_Un.h"
#include "server/RemoteCard.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPrinter>

namespace {

constexpr QChar NUL(0);
// The most characters taken from the part of the title setting after '#'.
constexpr int TitleChars = 100;
constexpr double ExtraTitleHeight = 41.0;
constexpr double VetLeftOfUnit = 102.7;
constexpr double VetDateTop = 23.5;
constexpr double OnePixel = 0.3; // mm, a screen pixel of the form's design

// The firm's veterinary registration number; empty outside the veterinary variant.
QString VeterinaryNumber(TServerMethods1Client& DSSrv) {
    QString reply;
    // A failed lookup or an empty reply gives an empty number, which Prepare treats as outside the
    // veterinary variant.
    if (!DSSrv.NoToName(QStringLiteral("@DBOrvan"), QStringLiteral("Firma"),
                        QStringLiteral("VetNom"), {}, reply) ||
        reply.isEmpty())
        return {};
    return Qstr(reply, 0, NUL);
}

QString Title(const QString& setting, int SNOMER) {
    const qsizetype hash = setting.indexOf(u'#');
    if (hash < 0)
        return setting;
    // A setting "A#B" gives "B" for kinds 788 and 789 and "A" for any other kind; a setting
    // without '#' is used whole.
    if (SNOMER == 788 || SNOMER == 789)
        return setting.mid(hash + 1, TitleChars);
    return setting.left(hash);
}

void Veterinary(TFormPrintIskane& form, TServerMethods1Client& DSSrv, const SessionState& Session,
                const IskaneDocument& document, ClientDataSet& DetTB, const QString& vetNumber) {
    const auto E = [&form](const char* name) -> ReportElement& {
        return form.Element(QLatin1String(name));
    };
    // With setting 303 off the unit price caption and column are hidden, and with 3025 on the
    // signature captions are replaced too, the transport caption taking the text FetchIskane built
    // when there is one.
    if (!ReadBoolNastr(DSSrv, 1, 703, 789, 303, false)) {
        if (ReadBoolNastr(DSSrv, 1, 703, 789, 3025, false)) {
            E("PoiskalMol").Visible = false;
            E("OtpusnalCap").Visible = false;
            E("OtpusnalMol").Visible = false;
            E("PoiskalCap").Text = QStringLiteral("Място на получаване:");
            E("ChrezCap").Text = document.Transport.isEmpty() ? QStringLiteral("Превозно средство:")
                                                              : document.Transport;
        }
        E("QRLabel10").Visible = false;
        E("EDCena").Visible = false;
    }
    // The value column shows Res2, the best-before value Rebuild stored, only on lines that have a
    // material number.
    E("Stojnost").Text = QStringLiteral("IF(BodyCDS.NoMat <> '',BodyCDS.Res2,'')");
    E("QRExpr2").Visible = false;
    E("QRLabel15").Rect.moveLeft(VetLeftOfUnit);
    QString user;
    if (DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("SPotr"),
                       QStringLiteral("SPotrNm_Text"), QString::number(document.UsrId), user))
        E("Komplektoval").Text = Qstr(user, 0, NUL);
    E("MiastoNaTovarene").Text = Session.MiastoNaTovarene;
    // The second box of the date row goes; the first takes its place, less the shared line.
    ReportElement& shape11 = E("QRShape11");
    shape11.Visible = false;
    // E.g. widths 40 and 30 give 40 + 30 - 0.3 = 69.7 mm.
    E("QRShape10").Rect.setWidth(E("QRShape10").Rect.width() + shape11.Rect.width() - OnePixel);
    ReportElement& label18 = E("QRLabel18");
    label18.Text = QStringLiteral("ЕИК:") + Session.FirmaBULSTAT;
    ReportElement& label19 = E("QRLabel19");
    label19.Text = Session.FirmaAddres + QStringLiteral("  тел.") + Session.Firmatelefon;
    label19.Rect.moveTopLeft(QPointF(label18.Rect.left(), VetDateTop));
    E("ZvenoLabel").Text = QStringLiteral("Ветеринарен рег. номер:");
    // The cursor is on the header being prepared, so the number is written into the document
    // itself before Fill copies it.
    DetTB.Edit();
    DetTB.FieldByName(QStringLiteral("PolNameZve"))->SetAsString(vetNumber);
    DetTB.Post();
}

// The report of one header record, ready to paint.
void Prepare(TFormPrintIskane& form, TServerMethods1Client& DSSrv, const SessionState& Session,
             IskaneDocument& document, int header, int SNOMER, int pArh1, int PArh2) {
    ClientDataSet& DetTB = *document.DetTB;
    const auto E = [&form](const char* name) -> ReportElement& {
        return form.Element(QLatin1String(name));
    };
    if (const QString iso = DSSrv.GetNastrX(900, 789, 1, 1); !iso.isEmpty()) {
        E("ISOCap").Visible = true;
        E("ISOCap").Text = iso;
    }
    if (const QString extra = DSSrv.GetNastrX(1, 703, 788, 59); !extra.isEmpty()) {
        // Band throws PickError when the form has no band of this name.
        ReportBand& band = form.QuickRep1.Band(QStringLiteral("TitleBand1"));
        band.Frame = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;
        band.Height = ExtraTitleHeight;
        E("HDText").Visible = true;
        E("HDText").Text = extra;
    }
    if (const QString vetNumber = VeterinaryNumber(DSSrv); !vetNumber.isEmpty())
        Veterinary(form, DSSrv, Session, document, DetTB, vetNumber);
    if (const QString title = DSSrv.GetNastrX(1, 705, 302, 1); !title.isEmpty())
        E("Qr1").Text = Title(title, SNOMER);
    E("SkladPred").Text = DetTB.FieldByName(QStringLiteral("PrNameSkl"))->AsString();
    E("QRLabel2").Visible = true;
    E("SkladPredCap").Visible = true;
    E("SkladPred").Visible = true;
    E("QRL_ARH").Text = QString::number(pArh1) + u'-' + QString::number(PArh2);
    // Fill comes after every change to DetTB so the copies carry them, and ReportFormat after Fill
    // so the masks apply to the filled form.
    form.Fill(DetTB, *document.MATTB, header);
    ReportFormat(form, Session);
    form.QuickRep1.Printed =
        QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

} // namespace

void Print_Iskane_Prodajba(TServerMethods1Client& DSSrv, const SessionState& Session,
                           const QString& PData, int SNOMER, int pArh1, int PArh2) {
    std::optional<IskaneDocument> document =
        FetchIskane(DSSrv, Session, PData, SNOMER, pArh1, PArh2);
    if (!document) {
        dialogs().ShowMsg(QStringLiteral("Документа не е открит"), 36, false, {});
        return;
    }
    ClientDataSet& DetTB = *document->DetTB;
    int header = 0;
    // header advances together with the cursor, so it is the position Fill uses to pick the same
    // header in its copy.
    for (DetTB.First(); !DetTB.Eof(); DetTB.Next(), ++header) {
        // A new form per header, so changes Prepare made for one report never carry into the next.
        TFormPrintIskane form(Session.FirmaName);
        Prepare(form, DSSrv, Session, *document, header, SNOMER, pArh1, PArh2);
        // Checked after Fill, which copies only the current header's lines into BodyCDS.
        if (form.BodyCDS.IsEmpty())
            continue; // a header without lines prints nothing
        const QString title = QStringLiteral("Искане за разход ") +
                              form.HeadCDS.FieldByName(QStringLiteral("NomDoc"))->AsString();
        if (Session.TestMode) {
            dialogs().Preview(TFormPrintIskane::Caption,
                              [&form](QPrinter& printer) { PaintReport(form.QuickRep1, printer); });
        } else if (const QString problem = ReportPrinters().Print(
                       form.QuickRep1, Session.ReportPrinter, title, Session.PrintCopy);
                   !problem.isEmpty()) {
            dialogs().ShowMsg(problem, 36, false, {});
            return;
        }
        // Lets pending events run between reports while keeping user input out.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}
