/*
 * Fetches an issue document from the server as a dataset stream and rebuilds it into two printable
 * datasets: warehouse header records in DetTB and line records in MATTB, joined by PrNoSkl.
 * FetchIskane reads the printing settings, creates both datasets from server templates, then walks
 * the document's records, and BelR decides whether a record's Sud text goes to Rebuild::Header or
 * Rebuild::Line. Line calls WarehouseHeader before appending, so a line's header is always in
 * DetTB before the line is. Lookups go through NoToName, whose reply holds its values separated by
 * NUL characters.
 */
#include "report/IskaneData.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "server/RemoteCard.h"

#include <QDate>

namespace {

// Separator between the values of a NoToName reply, read with Qstr and QstrLength.
constexpr QChar NUL(0);
// BelR values that mark a document record as a header record or a line record; records with any
// other BelR are skipped.
constexpr int BelRHeader = 3011;
constexpr int BelRLine = 3014;
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;
const QString DateForm = QStringLiteral("dd.MM.yyyy");

// Value i of a look-up reply, empty when the reply has fewer values.
QString ValueOrEmpty(const QString& reply, int i) {
    // Compares i with the value count of the reply before reading it, so a shorter reply gives an
    // empty string instead of a read past its last value.
    return i < QstrLength(reply, NUL) ? Qstr(reply, i, NUL) : QString();
}

double Number(const QString& text) {
    const double value = double(StrToValue(text));
    // StrToValue answers NoValue for text it cannot read; that becomes a PickError naming the text
    // rather than a number on the report.
    if (value == NoValue)
        throw PickError(QStringLiteral("'%1' is not a valid number").arg(text));
    return value;
}

// Header and line records of the document into DetTB and MATTB.
class Rebuild {
public:
    Rebuild(TServerMethods1Client& DSSrv, const SessionState& Session, IskaneDocument& Out)
        : DSSrv(DSSrv)
        , Session(Session)
        , Out(Out)
        , DetTB(*Out.DetTB)
        , MATTB(*Out.MATTB) {}

    // Set by FetchIskane from the settings and the firm's record before Header or Line runs; they
    // choose how Line fills NoMat, Price and Value.
    bool PriceFLG = false;
    bool FLKolOnly = false;
    bool AltNumFl = false;
    bool VFL = false;

    void Header(const QStringList& lines);
    void Line(const QStringList& lines);

private:
    void WarehouseHeader(const QStringList& lines);
    void SetText(ClientDataSet& set, const char* field, const QString& text) {
        set.FieldByName(QLatin1String(field))->SetAsString(text);
    }

    TServerMethods1Client& DSSrv;
    const SessionState& Session;
    IskaneDocument& Out;
    ClientDataSet& DetTB;
    ClientDataSet& MATTB;
};

void Rebuild::Header(const QStringList& lines) {
    DetTB.Append();
    const QString date = sudLine(lines, 2).trimmed();
    // A document saved without a date (setting 750) has an empty date line; it prints no date.
    if (!date.isEmpty()) {
        const QDate read = QDate::fromString(date, DateForm);
        if (!read.isValid())
            throw PickError(QStringLiteral("'%1' is not a valid date").arg(date));
        DetTB.FieldByName(QStringLiteral("date"))->SetAsDate(read);
    }
    SetText(DetTB, "NomDoc", sudLine(lines, 1));
    SetText(DetTB, "PolMol", sudLine(lines, 24));
    SetText(DetTB, "Firma", sudLine(lines, 22) + u'-' + sudLine(lines, 23));
    SetText(DetTB, "KrPol", sudLine(lines, 10));
    SetText(DetTB, "PolNameZve", Session.VetNOmer);
    if (lines.size() > 11) {
        const QString sklad = sudLine(lines, 11);
        QString name;
        const QString warehouse = DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("Skld"),
                                                 QStringLiteral("Text_Text"), sklad, name)
                                      ? Qstr(name, 0, NUL)
                                      : sudLine(lines, 12);
        Out.Transport = DSSrv.GetNastrX(1, 703, 789, 3051) + u' ' + sklad + u' ' + warehouse;
    }
    // PrNoSkl stays null here, which is how WarehouseHeader knows this record still waits for its
    // warehouse.
    DetTB.Post();
}

void Rebuild::WarehouseHeader(const QStringList& lines) {
    const QString sklad = sudLine(lines, 7);
    // Locate leaves the cursor on an existing header, so every line of one warehouse shares it and
    // nothing is added.
    if (DetTB.Locate(QStringLiteral("PrNoSkl"), {sklad}))
        return;
    // The header record is completed by the first line; every further warehouse starts as a
    // copy of the header the cursor is on.
    if (DetTB.RecordCount() == 1 && DetTB.FieldByName(QStringLiteral("PrNoSkl"))->IsNull()) {
        DetTB.First();
        DetTB.Edit();
    } else {
        QStringList texts;
        // With no record in DetTB there is nothing to copy and the new header starts empty.
        if (!DetTB.IsEmpty())
            for (int i = 0; i < DetTB.FieldCount(); ++i)
                texts << DetTB.Fields(i)->AsString();
        DetTB.Append();
        for (int i = 0; i < texts.size(); ++i)
            DetTB.Fields(i)->SetAsString(texts[i]);
    }
    SetText(DetTB, "PrNoSkl", sklad);
    // The line's key is appended to whatever NomDoc the record already holds, e.g. "125" and key
    // "A7" give "125-A7".
    SetText(DetTB, "NomDoc",
            DetTB.FieldByName(QStringLiteral("NomDoc"))->AsString() + u'-' + sudLine(lines, 0));
    // An unknown warehouse gets no name rather than the previous warehouse's.
    QString reply;
    QString name;
    QString mol;
    if (DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("Skld"),
                       QStringLiteral("Text_Text,Mol"), sklad, reply)) {
        name = Qstr(reply, 0, NUL);
        mol = Qstr(reply, 1, NUL);
    }
    SetText(DetTB, "PrNameSkl", sklad + u'-' + name);
    SetText(DetTB, "PrMol", mol);
    DetTB.Post();
}

void Rebuild::Line(const QStringList& lines) {
    WarehouseHeader(lines);
    const QString key = sudLine(lines, 0);
    MATTB.Append();
    SetText(MATTB, "PrNoSkl", sudLine(lines, 7));

    QString NoMat;
    QString lot;
    // With VFL and no measure on the line, the key is split at its last '.': "123.45" gives
    // material "123" and lot "45". The lookup below still uses the whole key.
    if (VFL && sudLine(lines, 2).isEmpty()) {
        NoMat = Partid2Vid(key);
        lot = PartidFromVidStr(key, QStringLiteral("."));
    } else {
        NoMat = sudLine(lines, 1);
    }

    // A material that is not found has no coefficient or second measure of its own.
    QString name;
    QString bestBefore;
    QString colour;
    double coefficient = 0;
    QString secondMeasure;
    QString material;
    if (DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("Mat"),
                       QStringLiteral("Text_Text,Partida,AltNum,Koef,SecondMr,GarPer,Color,"
                                      "FIxGodnost"),
                       key, material)) {
        const QString yymmdd = sudLine(lines, 27);
        const QString lotDate = yymmdd.mid(4, 2) + yymmdd.mid(2, 2) + yymmdd.mid(0, 2);
        NoMat = key;
        name = u'L' + lotDate + QStringLiteral(" / ") + Qstr(material, 0, NUL);
        // Value 7 may be missing from the reply, so it is read through ValueOrEmpty.
        bestBefore = ValueOrEmpty(material, 7);
        const QString altNum = Qstr(material, 2, NUL);
        if (AltNumFl && !altNum.trimmed().isEmpty())
            NoMat = altNum;
        // An unreadable coefficient counts as 0, so under FLKolOnly Value becomes 0.
        coefficient = double(StrToValueDef(Qstr(material, 3, NUL), 0));
        secondMeasure = Qstr(material, 4, NUL);
        colour = Qstr(material, 6, NUL);
    }
    if (!lot.isEmpty())
        name += QStringLiteral(" / ") + lot;

    const double amount = Number(sudLine(lines, 4));
    SetText(MATTB, "NoMat", NoMat);
    SetText(MATTB, "Namemat", name);
    MATTB.FieldByName(QStringLiteral("Amount"))->SetAsFloat(amount);
    SetText(MATTB, "Mesure", sudLine(lines, 2));
    SetText(MATTB, "Res2", bestBefore);
    SetText(MATTB, "Res3", colour);
    if (FLKolOnly) {
        MATTB.FieldByName(QStringLiteral("Value"))
            ->SetAsFloat(double(BestRound(amount * coefficient, Session.MaskKol)));
        QString measure;
        SetText(MATTB, "Res1",
                DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("Mrka"),
                               QStringLiteral("TextS_Text"), secondMeasure, measure)
                    ? Qstr(measure, 0, NUL)
                    : QString());
    } else if (PriceFLG) {
        // Price and Value are left null rather than zero.
        MATTB.FieldByName(QStringLiteral("Price"))->Clear();
        MATTB.FieldByName(QStringLiteral("Value"))->Clear();
    } else {
        const double value = Number(sudLine(lines, 5));
        MATTB.FieldByName(QStringLiteral("Value"))->SetAsFloat(value);
        // Unit price is derived from the sum: value 30 for amount 12 gives 2.5; amount 0 gives
        // price 0 instead of a division by zero.
        MATTB.FieldByName(QStringLiteral("Price"))->SetAsFloat(amount != 0 ? value / amount : 0);
    }
    MATTB.Post();
}

} // namespace

QString Partid2Vid(const QString& Part) {
    const qsizetype dot = Part.lastIndexOf(u'.');
    // "A.B.C" gives "A.B"; "ABC" stays "ABC".
    return dot < 0 ? Part : Part.left(dot);
}

QString PartidFromVidStr(const QString& PR, const QString& PStr) {
    if (PStr.isEmpty())
        return {};
    // Only the first character of PStr is searched for.
    const qsizetype at = PR.lastIndexOf(PStr.at(0));
    return at < 0 ? QString() : PR.mid(at + 1);
}

std::optional<IskaneDocument> FetchIskane(TServerMethods1Client& DSSrv, const SessionState& Session,
                                          const QString& PData, int SNOMER, int pArh1, int PArh2) {
    const bool PriceFLG = ReadBoolNastr(DSSrv, 1, 703, 789, 302, false);
    // The archive numbers find the document; a date that does not read sends year and month 0.
    const QDate date = QDate::fromString(PData.trimmed(), DateForm);
    IskaneDocument out;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    qint64 index = 0;
    std::unique_ptr<ClientDataSet> document;
    // The stream is received in blocks of ReceiveBlock bytes with up to ReceiveAttempts tries; a
    // failure of either call gives nothing, which the caller shows as a document not found.
    if (!DSSrv.ExtractDocument(date.isValid() ? date.year() : 0, date.isValid() ? date.month() : 0,
                               SNOMER, pArh1, PArh2, true, out.UsrId, stream, size, index, true,
                               PData, {}) ||
        !ReceiveCDSStream(stream, size, document, true, ReceiveBlock, ReceiveAttempts))
        return std::nullopt;

    const bool FLKolOnly = ReadBoolNastr(DSSrv, 1, 703, 789, 3037, false);
    const bool AltNumFl = ReadBoolNastr(DSSrv, 1, 703, 789, 801, false);
    // Both datasets are built from server templates; a missing template is an error, unlike a
    // missing document.
    for (const auto& [set, name] : {std::pair{&out.MATTB, QStringLiteral("SprintIsk")},
                                    std::pair{&out.DetTB, QStringLiteral("SprintIskOb")}})
        if (!CreateCDS_ANDRemoteBorrowTable(DSSrv, *set, name, true))
            throw PickError(QStringLiteral("The server did not send the template %1").arg(name));
    QString firm;
    // VFL holds only when the VetNom lookup succeeds and its first value is not empty.
    const bool VFL = DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("Firma"),
                                    QStringLiteral("ST_VALUE"), QStringLiteral("VetNom"), firm) &&
                     !ValueOrEmpty(firm, 0).isEmpty();

    Rebuild rebuild(DSSrv, Session, out);
    rebuild.PriceFLG = PriceFLG;
    rebuild.FLKolOnly = FLKolOnly;
    rebuild.AltNumFl = AltNumFl;
    rebuild.VFL = VFL;
    // The two fields are looked up once and read per record as the cursor moves.
    const Field* BelR = document->FieldByName(QStringLiteral("BelR"));
    const Field* Sud = document->FieldByName(QStringLiteral("Sud"));
    for (document->First(); !document->Eof(); document->Next()) {
        if (BelR->AsInteger() == BelRHeader)
            rebuild.Header(sudLines(Sud->AsString()));
        else if (BelR->AsInteger() == BelRLine)
            rebuild.Line(sudLines(Sud->AsString()));
    }
    // The reports follow the order in which the warehouses first appear.
    out.DetTB->SetIndexName({});
    out.MATTB->SetIndexName({});
    return out;
}
