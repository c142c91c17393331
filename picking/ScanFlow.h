#pragma once

#include "picking/Marking.h"
#include "picking/ScanCode.h"

#include <QDate>

#include <functional>

// Marking by scanned codes. The work form's key preview hands it every character typed on the
// form; on Enter the collected code is read, its line found and marked, directly when the lot is
// on an open line of the material, otherwise by the lot rules (LotAssignment).
qint64 SteadyMilliseconds();

class ScanFlow {
public:
    ScanFlow(TServerMethods1Client* Server, SessionState& Session, ClientDataSet& TempCDS,
             WorkView& View);

    // A character key, Enter included. Before the first load nothing is collected.
    void KeyPress(QChar Key);
    // A key going down anywhere on the form (a Qt key code); F8 undoes the last scan.
    void KeyDown(int Key);
    // Puts the pick list back as it was before the last scan that changed it; nothing goes to
    // the server.
    void Undo();

    // Milliseconds of a steady clock; a pause longer than the session's ScanPause before a
    // character empties the buffer first, so a stray key does not spoil the next scan.
    std::function<qint64()> KeyClock = SteadyMilliseconds;

    // The day that picks the stock query's year and months.
    std::function<QDate()> Today = [] { return QDate::currentDate(); };

private:
    void Enter();
    // Enter on a buffer that holds no code.
    void RefuseUnread(const QByteArray& EAN);
    void Mark(const ScannedCode& code);
    void MarkDirect(const ScannedCode& code);

    Marking Scan;
};
