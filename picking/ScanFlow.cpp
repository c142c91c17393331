#include "picking/ScanFlow.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/LotAssignment.h"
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
    if (!Scan.TempCDS.Active())
        return;
    if (Key != QChar(13)) {
        SessionState& Session = Scan.Session;
        const qint64 now = KeyClock();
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
}

void ScanFlow::Enter() {
    // Whatever ends the scan, an error included, leaves the list whole and the buffer empty.
    struct RestoreAtEnd {
        Marking& Scan;
        ~RestoreAtEnd() { Scan.Restore(); }
    } restore{Scan};

    const std::optional<ScannedCode> code = ReadScannedCode(Scan.Session.EAN);
    if (!code) {
        Scan.EmptyBuffer();
        return;
    }
    Mark(*code);
}

void ScanFlow::Mark(const ScannedCode& code) {
    ClientDataSet& TempCDS = Scan.TempCDS;
    if (TempCDS.FindKey({false, code.MatNo, code.Lot})) {
        MarkDirect(code);
        return;
    }
    if (!TempCDS.FindKey({false, code.MatNo, QString(QLatin1String(""))})) {
        Scan.FilterToMaterial(code.MatNo);
        if (TempCDS.IsEmpty()) {
            Scan.RemoveFilter();
            TempCDS.First();
            Scan.EmptyBuffer();
            dialogs().ShowMsg(QStringLiteral("Този артикул липсва в заявката!"), 40, false, {});
            return;
        }
    }
    const QString SMFilt = AccountFilter(TempCDS.FieldByName(QStringLiteral("MatOrStok"))->Value());
    LotAssignment lots(Scan, code, SMFilt);
    lots.Today = Today;
    lots.Run();
}

void ScanFlow::MarkDirect(const ScannedCode& code) {
    ClientDataSet& TempCDS = Scan.TempCDS;
    SessionState& Session = Scan.Session;
    const int Quantity = StrToInt(code.Quantity);
    const double marked = TempCDS.FieldByName(QStringLiteral("ProdSum"))->AsFloat() + Quantity;
    if (marked > TempCDS.FieldByName(QStringLiteral("Amount"))->AsFloat()) {
        dialogs().ShowMsg(QStringLiteral("Надхвърляте заявеното количество"), 37, false, {});
        Scan.CloseScan();
        return;
    }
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
            dialogs().ShowMsg(
                QStringLiteral("Няма достатъчна наличност от избраната позиция:\r\n") + code.MatNo +
                    QLatin1Char('.') + code.Lot + QStringLiteral(" - ") + MatDesc,
                20, false, {});
            Scan.EmptyBuffer();
            return;
        }
    }
    Scan.MarkLine(code.Lot, Quantity);
    Scan.CloseScan();
}
