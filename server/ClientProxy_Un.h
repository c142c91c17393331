#pragma once

#include "rpc/Client.h"

#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The client's only road to the application server: one operation per server
// method. Streams the caller sends are lent (QIODevice*); streams that come back
// in var parameters belong to the caller (std::unique_ptr). A var stream that
// holds nothing is sent empty.
//
// Once a reconnect is set, a call that finds the connection lost (a server restart) has it
// opened again and the session set up again, and is then made once more: always when the link
// was found lost before the call went out; after a failure mid-call only if the call stores
// nothing, since its request may have been carried out.
class TServerMethods1Client {
public:
    // Both throw rpc::RemoteError "Connection cannot be nil.  Make sure the
    // connection has been opened." for a null connection.
    explicit TServerMethods1Client(rpc::DbxConnection* ADBXConnection);
    TServerMethods1Client(rpc::DbxConnection* ADBXConnection, bool AInstanceOwner);
    ~TServerMethods1Client();
    TServerMethods1Client(const TServerMethods1Client&) = delete;
    TServerMethods1Client& operator=(const TServerMethods1Client&) = delete;

    // Ownership follows the pointer types above whatever this flag says; it is
    // kept because callers state it.
    bool InstanceOwner() const { return FInstanceOwner; }

    // Opens the connection again and repeats the log-on's session set-up through the proxy it is
    // given; throws when the server cannot be reached or refuses.
    using Reconnect = std::function<void(TServerMethods1Client& Proxy)>;
    void SetReconnect(Reconnect OnLost) { FReconnect = std::move(OnLost); }

    QString GetServerVersion(bool WithDateCreated);
    int UserInit(const QString& User, QString& UserSession, int& UsrLang, int& LastFid,
                 std::unique_ptr<QIODevice>& ResStream, qint64& ResSize);
    bool FirmaLogin(int FrmId, std::unique_ptr<QIODevice>& Prava, qint64& PravaSize,
                    int& ArhCounter, int& DBState, QString& DbMsg);
    QString GetNastrX(int VidRab, int SubRab, int Nomer, int VidNastr);
    bool ExtractDocument(int Godina, int Mesec, int NED, int STAR1, int STAR2, bool UseNED,
                         int& UsrId, std::unique_ptr<QIODevice>& DocStream, qint64& RDSSize,
                         qint64& RDSIdx, bool GetAllFields, const QString& DataSch,
                         const QString& FiltBelR);
    bool SOBRA(QIODevice* SMStream, qint64 SMStreamSize, int SPOT, int SNOM, qint64& Sar1,
               qint64& Sar2, int STORNO, const QString& SchDataStStr, qint64 Star1, qint64 Star2,
               QIODevice* SMOStream, qint64 SMOStreamSize, bool MarkForExportFL, int SImport,
               const QString& RealDateTimeStr);
    bool GetSQLResultTb(const QString& SQL, std::unique_ptr<QIODevice>& ResStream, qint64& ResSize,
                        qint64& ResIdx, int DBId);
    bool GetSQLResultFields(const QString& SQL, const QString& GetFieldNames, QString& ResString,
                            int DbId);
    bool NoToName(const QString& Alias, const QString& TName, const QString& TField,
                  const QString& KeyStr, QString& FText);
    double SaldoAN(const QString& SmStr, int LMesec, bool KOL, bool Partida, const QString& Key,
                   bool PoVtoraMiarka, int Godina);
    int RemKartArray_OpenKart(const QString& Alias, const QString& KartName, bool NewInstance);
    bool RemKartArray_FindKey(int KartIndex, const QString& IndexValue, int IdxFieldCount,
                              const QString& ReturnField, QString& Res, bool FFindNearest);
    bool RemoteBorrowTable(const QString& SourceTableName, QString& Index,
                           std::unique_ptr<QIODevice>& ResCDS, qint64& ResSize, qint64& ResIdx);
    bool FindNumDocument(const QString& tbname, const QString& NumDoc, const QString& Alias,
                         const QString& Sm);
    bool RemoteLogMessage(const QString& MsgType, const QString& Msg);

    // Look-ups on their way together: each is sent when it is added, without waiting for
    // the answers before it; Run() takes the answers in the order of adding and hands each
    // to its Done. An answer is what the single call returns, or the error that call met
    // (a lost connection gives every call still on its way the same error; a connection found
    // lost before the first call goes out is reconnected first). Answers not taken when the
    // batch ends are dropped as they come.
    class Batch {
    public:
        struct Answer {
            bool Result = false;
            QString Text; // FText of NoToName, Res of RemKartArray_FindKey
            std::optional<rpc::RemoteError> Error;
        };
        using Done = std::function<void(const Answer&)>;

        explicit Batch(TServerMethods1Client& Client);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        void NoToName(const QString& Alias, const QString& TName, const QString& TField,
                      const QString& KeyStr, Done OnAnswer);
        void RemKartArray_FindKey(int KartIndex, const QString& IndexValue, int IdxFieldCount,
                                  const QString& ReturnField, bool FFindNearest, Done OnAnswer);
        // A Done that throws ends the run; the answers after it are dropped.
        void Run();
        int Size() const { return int(Calls.size()); }

    private:
        struct Sent {
            rpc::Command* Cmd;
            quint64 Call;
            int TextOrdinal;
            Done OnAnswer;
        };
        void Add(rpc::Command& Cmd, int TextOrdinal, Done OnAnswer);

        TServerMethods1Client& Client;
        std::vector<Sent> Calls;
        std::size_t Taken = 0;
    };

private:
    enum class Repeat { Always, IfUnsent };
    template <typename Body> auto Call(Repeat When, Body&& Make);
    // Reconnects when a reconnect is set and the link was found lost between calls.
    void RecoverIfLost();
    void Recover();

    // Prepared and given every value, ready to go.
    rpc::Command& NoToNameCall(const QString& Alias, const QString& TName, const QString& TField,
                               const QString& KeyStr, const QString& FText);
    rpc::Command& FindKeyCall(int KartIndex, const QString& IndexValue, int IdxFieldCount,
                              const QString& ReturnField, const QString& Res, bool FFindNearest);
    // Created and prepared on the method's first call, then reused.
    rpc::Command& Prepared(std::unique_ptr<rpc::Command>& Field, const char* Method,
                           const rpc::Signature& Signature);

    rpc::DbxConnection* FDBXConnection;
    bool FInstanceOwner;
    Reconnect FReconnect;
    bool FReconnecting = false;
    // Batches hold commands with calls on their way: no reconnect replaces those meanwhile.
    int FOpenBatches = 0;
    std::unique_ptr<rpc::Command> FGetServerVersionCommand;
    std::unique_ptr<rpc::Command> FUserInitCommand;
    std::unique_ptr<rpc::Command> FFirmaLoginCommand;
    std::unique_ptr<rpc::Command> FGetNastrXCommand;
    std::unique_ptr<rpc::Command> FExtractDocumentCommand;
    std::unique_ptr<rpc::Command> FSOBRACommand;
    std::unique_ptr<rpc::Command> FGetSQLResultTbCommand;
    std::unique_ptr<rpc::Command> FGetSQLResultFieldsCommand;
    std::unique_ptr<rpc::Command> FNoToNameCommand;
    std::unique_ptr<rpc::Command> FSaldoANCommand;
    std::unique_ptr<rpc::Command> FRemKartArray_OpenKartCommand;
    std::unique_ptr<rpc::Command> FRemKartArray_FindKeyCommand;
    std::unique_ptr<rpc::Command> FRemoteBorrowTableCommand;
    std::unique_ptr<rpc::Command> FFindNumDocumentCommand;
    std::unique_ptr<rpc::Command> FRemoteLogMessageCommand;
};
