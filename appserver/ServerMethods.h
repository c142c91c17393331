#pragma once

#include "appserver/AttachmentPool.h"
#include "appserver/DocumentStore.h"
#include "appserver/Schema.h"
#include "appserver/ServerErrors.h"
#include "appserver/SobraDocument.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>

class AppDatabase;
class ClientSelect;

// What the server keeps for one authenticated connection.
struct ClientSession {
    int userId = 0;  // SPOTR.Id of the authenticated user
    int firmId = -1; // set by FirmaLogin
    QString sessionId;
    QList<LookupTable> cards; // open card arrays; the index is position + 1
};

// The methods that the client calls, with the proxy's parameters (var ones as
// references). Streams are byte arrays in the dataset packet format.
// Every method runs for an authenticated user; data methods also need FirmaLogin.
class TServerMethods1 {
public:
    TServerMethods1(const AppDatabase& db, ClientSession& session);
    ~TServerMethods1();

    // The user id behind an authenticated user name (the user number), or 0.
    static int userIdFor(const AppDatabase& db, const QString& userName);

    QString GetServerVersion(bool WithDateCreated);
    int UserInit(const QString& User, QString& UserSession, int& UsrLang, int& LastFid,
                 QByteArray& ResStream, qint64& ResSize);
    bool FirmaLogin(int FrmId, QByteArray& Prava, qint64& PravaSize, int& ArhCounter, int& DBState,
                    QString& DbMsg);
    QString GetNastrX(int VidRab, int SubRab, int Nomer, int VidNastr);
    bool ExtractDocument(int Godina, int Mesec, int NED, int STAR1, int STAR2, bool UseNED,
                         int& UsrId, QByteArray& DocStream, qint64& RDSSize, qint64& RDSIdx,
                         bool GetAllFields, const QString& DataSch, const QString& FiltBelR);
    bool SOBRA(const QByteArray& SMStream, qint64 SMStreamSize, int SPOT, int SNOM, qint64& Sar1,
               qint64& Sar2, int STORNO, const QString& SchDataStStr, qint64 Star1, qint64 Star2,
               const QByteArray& SMOStream, qint64 SMOStreamSize, bool MarkForExportFL, int SImport,
               const QString& RealDateTimeStr);
    bool GetSQLResultTb(const QString& SQL, QByteArray& ResStream, qint64& ResSize, qint64& ResIdx,
                        int DBId);
    bool GetSQLResultFields(const QString& SQL, const QString& GetFieldNames, QString& ResString,
                            int DbId);
    bool NoToName(const QString& Alias, const QString& TName, const QString& TField,
                  const QString& KeyStr, QString& FText);
    double SaldoAN(const QString& SmStr, int LMesec, bool KOL, bool Partida, const QString& Key,
                   bool PoVtoraMiarka, int Godina);
    int RemKartArray_OpenKart(const QString& Alias, const QString& KartName, bool NewInstance);
    bool RemKartArray_FindKey(int KartIndex, const QString& IndexValue, int IdxFieldCount,
                              const QString& ReturnField, QString& Res, bool FFindNearest);
    bool RemoteBorrowTable(const QString& SourceTableName, QString& Index, QByteArray& ResCDS,
                           qint64& ResSize, qint64& ResIdx);
    bool FindNumDocument(const QString& tbname, const QString& NumDoc, const QString& Alias,
                         const QString& Sm);
    bool RemoteLogMessage(const QString& MsgType, const QString& Msg);

private:
    void requireFirm() const;
    // The call's owner attachment, taken from its pool on first use and given back with the call.
    Attachment& owner();
    bool runClientSelect(const QString& sql, const std::function<void(ClientSelect&)>& read);
    // Claims the number in "Mpre" and stores the document; nothing when the number is taken.
    std::optional<StoredDocument> storeIssueDocument(QSqlDatabase db, const SobraDocument& doc,
                                                     int kind);

    const AppDatabase& db_;
    ClientSession& session_;
    std::unique_ptr<AttachmentPool::Lease> owner_;
};
