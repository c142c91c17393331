// Loading a request by number, or a day by its period code, into the work form's pick list.
#include "picking/Work_Un.h"

#include "app/forms/Dialogs.h"
#include "picking/PickGrid.h"
#include "picking/RequestLoadFlow.h"
#include "server/ClientProxy_Un.h"

void TWork_Frm::DocNumKeyPress(QChar& Key) {
    if (Key == QChar(13))
        DbGrd->setFocus();
}

void TWork_Frm::DocNumExit() {
    // Also before the logon, when there is no server to ask.
    if (entryText().isEmpty() || entryLocked())
        return;
    RequestLoadFlow(*DSSrv, Session, *TempCDS, DTSave_CDS, dialogs(), *this).run();
}
