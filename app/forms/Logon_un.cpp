/*
 * Builds the logon window, the application's main window. It holds a user number field, a password
 * field, a logon button and a toggle for a touch keyboard that grows the window from 165 to 500
 * pixels tall. Every handler runs through runGuarded, so an error shows as a box and the window
 * stays open. The logon button passes the registered LogonTarget, the dialogs() service and this
 * form, as a LogonView, to LogonFlow. The private overrides give that flow the field texts and let
 * it clear or focus the password, hide the form and end the run.
 */
#include "app/forms/Logon_un.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/forms/ButtonPictures.h"
#include "app/forms/Dialogs.h"
#include "app/forms/EnterToTab.h"
#include "app/forms/ErrorGuard.h"
#include "app/forms/KeyPreview.h"
#include "app/forms/ScreenFonts.h"
#include "app/forms/TouchKeyboard.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TLogon_Frm* Logon_Frm = nullptr;

namespace {
// This stays null until the work form registers. Until then FormShow records no version and
// LogonBtnClick throws.
LogonTarget* Target = nullptr;

// Both fields share x, width and font; only their y differs, 18 for the user number and 73 for the
// password.
QLineEdit* makeField(QWidget* parent, int y) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(199, y, 126, 44);
    field->setAlignment(Qt::AlignCenter);
    field->setFont(timesBold(32));
    return field;
}

} // namespace

void setLogonTarget(LogonTarget* target) {
    Target = target;
}

LogonTarget* logonTarget() {
    return Target;
}

void GetFileVerssion(int& Major1, int& Major2, int& Minor1, int& Minor2) {
    Major1 = PICK_VERSION_MAJOR;
    Major2 = PICK_VERSION_MINOR;
    Minor1 = PICK_VERSION_PATCH;
    Minor2 = PICK_VERSION_TWEAK;
}

// The fourth number is padded only up to three digits: 12 gives "012", while 1234 stays "1234".
QString versionText(int Major1, int Major2, int Minor1, int Minor2) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Major1)
        .arg(Major2)
        .arg(Minor1)
        .arg(Minor2, 3, 10, QLatin1Char('0'));
}

TLogon_Frm::TLogon_Frm(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , Label1(new QLabel(QStringLiteral("Потребител №"), this))
    , Label2(new QLabel(QStringLiteral("Парола :"), this))
    , UserId(makeField(this, 18))
    , Pass(makeField(this, 73))
    , LogonBtn(new QPushButton(logonPicture(), QStringLiteral("В Х О Д"), this))
    , SpeedButton1(new QToolButton(this))
    , KeyBrd(new TouchKeyboard(this)) {
    // The preview is parented to the form, so it lives as long as the form. The key is captured by
    // reference, so the 0 that EnterToTab writes reaches the preview and swallows the Enter.
    new KeyPreview(this, [this](QChar& Key) { runGuarded([&] { FormKeyPress(Key); }); });
    Label1->setGeometry(8, 23, 177, 31);
    Label1->setFont(timesBold(27));
    Label2->setGeometry(57, 76, 128, 36);
    Label2->setFont(timesBold(32));
    // Masked: a password in the clear on a shared terminal is read over the shoulder.
    Pass->setEchoMode(QLineEdit::Password);
    LogonBtn->setGeometry(333, 73, 132, 44);
    LogonBtn->setFont(timesBold(21));
    LogonBtn->setIconSize(QSize(24, 24));
    SpeedButton1->setGeometry(333, 18, 132, 45);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(keyboardPicture());
    SpeedButton1->setIconSize(QSize(126, 40));
    SpeedButton1->setToolTip(QStringLiteral("Виртуална клавиатура"));
    // Without focus, tapping the keyboard toggle leaves the focus in the field being typed into.
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    // Along the bottom of the grown form, right under the rows that always show.
    KeyBrd->move(0, CompactHeight);
    KeyBrd->hide();
    // With Enter turned into Tab, this order walks from the user number to the password and then
    // to the logon button.
    setTabOrder(UserId, Pass);
    setTabOrder(Pass, LogonBtn);
    setHeight(CompactHeight);

    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { runGuarded([this] { BitBtn1Click(); }); });
    connect(LogonBtn, &QPushButton::clicked, this,
            [this] { runGuarded([this] { LogonBtnClick(); }); });
}

TLogon_Frm::~TLogon_Frm() = default;

void TLogon_Frm::setHeight(int height) {
    setFixedSize(475, height);
}

void TLogon_Frm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restore. Only the
    // application's own show() runs FormShow, which resets the position, height and title.
    if (!event->spontaneous())
        runGuarded([this] { FormShow(); });
}

void TLogon_Frm::closeEvent(QCloseEvent* event) {
    // The main form: closing it ends the run. After a successful logon it is only hidden.
    QWidget::closeEvent(event);
    QCoreApplication::exit(0);
}

void TLogon_Frm::FormShow() {
    move(0, 0);
    setHeight(CompactHeight);
    int major1 = 0, major2 = 0, minor1 = 0, minor2 = 0;
    GetFileVerssion(major1, major2, minor1, minor2);
    const QString version = versionText(major1, major2, minor1, minor2);
    if (Target)
        Target->session().AppVerssion = version;
    // A hundred spaces separate the caption from the version text in the title.
    setWindowTitle(QStringLiteral("Вход") + QString(100, QLatin1Char(' ')) +
                   QStringLiteral("Версия: ") + version);
}

void TLogon_Frm::BitBtn1Click() {
    // The call flips the keyboard's visibility, so the check below sees the new state. A form at
    // 165 grows to 500 when the keyboard appears and shrinks back when it is hidden.
    KeyBrd->setVisible(KeyBrd->isHidden());
    if (KeyBrd->isHidden()) {
        setHeight(CompactHeight);
        return;
    }
    setHeight(KeyboardHeight);
    // Trimmed, so a field holding only spaces counts as empty. When both fields have text, the
    // focus is left where it was.
    if (UserId->text().trimmed().isEmpty())
        UserId->setFocus();
    else if (Pass->text().trimmed().isEmpty())
        Pass->setFocus();
}

void TLogon_Frm::FormKeyPress(QChar& Key) {
    EnterToTab(this, Key);
}

void TLogon_Frm::LogonBtnClick() {
    // runGuarded, which wraps this handler, shows the throw as an error box.
    if (!Target)
        throw PickError(QStringLiteral("The work form does not exist."));
    // A new flow is built for each press and runs to its end before the handler returns.
    LogonFlow(*Target, dialogs(), *this).run();
}

QString TLogon_Frm::userId() const {
    return UserId->text();
}

QString TLogon_Frm::password() const {
    return Pass->text();
}

void TLogon_Frm::clearPassword() {
    Pass->clear();
}

void TLogon_Frm::focusPassword() {
    Pass->setFocus();
}

void TLogon_Frm::endRun() {
    // Leaves the event loop with 0, the same exit code as closing the form.
    QCoreApplication::exit(0);
}
