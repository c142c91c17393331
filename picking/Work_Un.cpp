#include "picking/Work_Un.h"

#include "app/forms/Dialogs.h"
#include "app/forms/ErrorGuard.h"
#include "app/forms/KeyPreview.h"
#include "app/forms/Logon_un.h"
#include "app/forms/ScreenFonts.h"
#include "picking/LockCountdown.h"
#include "picking/ScanFlow.h"
#include "picking/WorkFeedback.h"
#include "server/ClientProxy_Un.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpressionValidator>

TWork_Frm* Work_Frm = nullptr;

TWork_Frm::TWork_Frm(QWidget* parent)
    : QWidget(parent)
    , DocNum(new QLineEdit(this))
    , Lock(Session.LockCounter, {serverLog(DSSrv), [this] { SQLCn.close(); }, [this] { EndRun(); }},
           this) {
    new KeyPreview(
        this, [this](QChar& Key) { runGuarded([&] { FormKeyPress(Key); }); },
        [this](int Key) { runGuarded([&] { FormKeyDown(Key); }); });
    setWindowTitle(QStringLiteral("Комплектоване по заявка"));
    setFixedSize(480, 599);
    // Moves over the form itself count as user actions, with or without a button held.
    setMouseTracking(true);

    DocNum->setGeometry(10, 5, 121, 30);
    DocNum->setFont(timesBold(19));
    DocNum->setToolTip(QStringLiteral("Номер Заявка"));
    DocNum->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), DocNum));

    createPickList();
    OwnFeedback = std::make_unique<WorkFeedback>(*DbGrd, *LastScan);
    FeedbackSeam = OwnFeedback.get();
    createSaveAndMenu();
    Lock.Countdown =
        LockCountdownLabel(this, [this] { FeedbackSeam->Play(FeedbackSound::LockWarning); });

    setDialogOwner(this);
    setLogonTarget(this);
}

TWork_Frm::~TWork_Frm() {
    if (logonTarget() == this)
        setLogonTarget(nullptr);
    if (dialogOwner() == this)
        setDialogOwner(nullptr);
}

void TWork_Frm::showAfterLogon() {
    show();
    activateWindow();
    DocNum->setFocus();
}

void TWork_Frm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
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
    if (Key == Qt::Key_F8)
        Lock.Renew();
    ScanFlow(DSSrv.get(), Session, *TempCDS, *this).KeyDown(Key);
}

void TWork_Frm::UndoScan() {
    ScanFlow(DSSrv.get(), Session, *TempCDS, *this).Undo();
}

void TWork_Frm::mouseMoveEvent(QMouseEvent* event) {
    // A move reaches the form also when a control under the pointer passes it on; only the
    // parts of the form that no control covers count.
    if (!childAt(event->position().toPoint()))
        runGuarded([this] { FormMouseMove(); });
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
    dialogs().cancelAll();
    QCoreApplication::exit(0);
    close();
}
