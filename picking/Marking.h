#pragma once

#include "picking/ScanFeedback.h"
#include "picking/ScanHistory.h"

#include <QString>

#include <optional>

class ClientDataSet;
class TServerMethods1Client;
class WorkView;
struct SessionState;

// What the last-scan line says of outcomes that several steps reach.
QString MarkedText(int Quantity);
QString OverRequestText(); // the message itself
QString ShortOfStockText();

// The pick list, session and server one scan works on, and the steps that scans share.
class Marking {
public:
    Marking(TServerMethods1Client* Server, SessionState& Session, ClientDataSet& TempCDS,
            WorkView& View);
    ~Marking();
    Marking(const Marking&) = delete;
    Marking& operator=(const Marking&) = delete;

    // PickError when the work form is not connected.
    TServerMethods1Client& Server() const;
    SessionState& Session;
    ClientDataSet& TempCDS;
    WorkView& View;

    // Only the lines of one material are seen, in index order, from the first.
    void FilterToMaterial(const QString& MatNo);
    void RemoveFilter();
    // The grid stops following the pick list until ResumeGrid.
    void SuspendGrid();
    void ResumeGrid();
    void EmptyBuffer();
    // Every change of a scan goes through these two, so that the scan can be undone: the current
    // line is edited (as TempCDS.Edit()), an appended line is posted (as TempCDS.Post()).
    void EditLine();
    void PostNewLine();
    // Adds Quantity under Lot to the current line, which takes the lot if it has none yet.
    void MarkLine(const QString& Lot, int Quantity);
    // The end of every handled scan: buffer emptied, filter removed, grid following, totals.
    void CloseScan();
    // Whatever ended the scan, no edit stays pending, no filter stays on, the grid follows the
    // list and the buffer is empty.
    void Restore();

    // What the storekeeper hears and sees of the scan's end, told before any message it shows.
    // Row is the pick-list record concerned, 0 for none.
    void Tell(ScanOutcome Outcome, const QString& Text, Bookmark Row);
    QString CodeRead;               // the characters of the scan, as read
    QString MatNo;                  // the scanned material
    std::optional<ScanSignal> Told; // the last thing told of this scan
    ScanHistory::Changes Changes;

private:
    TServerMethods1Client* ServerProxy;
    bool GridSuspended = false;
};
