/*
 * Drives the logon button: it checks the typed fields, reads the settings file into the connection
 * parameters and the session, opens the connection, then builds the server proxy and logs on to
 * the user, the firm and the cards. All state lives behind the three references LogonFlow holds:
 * the target's connection, proxy and SessionState, the dialogs, and the view. The two error
 * mappers turn exception texts into the shown messages: openErrorText for a failed open,
 * logonErrorBox for later failures. logOnAgain repeats the open and the user and firm logon with
 * the values kept from the first logon.
 */
#include "app/LogonFlow.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/SettingsFile.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "rpc/Client.h"
#include "server/ClientProxy_Un.h"
#include "server/ServerRecords.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>

namespace {

// Whether the error text names the number after its first character.
bool names(const QString& error, const QString& number) {
    // The match must start at index 1 or later, so "Socket Error # 10061" matches "10061" while a
    // text that begins with the number does not.
    return error.indexOf(number, 1) > 0;
}

const QString NoConnectionText = QStringLiteral("Няма връзка със сървъра!");
const QString NotStartedText =
    QStringLiteral("Сървъра не е стартиран, или е конфигуриран неправилно!");
const QString BadPasswordText = QStringLiteral("Невалидна парола!");

} // namespace

// The numbers are searched bare, so a "(10060)" in the text matches too; a text with none of them
// falls through to the password message.
QString openErrorText(const QString& error) {
    if (names(error, QStringLiteral("10060")) || names(error, QStringLiteral("10051")))
        return NoConnectionText;
    if (names(error, QStringLiteral("10061")))
        return NotStartedText;
    return BadPasswordText;
}

// Unlike openErrorText, the parenthesised form is required here: a bare "10061" yields the
// information box with the password text.
LogonErrorBox logonErrorBox(const QString& error) {
    if (names(error, QStringLiteral("(10060)")))
        return {NoConnectionText, QMessageBox::Critical};
    if (names(error, QStringLiteral("(10061)")))
        return {NotStartedText, QMessageBox::Critical};
    return {BadPasswordText, QMessageBox::Information};
}

LogonFlow::LogonFlow(LogonTarget& target, Dialogs& dialogs, LogonView& view)
    : Target(target)
    , Seam(dialogs)
    , View(view) {}

void LogonFlow::run() {
    const QString user = View.userId();
    // Both fields must hold more than spaces; the run is not ended, so the user can fill them in
    // and press again.
    if (user.trimmed().isEmpty() || View.password().trimmed().isEmpty()) {
        Seam.ShowMsg(QStringLiteral("Попълнете полетата за да продължите!"), 30, false, {});
        return;
    }
    rpc::SqlConnection& SQLCn = Target.connection();
    // Stays -1 unless the settings file names a firm; logOn then takes the user's last firm as the
    // server reports it.
    qint32 firmId = -1;
    try {
        const SettingsResult settings =
            readSettingsFile(settingsFilePath(), user, Target.session());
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
        Seam.ShowMessage(QStringLiteral("Не е намерен файл с настройки"));
        endRun();
        return;
    } catch (const std::exception& error) {
        endAfterError(error);
        return;
    }
    // The credentials are set after the settings, so they are the ones the open below uses.
    SQLCn.setParam(QStringLiteral("DSAuthenticationUser"), user);
    SQLCn.setParam(QStringLiteral("DSAuthenticationPassword"), View.password());
    // A failed open does not end the run: openConnection has already told the user and reset the
    // password field.
    if (!openConnection())
        return;
    try {
        // A refusing firm returns false after its own message; the connection stays open and the
        // form stays up for another press.
        if (!logOn(firmId))
            return;
    } catch (const std::exception& error) {
        endAfterError(error);
        return;
    }
    // The password leaves the form only after a complete logon; the DSAuthenticationPassword
    // parameter still holds it.
    View.clearPassword();
    View.hideForm();
    Target.showAfterLogon();
}

bool LogonFlow::openConnection() {
    try {
        Target.connection().open();
        return true;
    } catch (const std::exception& error) {
        // what() is read as UTF-8, matching how PickError passes its text to std::runtime_error.
        Seam.ShowMsg(openErrorText(QString::fromUtf8(error.what())), 30, false, {});
    }
    View.clearPassword();
    View.focusPassword();
    return false;
}

bool LogonFlow::logOn(qint32 firmId) {
    SessionState& session = Target.session();
    std::unique_ptr<TServerMethods1Client>& DSSrv = Target.proxy();
    // Assigning through the target's reference replaces the proxy the target owns and destroys any
    // earlier one.
    DSSrv = std::make_unique<TServerMethods1Client>(Target.connection().dbxConnection(), false);

    // Keeps the part before the first '@': "3.2@x" gives "3.2"; a text without '@' is kept whole.
    session.SrvVer = DSSrv->GetServerVersion(true).section(QLatin1Char('@'), 0, 0);

    QString userSession;
    qint32 usrLang = 0;
    qint32 lastFid = 0;
    std::unique_ptr<QIODevice> resStream = std::make_unique<QBuffer>();
    qint64 resSize = 0;
    session.OrvanUser =
        DSSrv->UserInit(View.userId(), userSession, usrLang, lastFid, resStream, resSize);
    session.SessionId = userSession;
    // No FirmID came from the settings file, so the firm the server reports as the user's last one
    // is used.
    if (firmId == -1)
        firmId = lastFid;
    resStream.reset();

    std::unique_ptr<QIODevice> prava;
    qint64 pravaSize = 0;
    qint32 dbState = 0;
    QString dbMsg;
    // session.FirmId changes only after the firm accepts, so a refusal leaves the previous firm in
    // place.
    if (!DSSrv->FirmaLogin(firmId, prava, pravaSize, session.ArhCounter, dbState, dbMsg)) {
        Seam.ShowMsg(QStringLiteral("Грешка при достъп до базата!!!"), 30, false, {});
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
    const QString FirmFields = QStringLiteral("F_Text,F_BULSTAT,F_DN,FSchet_Text,City,FAddr_Text,"
                                              "FBoss_Text,FBOss_prof,F_Tel,F_Fax,IzhNum,F_Banka,"
                                              "F_BKodSm,F_email,F_http,VetNom");
    // When the look-up fails, the firm fields keep whatever they held before.
    if (DSSrv->NoToName(QStringLiteral("@DBOrvan"), QStringLiteral("Firma"), FirmFields, QString(),
                        firm)) {
        // firmValues pairs the field list with the returned text, so each value below is fetched
        // by its field name.
        const ValueList firmValues(FirmFields, firm);
        session.FirmaName = firmValues["F_Text"];
        session.FirmaBULSTAT = firmValues["F_BULSTAT"];
        session.FirmaAddres = firmValues["FAddr_Text"];
        session.Firmatelefon = firmValues["F_Tel"];
        session.VetNOmer = firmValues["VetNom"];
    }
    return true;
}

void LogonFlow::endRun() {
    // Pending dialogs are cancelled before the view ends the run.
    Seam.cancelAll();
    View.endRun();
}

void LogonFlow::endAfterError(const std::exception& error) {
    const LogonErrorBox box = logonErrorBox(QString::fromUtf8(error.what()));
    Seam.MessageBox(box.Text, box.Icon);
    endRun();
}

// Uses the user kept in the connection parameters and the FirmId of the first logon; of the
// session, only KartKoefId and ArhCounter are written, while SessionId, OrvanUser and the other
// card indices keep their logon values. Failures of the open or the proxy calls propagate to the
// caller.
void logOnAgain(LogonTarget& target) {
    rpc::SqlConnection& SQLCn = target.connection();
    SessionState& Session = target.session();
    std::unique_ptr<TServerMethods1Client>& DSSrv = target.proxy();
    SQLCn.open();
    DSSrv = std::make_unique<TServerMethods1Client>(SQLCn.dbxConnection(), false);
    QString userSession;
    qint32 usrLang = 0;
    qint32 lastFid = 0;
    // One stream and size serve both UserInit and FirmaLogin; neither result is read afterwards.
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
