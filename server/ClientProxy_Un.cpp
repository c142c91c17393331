#include "server/ClientProxy_Un.h"

using rpc::Direction;
using rpc::ParamType;
using rpc::Signature;

namespace {

constexpr ParamType Text = ParamType::Text;
constexpr ParamType Int32 = ParamType::Int32;
constexpr ParamType Boolean = ParamType::Boolean;
constexpr ParamType Int64 = ParamType::Int64;
constexpr ParamType Double = ParamType::Double;
constexpr ParamType Stream = ParamType::Stream;

rpc::Param In(ParamType type, const char* name) {
    return {type, Direction::In, QString::fromLatin1(name)};
}

rpc::Param Var(ParamType type, const char* name) {
    return {type, Direction::Var, QString::fromLatin1(name)};
}

} // namespace

TServerMethods1Client::TServerMethods1Client(rpc::DbxConnection* ADBXConnection)
    : TServerMethods1Client(ADBXConnection, true) {}

TServerMethods1Client::TServerMethods1Client(rpc::DbxConnection* ADBXConnection,
                                             bool AInstanceOwner)
    : FDBXConnection(ADBXConnection)
    , FInstanceOwner(AInstanceOwner) {
    if (!FDBXConnection)
        throw rpc::RemoteError(
            QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
}

TServerMethods1Client::~TServerMethods1Client() = default;

template <typename Body> auto TServerMethods1Client::Call(Repeat When, Body&& Make) {
    if (!FReconnect || FReconnecting || FOpenBatches > 0)
        return Make();
    RecoverIfLost();
    try {
        return Make();
    } catch (const rpc::RemoteError& e) {
        if (!e.isSocketError() || When == Repeat::IfUnsent)
            throw;
    }
    Recover();
    return Make();
}

void TServerMethods1Client::RecoverIfLost() {
    if (FReconnect && !FReconnecting && FOpenBatches == 0 && FDBXConnection->lostBetweenCalls())
        Recover();
}

void TServerMethods1Client::Recover() {
    // Commands prepared on the lost link mean nothing on the new one.
    for (std::unique_ptr<rpc::Command>* Field :
         {&FGetServerVersionCommand, &FUserInitCommand, &FFirmaLoginCommand, &FGetNastrXCommand,
          &FExtractDocumentCommand, &FSOBRACommand, &FGetSQLResultTbCommand,
          &FGetSQLResultFieldsCommand, &FNoToNameCommand, &FSaldoANCommand,
          &FRemKartArray_OpenKartCommand, &FRemKartArray_FindKeyCommand, &FRemoteBorrowTableCommand,
          &FFindNumDocumentCommand, &FRemoteLogMessageCommand})
        Field->reset();
    FReconnecting = true;
    struct Done {
        bool& Flag;
        ~Done() { Flag = false; }
    } done{FReconnecting};
    FReconnect(*this);
}

rpc::Command& TServerMethods1Client::Prepared(std::unique_ptr<rpc::Command>& Field,
                                              const char* Method, const Signature& Signature) {
    if (!Field) {
        // Kept only once prepared, so that a failed prepare is tried again next time.
        std::unique_ptr<rpc::Command> Cmd = FDBXConnection->createCommand();
        Cmd->setCommandType(QStringLiteral("DataSnap.ServerMethod"));
        Cmd->setText(QStringLiteral("TServerMethods1.") + QLatin1String(Method));
        Cmd->prepare(Signature);
        Field = std::move(Cmd);
    }
    return *Field;
}

QString TServerMethods1Client::GetServerVersion(bool WithDateCreated) {
    static const Signature Sig{{In(Boolean, "WithDateCreated")}, Text};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FGetServerVersionCommand, "GetServerVersion", Sig);
        Cmd.parameter(0).setBoolean(WithDateCreated);
        Cmd.executeUpdate();
        return Cmd.parameter(1).getWideString();
    });
}

int TServerMethods1Client::UserInit(const QString& User, QString& UserSession, int& UsrLang,
                                    int& LastFid, std::unique_ptr<QIODevice>& ResStream,
                                    qint64& ResSize) {
    static const Signature Sig{{In(Text, "User"), Var(Text, "UserSession"), Var(Int32, "UsrLang"),
                                Var(Int32, "LastFid"), Var(Stream, "ResStream"),
                                Var(Int64, "ResSize")},
                               Int32};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FUserInitCommand, "UserInit", Sig);
        Cmd.parameter(0).setWideString(User);
        Cmd.parameter(1).setWideString(UserSession);
        Cmd.parameter(2).setInt32(UsrLang);
        Cmd.parameter(3).setInt32(LastFid);
        Cmd.parameter(4).setStream(ResStream.get());
        Cmd.parameter(5).setInt64(ResSize);
        Cmd.executeUpdate();
        UserSession = Cmd.parameter(1).getWideString();
        UsrLang = Cmd.parameter(2).getInt32();
        LastFid = Cmd.parameter(3).getInt32();
        ResStream = Cmd.parameter(4).getStream();
        ResSize = Cmd.parameter(5).getInt64();
        return Cmd.parameter(6).getInt32();
    });
}

bool TServerMethods1Client::FirmaLogin(int FrmId, std::unique_ptr<QIODevice>& Prava,
                                       qint64& PravaSize, int& ArhCounter, int& DBState,
                                       QString& DbMsg) {
    static const Signature Sig{{In(Int32, "FrmId"), Var(Stream, "Prava"), Var(Int64, "PravaSize"),
                                Var(Int32, "ArhCounter"), Var(Int32, "DBState"),
                                Var(Text, "DbMsg")},
                               Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FFirmaLoginCommand, "FirmaLogin", Sig);
        Cmd.parameter(0).setInt32(FrmId);
        Cmd.parameter(1).setStream(Prava.get());
        Cmd.parameter(2).setInt64(PravaSize);
        Cmd.parameter(3).setInt32(ArhCounter);
        Cmd.parameter(4).setInt32(DBState);
        Cmd.parameter(5).setWideString(DbMsg);
        Cmd.executeUpdate();
        Prava = Cmd.parameter(1).getStream();
        PravaSize = Cmd.parameter(2).getInt64();
        ArhCounter = Cmd.parameter(3).getInt32();
        DBState = Cmd.parameter(4).getInt32();
        DbMsg = Cmd.parameter(5).getWideString();
        return Cmd.parameter(6).getBoolean();
    });
}

QString TServerMethods1Client::GetNastrX(int VidRab, int SubRab, int Nomer, int VidNastr) {
    static const Signature Sig{
        {In(Int32, "VidRab"), In(Int32, "SubRab"), In(Int32, "Nomer"), In(Int32, "VidNastr")},
        Text};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FGetNastrXCommand, "GetNastrX", Sig);
        Cmd.parameter(0).setInt32(VidRab);
        Cmd.parameter(1).setInt32(SubRab);
        Cmd.parameter(2).setInt32(Nomer);
        Cmd.parameter(3).setInt32(VidNastr);
        Cmd.executeUpdate();
        return Cmd.parameter(4).getWideString();
    });
}

bool TServerMethods1Client::ExtractDocument(int Godina, int Mesec, int NED, int STAR1, int STAR2,
                                            bool UseNED, int& UsrId,
                                            std::unique_ptr<QIODevice>& DocStream, qint64& RDSSize,
                                            qint64& RDSIdx, bool GetAllFields,
                                            const QString& DataSch, const QString& FiltBelR) {
    static const Signature Sig{
        {In(Int32, "Godina"), In(Int32, "Mesec"), In(Int32, "NED"), In(Int32, "STAR1"),
         In(Int32, "STAR2"), In(Boolean, "UseNED"), Var(Int32, "UsrId"), Var(Stream, "DocStream"),
         Var(Int64, "RDSSize"), Var(Int64, "RDSIdx"), In(Boolean, "GetAllFields"),
         In(Text, "DataSch"), In(Text, "FiltBelR")},
        Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FExtractDocumentCommand, "ExtractDocument", Sig);
        Cmd.parameter(0).setInt32(Godina);
        Cmd.parameter(1).setInt32(Mesec);
        Cmd.parameter(2).setInt32(NED);
        Cmd.parameter(3).setInt32(STAR1);
        Cmd.parameter(4).setInt32(STAR2);
        Cmd.parameter(5).setBoolean(UseNED);
        Cmd.parameter(6).setInt32(UsrId);
        Cmd.parameter(7).setStream(DocStream.get());
        Cmd.parameter(8).setInt64(RDSSize);
        Cmd.parameter(9).setInt64(RDSIdx);
        Cmd.parameter(10).setBoolean(GetAllFields);
        Cmd.parameter(11).setWideString(DataSch);
        Cmd.parameter(12).setWideString(FiltBelR);
        Cmd.executeUpdate();
        UsrId = Cmd.parameter(6).getInt32();
        DocStream = Cmd.parameter(7).getStream();
        RDSSize = Cmd.parameter(8).getInt64();
        RDSIdx = Cmd.parameter(9).getInt64();
        return Cmd.parameter(13).getBoolean();
    });
}

bool TServerMethods1Client::SOBRA(QIODevice* SMStream, qint64 SMStreamSize, int SPOT, int SNOM,
                                  qint64& Sar1, qint64& Sar2, int STORNO,
                                  const QString& SchDataStStr, qint64 Star1, qint64 Star2,
                                  QIODevice* SMOStream, qint64 SMOStreamSize, bool MarkForExportFL,
                                  int SImport, const QString& RealDateTimeStr) {
    static const Signature Sig{{In(Stream, "SMStream"), In(Int64, "SMStreamSize"),
                                In(Int32, "SPOT"), In(Int32, "SNOM"), Var(Int64, "Sar1"),
                                Var(Int64, "Sar2"), In(Int32, "STORNO"), In(Text, "SchDataStStr"),
                                In(Int64, "Star1"), In(Int64, "Star2"), In(Stream, "SMOStream"),
                                In(Int64, "SMOStreamSize"), In(Boolean, "MarkForExportFL"),
                                In(Int32, "SImport"), In(Text, "RealDateTimeStr")},
                               Boolean};
    return Call(Repeat::IfUnsent, [&] {
        rpc::Command& Cmd = Prepared(FSOBRACommand, "SOBRA", Sig);
        Cmd.parameter(0).setStream(SMStream);
        Cmd.parameter(1).setInt64(SMStreamSize);
        Cmd.parameter(2).setInt32(SPOT);
        Cmd.parameter(3).setInt32(SNOM);
        Cmd.parameter(4).setInt64(Sar1);
        Cmd.parameter(5).setInt64(Sar2);
        Cmd.parameter(6).setInt32(STORNO);
        Cmd.parameter(7).setWideString(SchDataStStr);
        Cmd.parameter(8).setInt64(Star1);
        Cmd.parameter(9).setInt64(Star2);
        Cmd.parameter(10).setStream(SMOStream);
        Cmd.parameter(11).setInt64(SMOStreamSize);
        Cmd.parameter(12).setBoolean(MarkForExportFL);
        Cmd.parameter(13).setInt32(SImport);
        Cmd.parameter(14).setWideString(RealDateTimeStr);
        Cmd.executeUpdate();
        Sar1 = Cmd.parameter(4).getInt64();
        Sar2 = Cmd.parameter(5).getInt64();
        return Cmd.parameter(15).getBoolean();
    });
}

bool TServerMethods1Client::GetSQLResultTb(const QString& SQL,
                                           std::unique_ptr<QIODevice>& ResStream, qint64& ResSize,
                                           qint64& ResIdx, int DBId) {
    static const Signature Sig{{In(Text, "SQL"), Var(Stream, "ResStream"), Var(Int64, "ResSize"),
                                Var(Int64, "ResIdx"), In(Int32, "DBId")},
                               Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FGetSQLResultTbCommand, "GetSQLResultTb", Sig);
        Cmd.parameter(0).setWideString(SQL);
        Cmd.parameter(1).setStream(ResStream.get());
        Cmd.parameter(2).setInt64(ResSize);
        Cmd.parameter(3).setInt64(ResIdx);
        Cmd.parameter(4).setInt32(DBId);
        Cmd.executeUpdate();
        ResStream = Cmd.parameter(1).getStream();
        ResSize = Cmd.parameter(2).getInt64();
        ResIdx = Cmd.parameter(3).getInt64();
        return Cmd.parameter(5).getBoolean();
    });
}

bool TServerMethods1Client::GetSQLResultFields(const QString& SQL, const QString& GetFieldNames,
                                               QString& ResString, int DbId) {
    static const Signature Sig{
        {In(Text, "SQL"), In(Text, "GetFieldNames"), Var(Text, "ResString"), In(Int32, "DbId")},
        Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FGetSQLResultFieldsCommand, "GetSQLResultFields", Sig);
        Cmd.parameter(0).setWideString(SQL);
        Cmd.parameter(1).setWideString(GetFieldNames);
        Cmd.parameter(2).setWideString(ResString);
        Cmd.parameter(3).setInt32(DbId);
        Cmd.executeUpdate();
        ResString = Cmd.parameter(2).getWideString();
        return Cmd.parameter(4).getBoolean();
    });
}

rpc::Command& TServerMethods1Client::NoToNameCall(const QString& Alias, const QString& TName,
                                                  const QString& TField, const QString& KeyStr,
                                                  const QString& FText) {
    static const Signature Sig{{In(Text, "Alias"), In(Text, "TName"), In(Text, "TField"),
                                In(Text, "KeyStr"), Var(Text, "FText")},
                               Boolean};
    rpc::Command& Cmd = Prepared(FNoToNameCommand, "NoToName", Sig);
    Cmd.parameter(0).setWideString(Alias);
    Cmd.parameter(1).setWideString(TName);
    Cmd.parameter(2).setWideString(TField);
    Cmd.parameter(3).setWideString(KeyStr);
    Cmd.parameter(4).setWideString(FText);
    return Cmd;
}

bool TServerMethods1Client::NoToName(const QString& Alias, const QString& TName,
                                     const QString& TField, const QString& KeyStr, QString& FText) {
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = NoToNameCall(Alias, TName, TField, KeyStr, FText);
        Cmd.executeUpdate();
        FText = Cmd.parameter(4).getWideString();
        return Cmd.parameter(5).getBoolean();
    });
}

double TServerMethods1Client::SaldoAN(const QString& SmStr, int LMesec, bool KOL, bool Partida,
                                      const QString& Key, bool PoVtoraMiarka, int Godina) {
    static const Signature Sig{{In(Text, "SmStr"), In(Int32, "LMesec"), In(Boolean, "KOL"),
                                In(Boolean, "Partida"), In(Text, "Key"),
                                In(Boolean, "PoVtoraMiarka"), In(Int32, "Godina")},
                               Double};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FSaldoANCommand, "SaldoAN", Sig);
        Cmd.parameter(0).setWideString(SmStr);
        Cmd.parameter(1).setInt32(LMesec);
        Cmd.parameter(2).setBoolean(KOL);
        Cmd.parameter(3).setBoolean(Partida);
        Cmd.parameter(4).setWideString(Key);
        Cmd.parameter(5).setBoolean(PoVtoraMiarka);
        Cmd.parameter(6).setInt32(Godina);
        Cmd.executeUpdate();
        return Cmd.parameter(7).getDouble();
    });
}

int TServerMethods1Client::RemKartArray_OpenKart(const QString& Alias, const QString& KartName,
                                                 bool NewInstance) {
    static const Signature Sig{
        {In(Text, "Alias"), In(Text, "KartName"), In(Boolean, "NewInstance")}, Int32};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FRemKartArray_OpenKartCommand, "RemKartArray_OpenKart", Sig);
        Cmd.parameter(0).setWideString(Alias);
        Cmd.parameter(1).setWideString(KartName);
        Cmd.parameter(2).setBoolean(NewInstance);
        Cmd.executeUpdate();
        return Cmd.parameter(3).getInt32();
    });
}

rpc::Command& TServerMethods1Client::FindKeyCall(int KartIndex, const QString& IndexValue,
                                                 int IdxFieldCount, const QString& ReturnField,
                                                 const QString& Res, bool FFindNearest) {
    static const Signature Sig{{In(Int32, "KartIndex"), In(Text, "IndexValue"),
                                In(Int32, "IdxFieldCount"), In(Text, "ReturnField"),
                                Var(Text, "Res"), In(Boolean, "FFindNearest")},
                               Boolean};
    rpc::Command& Cmd = Prepared(FRemKartArray_FindKeyCommand, "RemKartArray_FindKey", Sig);
    Cmd.parameter(0).setInt32(KartIndex);
    Cmd.parameter(1).setWideString(IndexValue);
    Cmd.parameter(2).setInt32(IdxFieldCount);
    Cmd.parameter(3).setWideString(ReturnField);
    Cmd.parameter(4).setWideString(Res);
    Cmd.parameter(5).setBoolean(FFindNearest);
    return Cmd;
}

bool TServerMethods1Client::RemKartArray_FindKey(int KartIndex, const QString& IndexValue,
                                                 int IdxFieldCount, const QString& ReturnField,
                                                 QString& Res, bool FFindNearest) {
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd =
            FindKeyCall(KartIndex, IndexValue, IdxFieldCount, ReturnField, Res, FFindNearest);
        Cmd.executeUpdate();
        Res = Cmd.parameter(4).getWideString();
        return Cmd.parameter(6).getBoolean();
    });
}

bool TServerMethods1Client::RemoteBorrowTable(const QString& SourceTableName, QString& Index,
                                              std::unique_ptr<QIODevice>& ResCDS, qint64& ResSize,
                                              qint64& ResIdx) {
    static const Signature Sig{{In(Text, "SourceTableName"), Var(Text, "Index"),
                                Var(Stream, "ResCDS"), Var(Int64, "ResSize"), Var(Int64, "ResIdx")},
                               Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FRemoteBorrowTableCommand, "RemoteBorrowTable", Sig);
        Cmd.parameter(0).setWideString(SourceTableName);
        Cmd.parameter(1).setWideString(Index);
        Cmd.parameter(2).setStream(ResCDS.get());
        Cmd.parameter(3).setInt64(ResSize);
        Cmd.parameter(4).setInt64(ResIdx);
        Cmd.executeUpdate();
        Index = Cmd.parameter(1).getWideString();
        ResCDS = Cmd.parameter(2).getStream();
        ResSize = Cmd.parameter(3).getInt64();
        ResIdx = Cmd.parameter(4).getInt64();
        return Cmd.parameter(5).getBoolean();
    });
}

bool TServerMethods1Client::FindNumDocument(const QString& tbname, const QString& NumDoc,
                                            const QString& Alias, const QString& Sm) {
    static const Signature Sig{
        {In(Text, "tbname"), In(Text, "NumDoc"), In(Text, "Alias"), In(Text, "Sm")}, Boolean};
    return Call(Repeat::Always, [&] {
        rpc::Command& Cmd = Prepared(FFindNumDocumentCommand, "FindNumDocument", Sig);
        Cmd.parameter(0).setWideString(tbname);
        Cmd.parameter(1).setWideString(NumDoc);
        Cmd.parameter(2).setWideString(Alias);
        Cmd.parameter(3).setWideString(Sm);
        Cmd.executeUpdate();
        return Cmd.parameter(4).getBoolean();
    });
}

bool TServerMethods1Client::RemoteLogMessage(const QString& MsgType, const QString& Msg) {
    static const Signature Sig{{In(Text, "MsgType"), In(Text, "Msg")}, Boolean};
    return Call(Repeat::IfUnsent, [&] {
        rpc::Command& Cmd = Prepared(FRemoteLogMessageCommand, "RemoteLogMessage", Sig);
        Cmd.parameter(0).setWideString(MsgType);
        Cmd.parameter(1).setWideString(Msg);
        Cmd.executeUpdate();
        return Cmd.parameter(2).getBoolean();
    });
}

// ---------------------------------------------------------------------------

TServerMethods1Client::Batch::Batch(TServerMethods1Client& Client)
    : Client(Client) {
    Client.RecoverIfLost();
    ++Client.FOpenBatches;
}

TServerMethods1Client::Batch::~Batch() {
    --Client.FOpenBatches;
    for (std::size_t i = Taken; i < Calls.size(); ++i)
        Calls[i].Cmd->forget(Calls[i].Call);
}

void TServerMethods1Client::Batch::NoToName(const QString& Alias, const QString& TName,
                                            const QString& TField, const QString& KeyStr,
                                            Done OnAnswer) {
    Add(Client.NoToNameCall(Alias, TName, TField, KeyStr, QString()), 4, std::move(OnAnswer));
}

void TServerMethods1Client::Batch::RemKartArray_FindKey(int KartIndex, const QString& IndexValue,
                                                        int IdxFieldCount,
                                                        const QString& ReturnField,
                                                        bool FFindNearest, Done OnAnswer) {
    Add(Client.FindKeyCall(KartIndex, IndexValue, IdxFieldCount, ReturnField, QString(),
                           FFindNearest),
        4, std::move(OnAnswer));
}

void TServerMethods1Client::Batch::Add(rpc::Command& Cmd, int TextOrdinal, Done OnAnswer) {
    const quint64 Call = Cmd.send();
    Calls.push_back({&Cmd, Call, TextOrdinal, std::move(OnAnswer)});
}

void TServerMethods1Client::Batch::Run() {
    while (Taken < Calls.size()) {
        const Sent& Next = Calls[Taken++];
        Answer Got;
        try {
            Next.Cmd->receive(Next.Call);
            Got.Text = Next.Cmd->parameter(Next.TextOrdinal).getWideString();
            Got.Result = Next.Cmd->parameter(Next.Cmd->parameterCount() - 1).getBoolean();
        } catch (const rpc::RemoteError& e) {
            Got.Error = e;
        }
        Next.OnAnswer(Got);
    }
}
