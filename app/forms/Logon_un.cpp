#include "app/forms/Logon_un.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/SettingsFile.h"
#include "app/TextHelpers.h"
#include "app/forms/ButtonPictures.h"
#include "app/forms/Dialogs.h"
#include "app/forms/EnterToTab.h"
#include "app/forms/ErrorGuard.h"
#include "app/forms/KeyPreview.h"
#include "app/forms/Msg_Un.h"
#include "app/forms/ScreenFonts.h"
#include "app/forms/TouchKeyboard.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

TLogon_Frm* Logon_Frm = nullptr;

namespace {
LogonTarget* Target = nullptr;

QLineEdit* makeField(QWidget* parent, int y) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(199, y, 126, 44);
    field->setAlignment(Qt::AlignCenter);
    field->setFont(timesBold(32));
    return field;
}

// Whether the error text names the number after its first character.
bool Names(const QString& error, const QString& number) {
    return error.indexOf(number, 1) > 0;
}

const QString NoConnectionText = QStringLiteral("Няма връзка със сървъра!");
const QString NotStartedText =
    QStringLiteral("Сървъра не е стартиран, или е конфигуриран неправилно!");
const QString BadPasswordText = QStringLiteral("Невалидна парола!");

// The run ends once the running handler has returned.
void EndRun() {
    dialogs().cancelAll();
    QCoreApplication::exit(0);
}

// A failure past the opening of the connection: the storekeeper is told, and the run ends.
void endAfterError(const std::exception& error) {
    const LogonErrorBox box = logonErrorBox(QString::fromUtf8(error.what()));
    dialogs().MessageBox(box.Text, box.Icon);
    EndRun();
}
} // namespace

void setLogonTarget(LogonTarget* target) {
    Target = target;
}

LogonTarget* logonTarget() {
    return Target;
}

QString openErrorText(const QString& error) {
    if (Names(error, QStringLiteral("10060")) || Names(error, QStringLiteral("10051")))
        return NoConnectionText;
    if (Names(error, QStringLiteral("10061")))
        return NotStartedText;
    return BadPasswordText;
}

LogonErrorBox logonErrorBox(const QString& error) {
    if (Names(error, QStringLiteral("(10060)")))
        return {NoConnectionText, QMessageBox::Critical};
    if (Names(error, QStringLiteral("(10061)")))
        return {NotStartedText, QMessageBox::Critical};
    return {BadPasswordText, QMessageBox::Information};
}

void GetFileVerssion(int& Major1, int& Major2, int& Minor1, int& Minor2) {
    Major1 = PICK_VERSION_MAJOR;
    Major2 = PICK_VERSION_MINOR;
    Minor1 = PICK_VERSION_PATCH;
    Minor2 = PICK_VERSION_TWEAK;
}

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
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    // Along the bottom of the grown form, right under the rows that always show.
    KeyBrd->move(0, CompactHeight);
    KeyBrd->hide();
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
    setWindowTitle(QStringLiteral("Вход") + QString(100, QLatin1Char(' ')) +
                   QStringLiteral("Версия: ") + version);
}

void TLogon_Frm::BitBtn1Click() {
    KeyBrd->setVisible(KeyBrd->isHidden());
    if (KeyBrd->isHidden()) {
        setHeight(CompactHeight);
        return;
    }
    setHeight(KeyboardHeight);
    if (UserId->text().trimmed().isEmpty())
        UserId->setFocus();
    else if (Pass->text().trimmed().isEmpty())
        Pass->setFocus();
}

void TLogon_Frm::FormKeyPress(QChar& Key) {
    EnterToTab(this, Key);
}

void TLogon_Frm::LogonBtnClick() {
    if (UserId->text().trimmed().isEmpty() || Pass->text().trimmed().isEmpty()) {
        ShowMsg(QStringLiteral("Попълнете полетата за да продължите!"), 30);
        return;
    }
    if (!Target)
        throw PickError(QStringLiteral("The work form does not exist."));
    rpc::SqlConnection& SQLCn = Target->connection();
    qint32 firmId = -1;
    try {
        const SettingsResult settings =
            readSettingsFile(settingsFilePath(), UserId->text(), Target->session());
        if (settings.HostName)
            SQLCn.setParam(QStringLiteral("HostName"), *settings.HostName);
        if (settings.Port)
            SQLCn.setParam(QStringLiteral("Port"), *settings.Port);
        if (settings.ServerCertificate)
            SQLCn.setParam(
                QStringLiteral("ServerCertificate"),
                QFileInfo(settingsFilePath()).dir().absoluteFilePath(*settings.ServerCertificate));
        firmId = settings.FirmID;
    } catch (const SettingsFileMissing&) {
        dialogs().ShowMessage(QStringLiteral("Не е намерен файл с настройки"));
        EndRun();
        return;
    } catch (const std::exception& error) {
        endAfterError(error);
        return;
    }
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), UserId->text());
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), Pass->text());
    if (!openConnection())
        return;
    try {
        if (!logOn(firmId))
            return;
    } catch (const std::exception& error) {
        endAfterError(error);
        return;
    }
    hide();
    Target->showAfterLogon();
}

bool TLogon_Frm::openConnection() {
    try {
        Target->connection().open();
        return true;
    } catch (const std::exception& error) {
        ShowMsg(openErrorText(QString::fromUtf8(error.what())), 30);
    }
    Pass->clear();
    Pass->setFocus();
    return false;
}

bool TLogon_Frm::logOn(qint32 firmId) {
    SessionState& session = Target->session();
    std::unique_ptr<TServerMethods1Client>& DSSrv = Target->proxy();
    DSSrv = std::make_unique<TServerMethods1Client>(Target->connection().dbxConnection(), false);

    session.SrvVer = DSSrv->GetServerVersion(true).section(QLatin1Char('@'), 0, 0);

    QString userSession;
    qint32 usrLang = 0;
    qint32 lastFid = 0;
    std::unique_ptr<QIODevice> resStream = std::make_unique<QBuffer>();
    qint64 resSize = 0;
    session.OrvanUser =
        DSSrv->UserInit(UserId->text(), userSession, usrLang, lastFid, resStream, resSize);
    session.SessionId = userSession;
    if (firmId == -1)
        firmId = lastFid;
    resStream.reset();

    std::unique_ptr<QIODevice> prava;
    qint64 pravaSize = 0;
    qint32 dbState = 0;
    QString dbMsg;
    if (!DSSrv->FirmaLogin(firmId, prava, pravaSize, session.ArhCounter, dbState, dbMsg)) {
        ShowMsg(QStringLiteral("Грешка при достъп до базата!!!"), 30);
        return false;
    }
    session.FirmId = firmId;
    prava.reset();

    session.KartMSIdx =
        DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbOrvan"), QStringLiteral("MS"), false);
    session.KartMAIdx =
        DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbOrvan"), QStringLiteral("MA"), false);
    session.KartMANIdx =
        DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbOrvan"), QStringLiteral("MAN"), false);
    session.KartMatId =
        DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbKart"), QStringLiteral("Mat"), false);
    session.KartKoefId = DSSrv->RemKartArray_OpenKart(QStringLiteral("@DbKart"),
                                                      QStringLiteral("Mrka_Metro"), false);

    QString firm;
    if (DSSrv->NoToName(QStringLiteral("@DBOrvan"), QStringLiteral("Firma"),
                        QStringLiteral("F_Text,F_BULSTAT,F_DN,FSchet_Text,City,FAddr_Text,"
                                       "FBoss_Text,FBOss_prof,F_Tel,F_Fax,IzhNum,F_Banka,"
                                       "F_BKodSm,F_email,F_http,VetNom"),
                        QString(), firm)) {
        session.FirmaName = Qstr(firm, 0, NUL);
        session.FirmaBULSTAT = Qstr(firm, 1, NUL);
        session.FirmaAddres = Qstr(firm, 5, NUL);
        session.Firmatelefon = Qstr(firm, 8, NUL);
        session.VetNOmer = Qstr(firm, 15, NUL);
    }
    return true;
}
