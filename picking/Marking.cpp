/*
 * Gathers the shared steps a scan uses on the pick list: filtering to one material, suspending and
 * resuming the grid, editing, marking and adding lines, clearing the session's scan buffer, and
 * reporting the outcome. GridSuspended pairs each DisableControls with one EnableControls. The
 * destructor resumes the grid, so a scan that leaves early does not leave it disabled. Edited and
 * added lines are recorded in Changes, and Tell keeps the last signal in Told while announcing it
 * through the view's feedback.
 */
#include "picking/Marking.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "dataset/ClientDataSet.h"
#include "picking/WorkView.h"

QString MarkedText(int Quantity) {
    return QStringLiteral("Маркирано: %1").arg(Quantity);
}

QString OverRequestText() {
    return QStringLiteral("Надхвърляте заявеното количество");
}

QString ShortOfStockText() {
    return QStringLiteral("Няма достатъчна наличност");
}

Marking::Marking(TServerMethods1Client* Server, SessionState& Session, ClientDataSet& TempCDS,
                 WorkView& View)
    : Session(Session)
    , TempCDS(TempCDS)
    , View(View)
    , ServerProxy(Server) {}

Marking::~Marking() {
    ResumeGrid();
}

TServerMethods1Client& Marking::Server() const {
    // A missing proxy raises PickError instead of being dereferenced.
    if (!ServerProxy)
        throw PickError(QStringLiteral("Not connected to the server."));
    return *ServerProxy;
}

void Marking::FilterToMaterial(const QString& MatNo) {
    TempCDS.SetFilter(QStringLiteral("(MatNo=") + sqlString(MatNo) + QLatin1Char(')'));
    TempCDS.SetFiltered(true);
    // First puts the cursor on the material's first line, where callers start their walk.
    TempCDS.First();
}

void Marking::RemoveFilter() {
    TempCDS.SetFilter({});
    TempCDS.SetFiltered(false);
}

void Marking::SuspendGrid() {
    // The flag makes repeated calls disable controls only once, so a single ResumeGrid enables
    // them again.
    if (!GridSuspended)
        TempCDS.DisableControls();
    GridSuspended = true;
}

void Marking::ResumeGrid() {
    if (GridSuspended)
        TempCDS.EnableControls();
    GridSuspended = false;
}

void Marking::EmptyBuffer() {
    Session.EAN.clear();
}

void Marking::EditLine() {
    Changes.Editing(TempCDS);
    TempCDS.Edit();
}

void Marking::PostNewLine() {
    TempCDS.Post();
    // The bookmark is read after Post, once the new row is in the set.
    Changes.Added << TempCDS.GetBookmark();
}

void Marking::MarkLine(const QString& Lot, int Quantity) {
    EditLine();
    Field* Part = TempCDS.FieldByName(QStringLiteral("Part"));
    // A line that already has a lot keeps it; only an empty Part takes the scanned one.
    if (Part->AsString().isEmpty())
        Part->SetAsString(Lot);
    Field* ProdSum = TempCDS.FieldByName(QStringLiteral("ProdSum"));
    ProdSum->SetAsFloat(ProdSum->AsFloat() + Quantity);
    // The line is complete only when the sum equals Amount exactly. With Amount 10 and ProdSum 6,
    // adding 4 completes it and adding 5 does not.
    TempCDS.FieldByName(QStringLiteral("IsPrice2"))
        ->SetAsBoolean(TempCDS.FieldByName(QStringLiteral("Amount"))->AsFloat() ==
                       ProdSum->AsFloat());
    TempCDS.FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
    TempCDS.Post();
    TempCDS.First();
}

void Marking::CloseScan() {
    EmptyBuffer();
    RemoveFilter();
    ResumeGrid();
    View.showTotals();
}

void Marking::Restore() {
    // On an inactive set only the grid and the buffer are restored. Otherwise an edit still open
    // is cancelled before the filter comes off.
    if (TempCDS.Active()) {
        if (TempCDS.State() != DataSetState::Browse)
            TempCDS.Cancel();
        RemoveFilter();
    }
    ResumeGrid();
    EmptyBuffer();
}

void Marking::Tell(ScanOutcome Outcome, const QString& Text, Bookmark Row) {
    QString Material = MatNo;
    // Row 0 stands for no line, and the material then falls back to MatNo; any other row supplies
    // its own MatNo and MatDesc.
    if (Row != 0)
        Material = TempCDS.TextAt(Row, TempCDS.FieldByName(QStringLiteral("MatNo"))->Index()) +
                   QLatin1Char(' ') +
                   TempCDS.TextAt(Row, TempCDS.FieldByName(QStringLiteral("MatDesc"))->Index());
    Told = ScanSignal{Outcome, Row, CodeRead, Material, Text};
    Announce(View.feedback(), *Told);
}
