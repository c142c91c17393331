#include "Logon_un.h"

#include "ButtonPictures.h"
#include "ClientProxy_Un.h"
#include "Dialogs.h"
#include "ErrorGuard.h"
#include "KeyBrd.h"
#include "KeyPreview.h"
#include "Msg_Un.h"
#include "PickError.h"
#include "SessionState.h"
#include "SettingsFile.h"
#include "TextHelpers.h"
#include "rpc/Client.h"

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
TLogonTarget* Target = nullptr;

QFont TimesBold(int pixelSize) {
    QFont font(QStringLiteral("Times New Roman"));
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

QLineEdit* MakeField(QWidget* parent, int y) {
    auto* field = new QLineEdit(parent);
    field->setGeometry(199, y, 126, 44);
    field->setAlignment(Qt::AlignCenter);
    field->setFont(TimesBold(32));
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
    Dialogs().CancelAll();
    QCoreApplication::exit(0);
}

// A failure past the opening of the connection: the storekeeper is told, and the run ends.
void EndAfterError(const std::exception& error) {
    const TLogonErrorBox box = LogonErrorBox(QString::fromUtf8(error.what()));
    Dialogs().MessageBox(box.Text, box.Icon);
    EndRun();
}
} // namespace

void SetLogonTarget(TLogonTarget* target) {
    Target = target;
}

TLogonTarget* LogonTarget() {
    return Target;
}

QString OpenErrorText(const QString& error) {
    if (Names(error, QStringLiteral("10060")) || Names(error, QStringLiteral("10051")))
        return NoConnectionText;
    if (Names(error, QStringLiteral("10061")))
        return NotStartedText;
    return BadPasswordText;
}

TLogonErrorBox LogonErrorBox(const QString& error) {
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

QString VersionText(int Major1, int Major2, int Minor1, int Minor2) {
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
    , UserId(MakeField(this, 18))
    , Pass(MakeField(this, 73))
    , LogonBtn(new QPushButton(LogonPicture(), QStringLiteral("В Х О Д"), this))
    , SpeedButton1(new QToolButton(this))
    , KeyBrd(new TKeyBrd(this)) {
    new TKeyPreview(this, [this](QChar& Key) { RunGuarded([&] { FormKeyPress(Key); }); });
    Label1->setGeometry(8, 23, 177, 31);
    Label1->setFont(TimesBold(27));
    Label2->setGeometry(57, 76, 128, 36);
    Label2->setFont(TimesBold(32));
    // Masked: a password in the clear on a shared terminal is read over the shoulder.
    Pass->setEchoMode(QLineEdit::Password);
    LogonBtn->setGeometry(333, 73, 132, 44);
    LogonBtn->setFont(TimesBold(21));
    LogonBtn->setIconSize(QSize(24, 24));
    SpeedButton1->setGeometry(333, 18, 132, 45);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setIcon(KeyboardPicture());
    SpeedButton1->setIconSize(QSize(126, 40));
    SpeedButton1->setToolTip(QStringLiteral("Виртуална клавиатура"));
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    // Along the bottom of the grown form, right under the rows that always show.
    KeyBrd->move(0, CompactHeight);
    KeyBrd->hide();
    setTabOrder(UserId, Pass);
    setTabOrder(Pass, LogonBtn);
    SetHeight(CompactHeight);

    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { RunGuarded([this] { BitBtn1Click(); }); });
    connect(LogonBtn, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { LogonBtnClick(); }); });
}

TLogon_Frm::~TLogon_Frm() = default;

void TLogon_Frm::SetHeight(int height) {
    setFixedSize(475, height);
}

void TLogon_Frm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        RunGuarded([this] { FormShow(); });
}

void TLogon_Frm::closeEvent(QCloseEvent* event) {
    // The main form: closing it ends the run. After a successful logon it is only hidden.
    QWidget::closeEvent(event);
    QCoreApplication::exit(0);
}

void TLogon_Frm::FormShow() {
    move(0, 0);
    SetHeight(CompactHeight);
    int major1 = 0, major2 = 0, minor1 = 0, minor2 = 0;
    GetFileVerssion(major1, major2, minor1, minor2);
    const QString version = VersionText(major1, major2, minor1, minor2);
    if (Target)
        Target->SessionState().AppVerssion = version;
    setWindowTitle(QStringLiteral("Вход") + QString(100, QLatin1Char(' ')) +
                   QStringLiteral("Версия: ") + version);
}

void TLogon_Frm::BitBtn1Click() {
    KeyBrd->setVisible(KeyBrd->isHidden());
    if (KeyBrd->isHidden()) {
        SetHeight(CompactHeight);
        return;
    }
    SetHeight(KeyboardHeight);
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
    rpc::SqlConnection& SQLCn = Target->Connection();
    qint32 firmId = -1;
    try {
        const TSettingsResult settings =
            ReadSettingsFile(SettingsFilePath(), UserId->text(), Target->SessionState());
        if (settings.HostName)
            SQLCn.setParam(QStringLiteral("HostName"), *settings.HostName);
        if (settings.Port)
            SQLCn.setParam(QStringLiteral("Port"), *settings.Port);
        if (settings.ServerCertificate)
            SQLCn.setParam(
                QStringLiteral("ServerCertificate"),
                QFileInfo(SettingsFilePath()).dir().absoluteFilePath(*settings.ServerCertificate));
        firmId = settings.FirmID;
    } catch (const SettingsFileMissing&) {
        Dialogs().ShowMessage(QStringLiteral("Не е намерен файл с настройки"));
        EndRun();
        return;
    } catch (const std::exception& error) {
        EndAfterError(error);
        return;
    }
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), UserId->text());
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), Pass->text());
    if (!OpenConnection())
        return;
    try {
        if (!LogOn(firmId))
            return;
    } catch (const std::exception& error) {
        EndAfterError(error);
        return;
    }
    hide();
    Target->ShowAfterLogon();
}

bool TLogon_Frm::OpenConnection() {
    try {
        Target->Connection().open();
        return true;
    } catch (const std::exception& error) {
        ShowMsg(OpenErrorText(QString::fromUtf8(error.what())), 30);
    }
    Pass->clear();
    Pass->setFocus();
    return false;
}

bool TLogon_Frm::LogOn(qint32 firmId) {
    TSessionState& session = Target->SessionState();
    std::unique_ptr<TServerMethods1Client>& DSSrv = Target->Proxy();
    DSSrv = std::make_unique<TServerMethods1Client>(Target->Connection().dbxConnection(), false);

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
        const QChar nul(u'\0');
        session.FirmaName = Qstr(firm, 0, nul);
        session.FirmaBULSTAT = Qstr(firm, 1, nul);
        session.FirmaAddres = Qstr(firm, 5, nul);
        session.Firmatelefon = Qstr(firm, 8, nul);
        session.VetNOmer = Qstr(firm, 15, nul);
    }
    return true;
}
