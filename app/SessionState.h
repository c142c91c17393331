#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What one run knows about its user, firm and loaded request. Filled by the logon and the
// settings file, then by the loads and saves of the work form; the work form owns it.
// The server proxy and the detail dataset are components of the work form itself.
struct SessionState {
    // Report masks: nothing gives them a value, so they stay empty for the whole run.
    QString MaskSum;
    QString MaskValSum;
    QString MaskKol;
    QString MaskEdCena;
    QString MaskvalKurs;

    QString SessionId;
    QString AppVerssion;
    QString SrvVer;
    QString FirmaName;
    QString FirmaBULSTAT;
    QString FirmaAddres;
    QString Firmatelefon;
    QString VetNOmer;
    qint32 ArhCounter = 0;

    qint32 OrvanUser = 0;
    qint32 FirmId = 0; // the firm logged into
    qint32 KartMatId = 0;
    qint32 KartMANIdx = 0;
    qint32 KartMAIdx = 0;
    qint32 KartMSIdx = 0;
    qint32 KartKoefId = 0;
    qint32 PrintCopy = 0;
    qint32 God = 0;
    qint32 Mes = 0;
    qint32 Sar1 = 0;
    qint32 Sar2 = 0;
    double LockCounter = 0.0; // days since 30.12.1899, fraction = time of day
    QString CustNum;
    QString CustMol;
    QByteArray EAN;           // Windows-1251 bytes, room for 15
    qint64 EANLastKeyAt = -1; // when its last character came, in ms of the key clock; -1: none yet
    // Our own key: a longer pause before a character in milliseconds starts a new code.
    qint32 ScanPause = 1500;
    QString FromSkl;
    QString FSKLName;
    QString FromSklMol;
    QString FromSklMolName;
    QString ToSkl;
    QString DocPrefix;
    QString MiastoNaTovarene;
    QStringList GRFilt; // each code at most 5 characters
    QString GrSQLFilt;
    QString ZSchDate;
    bool TestMode = false;
    QString ReportPrinter; // our own key: the printer of the report, empty for the default
    bool CheckNal = false;
};
