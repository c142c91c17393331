/*
 * Run takes one scan through the stock check and onto a pick-list line. It loads the material's
 * lot stock from the server into a table indexed by An2 and nets off what the pick list already
 * holds under each lot. It then compares the first remaining lot with the scanned one and asks the
 * storekeeper when they differ. When the lot covers the quantity, the material's first open line
 * is marked, split or refused. Each way out clears the scan buffer and the material filter through
 * Marking and sends a feedback signal.
 */
#include "picking/LotAssignment.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/PickList.h"
#include "picking/StockQuery.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"

namespace {

constexpr int StockDbId = 1;
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;

double FloatOf(const ClientDataSet& cds, const char* field) {
    return cds.FieldByName(QLatin1String(field))->AsFloat();
}

} // namespace

LotAssignment::LotAssignment(Marking& Scan, const ScannedCode& Code, const QString& SMFilt)
    : Scan(Scan)
    , Code(Code)
    , Line(Scan.TempCDS.GetBookmark())
    , SMFilt(SMFilt) {}

LotAssignment::~LotAssignment() = default;

void LotAssignment::Run() {
    if (!LoadStock()) {
        RefuseNoStock();
        return;
    }
    NetAgainstPickList();
    // After netting, an empty table means the pick list already holds all the stock of every lot.
    if (Stock->IsEmpty()) {
        RefuseNoStock();
        return;
    }
    Stock->First();
    // First is the row with the lowest An2 under the index set in LoadStock. A scanned key other
    // than that one needs the storekeeper's consent.
    if (StockAn2() != ScannedKey()) {
        if (!ContinueWithOtherLot())
            return;
        // The oldest lot is short of the quantity, which is why the storekeeper could go on:
        // what counts now is the scanned lot's own stock.
        if (!Stock->FindKey({ScannedKey()})) {
            RefuseNoStock();
            return;
        }
    }
    if (EnoughStock())
        ChooseLine();
}

bool LotAssignment::LoadStock() {
    const QString SQL = StockQuery(Today(), SMFilt, Scan.Session.FromSkl, Code.MatNo);
    std::unique_ptr<QIODevice> ResStream;
    qint64 ResSize = 0;
    qint64 ResIdx = 0; // asks for the in-memory table's format
    // A false return from the server call counts as no stock; only a failed transfer throws.
    if (!Scan.Server().GetSQLResultTb(SQL, ResStream, ResSize, ResIdx, StockDbId))
        return false;
    if (!ReceiveFDStream(ResStream, ResSize, Stock, true, ReceiveBlock, ReceiveAttempts))
        throw PickError(QStringLiteral("Error receiveing CDS Stream"));
    // The key built in NetAgainstPickList and ScannedKey both have the form MatNo.Lot, and FindKey
    // matches them against this index.
    Stock->SetIndexFieldNames(QStringLiteral("An2"));
    Stock->First();
    return !Stock->IsEmpty();
}

void LotAssignment::NetAgainstPickList() {
    ClientDataSet& TempCDS = Scan.TempCDS;
    // FilterToMaterial leaves the cursor on the material's first line, so the loop covers only
    // that material's lines.
    Scan.FilterToMaterial(Code.MatNo);
    for (; !TempCDS.Eof(); TempCDS.Next()) {
        const QString key = TempCDS.FieldByName(QStringLiteral("MatNo"))->AsString() +
                            QLatin1Char('.') +
                            TempCDS.FieldByName(QStringLiteral("Part"))->AsString();
        if (!Stock->FindKey({key}))
            continue;
        const double ProdSum = FloatOf(TempCDS, "ProdSum");
        const double NalKol = StockNalKol();
        // Several lines with the same lot each subtract their ProdSum. For example, NalKol 10 held
        // as 4 keeps 6, while a holding of 10 or more drops the lot from the table.
        if (ProdSum >= NalKol) {
            Stock->Delete();
        } else {
            Stock->Edit();
            Stock->FieldByName(QStringLiteral("NalKol"))->SetAsFloat(NalKol - ProdSum);
            Stock->Post();
        }
    }
}

bool LotAssignment::ContinueWithOtherLot() {
    const QString firstLot = StockAn2().mid(5, 6);
    const QString start = LotIsGreater(firstLot, Code.Lot)
                              ? QStringLiteral("Има налична по-нова партида:")
                              : QStringLiteral("Има налична по-стара партида:");
    const double NalKol = StockNalKol();
    // Going on is offered only when the first lot cannot cover the scanned quantity. For example,
    // 12 against NalKol 10 offers it, and 8 against 10 does not.
    const bool offerToGoOn = StrToInt(Code.Quantity) > NalKol;
    Scan.Tell(ScanOutcome::Question, start + QLatin1Char(' ') + firstLot, Line);
    const int answer =
        dialogs().ShowMsg(start + QStringLiteral("\r\n") + StockAn2() +
                              QStringLiteral("\r\nналично кол-во: ") + FloatToStr(NalKol),
                          28, offerToGoOn, offerToGoOn ? QStringLiteral("Продължи") : QString());
    // Only "Продължи" goes on; a dialog closed in any other way marks nothing.
    if (offerToGoOn && answer == 2)
        return true;
    // Declining clears the scan and drops the stock table, so no line is marked.
    Scan.EmptyBuffer();
    Scan.RemoveFilter();
    Stock.reset();
    return false;
}

bool LotAssignment::EnoughStock() {
    const double NalKol = StockNalKol();
    // The quantity is checked against the current stock row: the first lot, or the scanned lot
    // found after the storekeeper went on.
    if (StrToInt(Code.Quantity) <= NalKol)
        return true;
    Scan.RemoveFilter();
    Scan.Tell(ScanOutcome::Refused, ShortOfStockText(), Line);
    dialogs().ShowMsg(QStringLiteral("Няма достатъчна наличност от избраната позиция:\r\n") +
                          ScannedKey() + QStringLiteral("\r\nналично кол-во:    ") +
                          FloatToStr(NalKol) + QStringLiteral("\r\nнеобходимо кол-во: ") +
                          Code.Quantity,
                      20, false, {});
    Scan.EmptyBuffer();
    return false;
}

void LotAssignment::ChooseLine() {
    ClientDataSet& TempCDS = Scan.TempCDS;
    // The grid stays suspended while the cursor walks the lines; each exit below resumes it,
    // directly or through CloseScan.
    Scan.SuspendGrid();
    Scan.FilterToMaterial(Code.MatNo);
    // Complete lines are skipped; the first line whose ProdSum is below its Amount is the one to
    // fill.
    while (!TempCDS.Eof() && FloatOf(TempCDS, "ProdSum") >= FloatOf(TempCDS, "Amount"))
        TempCDS.Next();
    // No open line left means the scan would go over what the material's lines request.
    if (TempCDS.Eof()) {
        RefuseOverRequest();
        return;
    }
    // An open line that already carries a lot is split rather than given a second lot.
    if (!TempCDS.FieldByName(QStringLiteral("Part"))->AsString().isEmpty()) {
        SplitLine();
        return;
    }
    const int Quantity = StrToInt(Code.Quantity);
    if (Quantity > FloatOf(TempCDS, "Amount")) {
        // The bookmark is taken while the cursor is still on the chosen line, before RemoveFilter,
        // so the signal can point at that line.
        const Bookmark chosen = TempCDS.GetBookmark();
        Scan.RemoveFilter();
        Scan.ResumeGrid();
        Scan.EmptyBuffer();
        Scan.Tell(ScanOutcome::Refused, OverRequestText(), chosen);
        dialogs().ShowMsg(OverRequestText(), 37, false, {});
        return;
    }
    const Bookmark chosen = TempCDS.GetBookmark();
    Scan.MarkLine(Code.Lot, Quantity);
    Scan.Tell(ScanOutcome::Marked, MarkedText(Quantity), chosen);
    Scan.CloseScan();
}

// The line keeps its old lot with what was marked under it; a copy of it takes the rest under
// the scanned lot. A quantity above the rest is marked all the same and shows as a surplus.
void LotAssignment::SplitLine() {
    ClientDataSet& TempCDS = Scan.TempCDS;
    // The remainder is taken before the edit; for example, Amount 10 with ProdSum 4 leaves 6 for
    // the new line.
    const double remainder = FloatOf(TempCDS, "Amount") - FloatOf(TempCDS, "ProdSum");
    QStringList texts;
    // Every field is copied as text, so the appended line starts as a copy of the old one before
    // its own fields are set.
    for (int i = 0; i < TempCDS.FieldCount(); ++i)
        texts << TempCDS.Fields(i)->AsString();

    Scan.EditLine();
    const double ProdSum = FloatOf(TempCDS, "ProdSum");
    // The old line is closed at what it already holds: Amount becomes ProdSum and the line counts
    // as complete.
    TempCDS.FieldByName(QStringLiteral("Amount"))->SetAsFloat(ProdSum);
    TempCDS.FieldByName(QStringLiteral("IsPrice2"))->SetAsBoolean(true);
    TempCDS.FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
    TempCDS.Post();

    Scan.RemoveFilter();
    const int Quantity = StrToInt(Code.Quantity);
    TempCDS.Append();
    for (int i = 0; i < TempCDS.FieldCount(); ++i)
        TempCDS.Fields(i)->SetAsString(texts[i]);
    TempCDS.FieldByName(QStringLiteral("Amount"))->SetAsFloat(remainder);
    TempCDS.FieldByName(QStringLiteral("Part"))->SetAsString(Code.Lot);
    TempCDS.FieldByName(QStringLiteral("ProdSum"))->SetAsFloat(Quantity);
    // The new line is complete only when the scan equals the remainder exactly. With a remainder
    // of 6, a scan of 8 posts ProdSum 8 against Amount 6 and stays open.
    TempCDS.FieldByName(QStringLiteral("IsPrice2"))->SetAsBoolean(remainder == Quantity);
    TempCDS.FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
    Scan.PostNewLine();
    // The new row's bookmark is read before First moves the cursor, so the signal points at the
    // added line.
    const Bookmark added = TempCDS.GetBookmark();
    TempCDS.First();
    Scan.Tell(ScanOutcome::Marked, MarkedText(Quantity), added);
    Scan.CloseScan();
}

void LotAssignment::RefuseNoStock() {
    Scan.RemoveFilter();
    Scan.Tell(ScanOutcome::Refused, QStringLiteral("Няма наличност"), Line);
    dialogs().ShowMsg(QStringLiteral("Няма наличност за избраната позиция!\r\n") + ScannedKey(), 28,
                      false, {});
    Scan.EmptyBuffer();
    // The stock table is released as soon as the scan is refused.
    Stock.reset();
}

void LotAssignment::RefuseOverRequest() {
    Scan.RemoveFilter();
    Scan.ResumeGrid();
    Scan.View.showTotals();
    Scan.EmptyBuffer();
    Scan.Tell(ScanOutcome::Refused, OverRequestText(), Line);
    dialogs().ShowMsg(OverRequestText(), 37, false, {});
    Scan.TempCDS.First();
    Scan.CloseScan();
}

QString LotAssignment::StockAn2() const {
    return Stock->FieldByName(QStringLiteral("An2"))->AsString();
}

double LotAssignment::StockNalKol() const {
    return FloatOf(*Stock, "NalKol");
}
