// Saving the picked document and the grid's context menu on the work form.
#include "picking/Work_Un.h"

#include "app/PickError.h"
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

namespace {

class WorkSaveView : public SaveView {
public:
    explicit WorkSaveView(TWork_Frm& form)
        : Form(form) {}

    QString entryText() const override { return Form.DocNum->text(); }
    QString customerName() const override { return Form.CustName->text(); }
    void disableButtons() override {
        Form.SaveBtn->setEnabled(false);
        Form.ClearBtn->setEnabled(false);
    }
    void enableButtons() override {
        Form.ClearBtn->setEnabled(true);
        Form.TempCDSAfterPost(Form.TempCDS);
    }
    void clearForm() override {
        Form.ClearBtn->setEnabled(false);
        Form.ClearBtnClick();
    }

private:
    TWork_Frm& Form;
};

} // namespace

void TWork_Frm::createSaveAndMenu() {
    PrintIskane = [this](const QString& PData, int SNOMER, int pArh1, int PArh2) {
        Print_Iskane_Prodajba(*DSSrv, Session, PData, SNOMER, pArh1, PArh2);
    };
    connect(SaveBtn, &QPushButton::clicked, this,
            [this] { runGuarded([this] { SaveBtnClick(); }); });
    // The grid's context menu: right button, the menu key, or a long touch.
    DbGrd->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(DbGrd, &QWidget::customContextMenuRequested, this,
            [this] { runGuarded([this] { PopupMenu1Popup(); }); });
    new LongPress(DbGrd->viewport(), [this] { runGuarded([this] { PopupMenu1Popup(); }); });
}

// After the connection broke (a server restart, a network failure) the storekeeper's list can
// still be saved: the session is logged on again with the user and firm of the logon.
void TWork_Frm::reconnect() {
    SQLCn.open();
    DSSrv = std::make_unique<TServerMethods1Client>(SQLCn.dbxConnection(), false);
    QString userSession;
    qint32 usrLang = 0;
    qint32 lastFid = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    DSSrv->UserInit(SQLCn.param(QStringLiteral("DSAuthenticationUser")), userSession, usrLang,
                    lastFid, stream, size);
    qint32 dbState = 0;
    QString dbMsg;
    if (!DSSrv->FirmaLogin(Session.FirmId, stream, size, Session.ArhCounter, dbState, dbMsg))
        throw PickError(QStringLiteral("Грешка при достъп до базата!!!"));
    Session.KartKoefId = DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbKart"),
                                                      QStringLiteral("Mrka_Metro"), false);
}

void TWork_Frm::SaveBtnClick() {
    if (!SQLCn.connected())
        reconnect();
    WorkSaveView view(*this);
    SaveFlow(*DSSrv, Session, *TempCDS, DTSave_CDS, dialogs(), view, PrintIskane, Saving)
        .SaveBtnClick();
}

void TWork_Frm::PopupMenu1Popup() {
    FunctionMenu(*DSSrv, Session, *TempCDS, dialogs(), PrintIskane, [this] {
        UndoScan();
    }).PopupMenu1Popup();
}
