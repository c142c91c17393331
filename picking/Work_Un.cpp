#include "Work_Un.h"

#include "ClientProxy_Un.h"
#include "Dialogs.h"
#include "ErrorGuard.h"
#include "KeyPreview.h"
#include "LockCountdown.h"
#include "PickError.h"
#include "ScanFlow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>

TWork_Frm* Work_Frm = nullptr;

TWork_Frm::TWork_Frm(QWidget* parent)
    : QWidget(parent)
    , DocNum(new QLineEdit(this))
    , Lock(Session.LockCounter,
           {[this](const QString& MsgType, const QString& Msg) {
                if (!DSSrv)
                    throw PickError(QStringLiteral("Not connected to the server."));
                DSSrv->RemoteLogMessage(MsgType, Msg);
            },
            [this] { SQLCn.close(); }, [this] { EndRun(); }},
           this) {
    new TKeyPreview(
        this, [this](QChar& Key) { RunGuarded([&] { FormKeyPress(Key); }); },
        [this](int Key) { RunGuarded([&] { FormKeyDown(Key); }); });
    setWindowTitle(QStringLiteral("Комплектоване по заявка"));
    setFixedSize(480, 599);
    // Moves over the form itself count as user actions, with or without a button held.
    setMouseTracking(true);

    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setPixelSize(19);
    DocNum->setGeometry(10, 5, 121, 30);
    DocNum->setFont(font);
    DocNum->setToolTip(QStringLiteral("Номер Заявка"));
    DocNum->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), DocNum));

    CreatePickList();
    Lock.Countdown = LockCountdownLabel(this);

    SetDialogOwner(this);
    SetLogonTarget(this);
}

TWork_Frm::~TWork_Frm() {
    if (LogonTarget() == this)
        SetLogonTarget(nullptr);
    if (DialogOwner() == this)
        SetDialogOwner(nullptr);
}

void TWork_Frm::ShowAfterLogon() {
    show();
    activateWindow();
    DocNum->setFocus();
}

void TWork_Frm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        RunGuarded([this] { FormShow(); });
}

void TWork_Frm::FormShow() {
    Lock.Start();
}

// Every character typed anywhere on the form, scanner input included, comes here first.
void TWork_Frm::FormKeyPress(QChar& Key) {
    Lock.Renew();
    ScanFlow flow(DSSrv.get(), Session, *TempCDS, *this);
    if (KeyClock)
        flow.KeyClock = KeyClock;
    flow.KeyPress(Key);
}

void TWork_Frm::FormKeyDown(int Key) {
    ScanFlow(DSSrv.get(), Session, *TempCDS, *this).KeyDown(Key);
}

void TWork_Frm::mouseMoveEvent(QMouseEvent* event) {
    // A move reaches the form also when a control under the pointer passes it on; only the
    // parts of the form that no control covers count.
    if (!childAt(event->position().toPoint()))
        RunGuarded([this] { FormMouseMove(); });
    QWidget::mouseMoveEvent(event);
}

void TWork_Frm::FormMouseMove() {
    Lock.Renew();
}

void TWork_Frm::DbGrdMouseMove() {
    Lock.Renew();
}

void TWork_Frm::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    FormClose();
}

// However the work form is closed, the run ends once the current handler returns.
void TWork_Frm::FormClose() {
    QCoreApplication::exit(0);
}

void TWork_Frm::EndRun() {
    Dialogs().CancelAll();
    QCoreApplication::exit(0);
    close();
}
