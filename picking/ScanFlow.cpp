/*
 * Drives marking by scanner at the work form. KeyPress collects characters into the session's EAN
 * buffer, and Enter reads it and marks a pick-list line, either directly or through LotAssignment.
 * Results are told through Scan, a Marking that holds CodeRead, MatNo, Changes and Told for the
 * current scan. Every scan that reaches marking ends in finish, which restores the list and hands
 * what it changed to the view's ScanHistory. F8 (Undo) replays that history backwards.
 */
#include "picking/ScanFlow.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/LotAssignment.h"
#include "picking/ScanHistory.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"

#include <chrono>

qint64 SteadyMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ScanFlow::ScanFlow(TServerMethods1Client* Server, SessionState& Session, ClientDataSet& TempCDS,
                   WorkView& View)
    : Scan(Server, Session, TempCDS, View) {}

void ScanFlow::KeyPress(QChar Key) {
    // Until the list has been loaded, every key is ignored, Enter included.
    if (!Scan.TempCDS.Active())
        return;
    if (Key != QChar(13)) {
        SessionState& Session = Scan.Session;
        const qint64 now = KeyClock();
        // A negative EANLastKeyAt means no key yet. With ScanPause 100, a key at 1000 and the next
        // at 1150, the gap is 150 and the buffer is emptied first; a gap of exactly 100 keeps it.
        if (Session.EANLastKeyAt >= 0 && now - Session.EANLastKeyAt > Session.ScanPause)
            Session.EAN.clear();
        Session.EANLastKeyAt = now;
        CollectCodeChar(Session.EAN, Key);
        return;
    }
    Enter();
}

void ScanFlow::KeyDown(int Key) {
    if (Key == Qt::Key_F9)
        dialogs().ShowMessage(QStringLiteral("F9"));
    else if (Key == Qt::Key_F8)
        Undo();
}

void ScanFlow::Undo() {
    // Restore runs before the history is read, and again if undoing throws, before the error goes
    // on.
    Scan.Restore();
    std::optional<ScanSignal> undone;
    try {
        undone = Scan.View.history().Undo(Scan.TempCDS);
    } catch (...) {
        Scan.Restore();
        throw;
    }
    // No step is left, or the list changed in another way since the last one: this is told as a
    // refusal, with no row to flash.
    if (!undone) {
        Announce(Scan.View.feedback(),
                 {ScanOutcome::Refused, 0, {}, {}, QStringLiteral("Няма сканиране за отмяна")});
        return;
    }
    Scan.View.showTotals();
    // Switching to Undone gives the blue flash and no sound. The row is the one the history put
    // back.
    undone->Outcome = ScanOutcome::Undone;
    undone->Text = QStringLiteral("Отменено: ") + undone->Text;
    Announce(Scan.View.feedback(), *undone);
}

void ScanFlow::Enter() {
    // Kept as a copy, so RefuseUnread still gets the bytes that were read whatever EmptyBuffer
    // does to the session buffer.
    const QByteArray read = Scan.Session.EAN;
    const std::optional<ScannedCode> code = ReadScannedCode(read);
    if (!code) {
        Scan.EmptyBuffer();
        RefuseUnread(read);
        return;
    }
    Scan.CodeRead = ReadableCode(read);
    Scan.MatNo = code->MatNo;
    // Whatever ends the scan, an error included, leaves the list whole and the buffer empty, and
    // what it changed can be undone.
    const auto finish = [&] {
        Scan.Restore();
        // Only a scan that told something goes to the history, and Add drops a scan that changed
        // no row.
        if (Scan.Told)
            Scan.View.history().Add(Scan.Changes, Scan.TempCDS, *Scan.Told);
    };
    try {
        Mark(*code);
    } catch (...) {
        // An error is told as a refusal unless a refusal was already told. Finish still records
        // the scan's changes before the error goes on.
        if (!Scan.Told || Scan.Told->Outcome != ScanOutcome::Refused)
            Scan.Tell(ScanOutcome::Refused, QStringLiteral("Грешка при маркиране"), 0);
        finish();
        throw;
    }
    finish();
}

// Nothing was read or the length is wrong. While the list is empty a number typed into the
// request field ends with Enter too: that is no scan and stays silent.
void ScanFlow::RefuseUnread(const QByteArray& EAN) {
    if (EAN.isEmpty() || Scan.TempCDS.IsEmpty())
        return;
    const qsizetype length = EAN.size();
    Scan.CodeRead = ReadableCode(EAN);
    Scan.MatNo.clear();
    // A length of 12 or 14 here can only be a 14-byte code of zeros only, which ReadScannedCode
    // refuses.
    if (length == 12 || length == 14) {
        Scan.Tell(ScanOutcome::Refused, QStringLiteral("Невалиден код"), 0);
        return;
    }
    // Any other length is reported with its count; only a count of 1 takes the singular word.
    Scan.Tell(ScanOutcome::Refused,
              QStringLiteral("Непълен код: %1 %2")
                  .arg(length)
                  .arg(length == 1 ? QStringLiteral("знак") : QStringLiteral("знака")),
              0);
}

void ScanFlow::Mark(const ScannedCode& code) {
    ClientDataSet& TempCDS = Scan.TempCDS;
    // First tries a line with this exact lot, then a line of the material with an empty lot. If
    // neither is found, the list is filtered to the material.
    if (TempCDS.FindKey({false, code.MatNo, code.Lot})) {
        MarkDirect(code);
        return;
    }
    if (!TempCDS.FindKey({false, code.MatNo, QString(QLatin1String(""))})) {
        Scan.FilterToMaterial(code.MatNo);
        // A material with lines only for other lots goes on to LotAssignment. Only a material
        // absent from the request is refused here, with the filter taken off again.
        if (TempCDS.IsEmpty()) {
            Scan.RemoveFilter();
            TempCDS.First();
            Scan.EmptyBuffer();
            Scan.Tell(ScanOutcome::Refused, QStringLiteral("Артикулът липсва в заявката"), 0);
            dialogs().ShowMsg(QStringLiteral("Този артикул липсва в заявката!"), 40, false, {});
            return;
        }
    }
    // The account condition comes from the current record's MatOrStok.
    const QString SMFilt = AccountFilter(TempCDS.FieldByName(QStringLiteral("MatOrStok"))->Value());
    LotAssignment lots(Scan, code, SMFilt);
    lots.Today = Today;
    lots.Run();
}

void ScanFlow::MarkDirect(const ScannedCode& code) {
    ClientDataSet& TempCDS = Scan.TempCDS;
    SessionState& Session = Scan.Session;
    const Bookmark line = TempCDS.GetBookmark();
    // For example, ProdSum 3 with a quantity text of "0005" gives 8. Against an Amount of 7 that
    // is refused, while an Amount of 8 is accepted.
    const int Quantity = StrToInt(code.Quantity);
    const double marked = TempCDS.FieldByName(QStringLiteral("ProdSum"))->AsFloat() + Quantity;
    if (marked > TempCDS.FieldByName(QStringLiteral("Amount"))->AsFloat()) {
        Scan.Tell(ScanOutcome::Refused, OverRequestText(), line);
        dialogs().ShowMsg(OverRequestText(), 37, false, {});
        Scan.CloseScan();
        return;
    }
    // With CheckNal on, the balance of Smetka/An1/An2.Lot for the session's month and year must
    // cover the line's whole marked total, not only this scan's quantity.
    if (Session.CheckNal) {
        const QString SmStr =
            TempCDS.FieldByName(QStringLiteral("Smetka"))->AsString() + QLatin1Char('/') +
            TempCDS.FieldByName(QStringLiteral("An1"))->AsString() + QLatin1Char('/') +
            TempCDS.FieldByName(QStringLiteral("An2"))->AsString() + QLatin1Char('.') + code.Lot;
        const double balance =
            Scan.Server().SaldoAN(SmStr, Session.Mes, true, false, {}, false, Session.God);
        if (marked > balance) {
            const QString MatDesc = TempCDS.FieldByName(QStringLiteral("MatDesc"))->AsString();
            Scan.RemoveFilter();
            Scan.Tell(ScanOutcome::Refused, ShortOfStockText(), line);
            dialogs().ShowMsg(
                QStringLiteral("Няма достатъчна наличност от избраната позиция:\r\n") + code.MatNo +
                    QLatin1Char('.') + code.Lot + QStringLiteral(" - ") + MatDesc,
                20, false, {});
            Scan.EmptyBuffer();
            return;
        }
    }
    Scan.MarkLine(code.Lot, Quantity);
    Scan.Tell(ScanOutcome::Marked, MarkedText(Quantity), line);
    Scan.CloseScan();
}
