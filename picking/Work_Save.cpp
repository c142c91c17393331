// Saving the picked document and the grid's context menu on the work form.
#include "picking/Work_Un.h"

#include "app/LogonFlow.h"
#include "app/forms/Dialogs.h"
#include "app/forms/ErrorGuard.h"
#include "picking/FunctionMenu.h"
#include "picking/LongPress.h"
#include "picking/PickGrid.h"
#include "picking/SaveFlow.h"
#include "report/IskaneUnitP.h"
#include "server/ClientProxy_Un.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

void TWork_Frm::createSaveAndMenu() {
    // Binds the server proxy and the session, so SaveFlow and FunctionMenu can print a stored
    // document from its four arguments alone.
    PrintIskane = [this](const QString& PData, int SNOMER, int pArh1, int PArh2) {
        Print_Iskane_Prodajba(*DSSrv, Session, PData, SNOMER, pArh1, PArh2);
    };
    connect(SaveBtn, &QPushButton::clicked, this,
            [this] { runGuarded([this] { SaveBtnClick(); }); });
    // The grid's context menu: right button, the menu key, or a long touch.
    DbGrd->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DbGrd, &QWidget::customContextMenuRequested, this,
            [this] { runGuarded([this] { PopupMenu1Popup(); }); });
    // A long touch on the grid opens the same menu as the right button or the menu key.
    new LongPress(DbGrd->viewport(), [this] { runGuarded([this] { PopupMenu1Popup(); }); });
}

void TWork_Frm::SaveBtnClick() {
    // A closed connection triggers a new logon before SaveFlow runs.
    if (!SQLCn.connected())
        logOnAgain(*this);
    SaveFlow(*DSSrv, Session, *TempCDS, DTSave_CDS, dialogs(), *this, PrintIskane, Saving).run();
}

void TWork_Frm::PopupMenu1Popup() {
    // The menu's undo entry goes through UndoScan, the same ScanFlow undo that F8 uses.
    FunctionMenu(*DSSrv, Session, *TempCDS, dialogs(), PrintIskane, [this] {
        UndoScan();
    }).PopupMenu1Popup();
}
