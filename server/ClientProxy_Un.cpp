/*
 * Client side of the TServerMethods1 server methods: each method binds its arguments to a prepared
 * rpc::Command, runs it and copies the var values and the result back to the caller. Prepared()
 * creates commands lazily and caches them, one field per method. Every method body goes through
 * Call(), which, when a reconnect callback is set, replaces a lost link and may repeat the body
 * once. Recover() drops the cached commands before running that callback. Batch sends several
 * NoToName and FindKey requests before reading any answer, delivers each through a callback, and
 * holds off recovery while it is open.
 */
#include "server/ClientProxy_Un.h"

#include "server/ServerMethodList.h"

// Delegates with AInstanceOwner set to true.
TServerMethods1Client::TServerMethods1Client(rpc::DbxConnection* ADBXConnection)
    : TServerMethods1Client(ADBXConnection, true) {}

TServerMethods1Client::TServerMethods1Client(rpc::DbxConnection* ADBXConnection,
                                             bool AInstanceOwner)
    : FDBXConnection(ADBXConnection)
    , FInstanceOwner(AInstanceOwner) {
    // Fails at construction rather than on the first call, since every method reaches the
    // connection through FDBXConnection.
    if (!FDBXConnection)
        throw rpc::RemoteError(
            QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
}

TServerMethods1Client::~TServerMethods1Client() = default;

// With no reconnect callback, during Recover(), or while a Batch is open, Make runs once as it is.
// Otherwise a link already known to be lost is recovered first. After that, a RemoteError that is
// not a socket error always passes through. A socket error either passes through (IfUnsent) or
// leads to one Recover() and a single repeat (Always), whose failure reaches the caller.
template <typename Body> auto TServerMethods1Client::Call(Repeat When, Body&& Make) {
    // Open batches hold pointers to prepared Commands that Recover() would destroy, so no recovery
    // may run while any batch is open.
    if (!FReconnect || FReconnecting || FOpenBatches > 0)
        return Make();
    RecoverIfLost();
    try {
        return Make();
    } catch (const rpc::RemoteError& e) {
        if (!e.isSocketError() || When == Repeat::IfUnsent)
            throw;
    }
    // The repeat runs Make with the same captured references. Outputs are assigned only after
    // executeUpdate() returns, so a failed send leaves the arguments as the caller gave them, and
    // the emptied command field is prepared again.
    Recover();
    return Make();
}

// Replaces a link that dropped while idle before anything is sent on it; it uses the same guards
// as Call().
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
    // Set only after the commands are dropped. The guard clears it when FReconnect returns or
    // throws, so calls the callback makes on this client run without recovery and cannot enter
    // Recover() again.
    FReconnecting = true;
    struct Done {
        bool& Flag;
        ~Done() { Flag = false; }
    } done{FReconnecting};
    // If the callback throws, the exception reaches the caller with the command fields already
    // empty; they are prepared again on next use.
    FReconnect(*this);
}

// Returns the cached Command for one method, preparing it on first use or after Recover() emptied
// the field. The reference stays valid until the next Recover().
rpc::Command& TServerMethods1Client::Prepared(std::unique_ptr<rpc::Command>& Field,
                                              const char* Method, const rpc::Signature& Signature) {
    if (!Field) {
        // Kept only once prepared, so that a failed prepare is tried again next time.
        std::unique_ptr<rpc::Command> Cmd = FDBXConnection->createCommand();
        Cmd->setCommandType(QStringLiteral("DataSnap.ServerMethod"));
        // For example, Method "SaldoAN" gives the command text "TServerMethods1.SaldoAN".
        Cmd->setText(QStringLiteral("TServerMethods1.") + QLatin1String(Method));
        Cmd->prepare(Signature);
        Field = std::move(Cmd);
    }
    return *Field;
}

// M[name] and M.result() give the ordinals that Cmd.parameter() is addressed by. Here one In
// boolean goes out and the text result comes back.
QString TServerMethods1Client::GetServerVersion(bool WithDateCreated) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::GetServerVersion;
        rpc::Command& Cmd = Prepared(FGetServerVersionCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["WithDateCreated"]).setBoolean(WithDateCreated);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getWideString();
    });
}

// Every parameter but User is read back after the call, each overwritten from the answer.
// ResStream is lent by raw pointer for the call and then replaced by the returned device.
int TServerMethods1Client::UserInit(const QString& User, QString& UserSession, int& UsrLang,
                                    int& LastFid, std::unique_ptr<QIODevice>& ResStream,
                                    qint64& ResSize) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::UserInit;
        rpc::Command& Cmd = Prepared(FUserInitCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["User"]).setWideString(User);
        Cmd.parameter(M["UserSession"]).setWideString(UserSession);
        Cmd.parameter(M["UsrLang"]).setInt32(UsrLang);
        Cmd.parameter(M["LastFid"]).setInt32(LastFid);
        Cmd.parameter(M["ResStream"]).setStream(ResStream.get());
        Cmd.parameter(M["ResSize"]).setInt64(ResSize);
        Cmd.executeUpdate();
        UserSession = Cmd.parameter(M["UserSession"]).getWideString();
        UsrLang = Cmd.parameter(M["UsrLang"]).getInt32();
        LastFid = Cmd.parameter(M["LastFid"]).getInt32();
        // The unique_ptr assignment deletes the device the caller passed in, so the caller must
        // not keep other pointers to it.
        ResStream = Cmd.parameter(M["ResStream"]).getStream();
        ResSize = Cmd.parameter(M["ResSize"]).getInt64();
        return Cmd.parameter(M.result()).getInt32();
    });
}

// As in UserInit(), every parameter but FrmId is read back; Prava's returned device replaces, and
// so deletes, the caller's.
bool TServerMethods1Client::FirmaLogin(int FrmId, std::unique_ptr<QIODevice>& Prava,
                                       qint64& PravaSize, int& ArhCounter, int& DBState,
                                       QString& DbMsg) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::FirmaLogin;
        rpc::Command& Cmd = Prepared(FFirmaLoginCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["FrmId"]).setInt32(FrmId);
        Cmd.parameter(M["Prava"]).setStream(Prava.get());
        Cmd.parameter(M["PravaSize"]).setInt64(PravaSize);
        Cmd.parameter(M["ArhCounter"]).setInt32(ArhCounter);
        Cmd.parameter(M["DBState"]).setInt32(DBState);
        Cmd.parameter(M["DbMsg"]).setWideString(DbMsg);
        Cmd.executeUpdate();
        Prava = Cmd.parameter(M["Prava"]).getStream();
        PravaSize = Cmd.parameter(M["PravaSize"]).getInt64();
        ArhCounter = Cmd.parameter(M["ArhCounter"]).getInt32();
        DBState = Cmd.parameter(M["DBState"]).getInt32();
        DbMsg = Cmd.parameter(M["DbMsg"]).getWideString();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Four In integers and a text result; nothing else is read back.
QString TServerMethods1Client::GetNastrX(int VidRab, int SubRab, int Nomer, int VidNastr) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::GetNastrX;
        rpc::Command& Cmd = Prepared(FGetNastrXCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["VidRab"]).setInt32(VidRab);
        Cmd.parameter(M["SubRab"]).setInt32(SubRab);
        Cmd.parameter(M["Nomer"]).setInt32(Nomer);
        Cmd.parameter(M["VidNastr"]).setInt32(VidNastr);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getWideString();
    });
}

// Of the thirteen parameters, only UsrId, DocStream, RDSSize and RDSIdx are read back; DocStream
// is replaced as in UserInit().
bool TServerMethods1Client::ExtractDocument(int Godina, int Mesec, int NED, int STAR1, int STAR2,
                                            bool UseNED, int& UsrId,
                                            std::unique_ptr<QIODevice>& DocStream, qint64& RDSSize,
                                            qint64& RDSIdx, bool GetAllFields,
                                            const QString& DataSch, const QString& FiltBelR) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::ExtractDocument;
        rpc::Command& Cmd = Prepared(FExtractDocumentCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["Godina"]).setInt32(Godina);
        Cmd.parameter(M["Mesec"]).setInt32(Mesec);
        Cmd.parameter(M["NED"]).setInt32(NED);
        Cmd.parameter(M["STAR1"]).setInt32(STAR1);
        Cmd.parameter(M["STAR2"]).setInt32(STAR2);
        Cmd.parameter(M["UseNED"]).setBoolean(UseNED);
        Cmd.parameter(M["UsrId"]).setInt32(UsrId);
        Cmd.parameter(M["DocStream"]).setStream(DocStream.get());
        Cmd.parameter(M["RDSSize"]).setInt64(RDSSize);
        Cmd.parameter(M["RDSIdx"]).setInt64(RDSIdx);
        Cmd.parameter(M["GetAllFields"]).setBoolean(GetAllFields);
        Cmd.parameter(M["DataSch"]).setWideString(DataSch);
        Cmd.parameter(M["FiltBelR"]).setWideString(FiltBelR);
        Cmd.executeUpdate();
        UsrId = Cmd.parameter(M["UsrId"]).getInt32();
        DocStream = Cmd.parameter(M["DocStream"]).getStream();
        RDSSize = Cmd.parameter(M["RDSSize"]).getInt64();
        RDSIdx = Cmd.parameter(M["RDSIdx"]).getInt64();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Repeat::IfUnsent: a link found lost before sending is recovered, but a socket error during the
// call reaches the caller instead of running SOBRA a second time. Both streams are only lent and
// stay the caller's; only Sar1 and Sar2 come back.
bool TServerMethods1Client::SOBRA(QIODevice* SMStream, qint64 SMStreamSize, int SPOT, int SNOM,
                                  qint64& Sar1, qint64& Sar2, int STORNO,
                                  const QString& SchDataStStr, qint64 Star1, qint64 Star2,
                                  QIODevice* SMOStream, qint64 SMOStreamSize, bool MarkForExportFL,
                                  int SImport, const QString& RealDateTimeStr) {
    return Call(Repeat::IfUnsent, [&] {
        constexpr const ServerMethod& M = methods::SOBRA;
        rpc::Command& Cmd = Prepared(FSOBRACommand, M.Name.data(), M.signature());
        Cmd.parameter(M["SMStream"]).setStream(SMStream);
        Cmd.parameter(M["SMStreamSize"]).setInt64(SMStreamSize);
        Cmd.parameter(M["SPOT"]).setInt32(SPOT);
        Cmd.parameter(M["SNOM"]).setInt32(SNOM);
        Cmd.parameter(M["Sar1"]).setInt64(Sar1);
        Cmd.parameter(M["Sar2"]).setInt64(Sar2);
        Cmd.parameter(M["STORNO"]).setInt32(STORNO);
        Cmd.parameter(M["SchDataStStr"]).setWideString(SchDataStStr);
        Cmd.parameter(M["Star1"]).setInt64(Star1);
        Cmd.parameter(M["Star2"]).setInt64(Star2);
        Cmd.parameter(M["SMOStream"]).setStream(SMOStream);
        Cmd.parameter(M["SMOStreamSize"]).setInt64(SMOStreamSize);
        Cmd.parameter(M["MarkForExportFL"]).setBoolean(MarkForExportFL);
        Cmd.parameter(M["SImport"]).setInt32(SImport);
        Cmd.parameter(M["RealDateTimeStr"]).setWideString(RealDateTimeStr);
        Cmd.executeUpdate();
        Sar1 = Cmd.parameter(M["Sar1"]).getInt64();
        Sar2 = Cmd.parameter(M["Sar2"]).getInt64();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// ResStream, ResSize and ResIdx are read back; SQL and DBId are only sent.
bool TServerMethods1Client::GetSQLResultTb(const QString& SQL,
                                           std::unique_ptr<QIODevice>& ResStream, qint64& ResSize,
                                           qint64& ResIdx, int DBId) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::GetSQLResultTb;
        rpc::Command& Cmd = Prepared(FGetSQLResultTbCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["SQL"]).setWideString(SQL);
        Cmd.parameter(M["ResStream"]).setStream(ResStream.get());
        Cmd.parameter(M["ResSize"]).setInt64(ResSize);
        Cmd.parameter(M["ResIdx"]).setInt64(ResIdx);
        Cmd.parameter(M["DBId"]).setInt32(DBId);
        Cmd.executeUpdate();
        ResStream = Cmd.parameter(M["ResStream"]).getStream();
        ResSize = Cmd.parameter(M["ResSize"]).getInt64();
        ResIdx = Cmd.parameter(M["ResIdx"]).getInt64();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Only ResString is read back, after going out with the caller's value.
bool TServerMethods1Client::GetSQLResultFields(const QString& SQL, const QString& GetFieldNames,
                                               QString& ResString, int DbId) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::GetSQLResultFields;
        rpc::Command& Cmd = Prepared(FGetSQLResultFieldsCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["SQL"]).setWideString(SQL);
        Cmd.parameter(M["GetFieldNames"]).setWideString(GetFieldNames);
        Cmd.parameter(M["ResString"]).setWideString(ResString);
        Cmd.parameter(M["DbId"]).setInt32(DbId);
        Cmd.executeUpdate();
        ResString = Cmd.parameter(M["ResString"]).getWideString();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Binds the inputs on the prepared command without running it. NoToName() executes it at once,
// while Batch::NoToName() sends it and receives the answer later.
rpc::Command& TServerMethods1Client::NoToNameCall(const QString& Alias, const QString& TName,
                                                  const QString& TField, const QString& KeyStr,
                                                  const QString& FText) {
    constexpr const ServerMethod& M = methods::NoToName;
    rpc::Command& Cmd = Prepared(FNoToNameCommand, M.Name.data(), M.signature());
    Cmd.parameter(M["Alias"]).setWideString(Alias);
    Cmd.parameter(M["TName"]).setWideString(TName);
    Cmd.parameter(M["TField"]).setWideString(TField);
    Cmd.parameter(M["KeyStr"]).setWideString(KeyStr);
    Cmd.parameter(M["FText"]).setWideString(FText);
    return Cmd;
}

// FText goes out with the caller's text and is overwritten only once executeUpdate() has returned.
bool TServerMethods1Client::NoToName(const QString& Alias, const QString& TName,
                                     const QString& TField, const QString& KeyStr, QString& FText) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::NoToName;
        rpc::Command& Cmd = NoToNameCall(Alias, TName, TField, KeyStr, FText);
        Cmd.executeUpdate();
        FText = Cmd.parameter(M["FText"]).getWideString();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// All seven parameters are only sent; the result is read as a double.
double TServerMethods1Client::SaldoAN(const QString& SmStr, int LMesec, bool KOL, bool Partida,
                                      const QString& Key, bool PoVtoraMiarka, int Godina) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::SaldoAN;
        rpc::Command& Cmd = Prepared(FSaldoANCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["SmStr"]).setWideString(SmStr);
        Cmd.parameter(M["LMesec"]).setInt32(LMesec);
        Cmd.parameter(M["KOL"]).setBoolean(KOL);
        Cmd.parameter(M["Partida"]).setBoolean(Partida);
        Cmd.parameter(M["Key"]).setWideString(Key);
        Cmd.parameter(M["PoVtoraMiarka"]).setBoolean(PoVtoraMiarka);
        Cmd.parameter(M["Godina"]).setInt32(Godina);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getDouble();
    });
}

// The three parameters are only sent, and the result comes back as an Int32.
int TServerMethods1Client::RemKartArray_OpenKart(const QString& Alias, const QString& KartName,
                                                 bool NewInstance) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::RemKartArray_OpenKart;
        rpc::Command& Cmd = Prepared(FRemKartArray_OpenKartCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["Alias"]).setWideString(Alias);
        Cmd.parameter(M["KartName"]).setWideString(KartName);
        Cmd.parameter(M["NewInstance"]).setBoolean(NewInstance);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getInt32();
    });
}

// Counterpart of NoToNameCall() for RemKartArray_FindKey; Res is bound as given, and Batch passes
// an empty string.
rpc::Command& TServerMethods1Client::FindKeyCall(int KartIndex, const QString& IndexValue,
                                                 int IdxFieldCount, const QString& ReturnField,
                                                 const QString& Res, bool FFindNearest) {
    constexpr const ServerMethod& M = methods::RemKartArray_FindKey;
    rpc::Command& Cmd = Prepared(FRemKartArray_FindKeyCommand, M.Name.data(), M.signature());
    Cmd.parameter(M["KartIndex"]).setInt32(KartIndex);
    Cmd.parameter(M["IndexValue"]).setWideString(IndexValue);
    Cmd.parameter(M["IdxFieldCount"]).setInt32(IdxFieldCount);
    Cmd.parameter(M["ReturnField"]).setWideString(ReturnField);
    Cmd.parameter(M["Res"]).setWideString(Res);
    Cmd.parameter(M["FFindNearest"]).setBoolean(FFindNearest);
    return Cmd;
}

// Res is overwritten from the answer, and the boolean result is returned.
bool TServerMethods1Client::RemKartArray_FindKey(int KartIndex, const QString& IndexValue,
                                                 int IdxFieldCount, const QString& ReturnField,
                                                 QString& Res, bool FFindNearest) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::RemKartArray_FindKey;
        rpc::Command& Cmd =
            FindKeyCall(KartIndex, IndexValue, IdxFieldCount, ReturnField, Res, FFindNearest);
        Cmd.executeUpdate();
        Res = Cmd.parameter(M["Res"]).getWideString();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Index, ResCDS, ResSize and ResIdx are read back; ResCDS is replaced as UserInit()'s ResStream
// is.
bool TServerMethods1Client::RemoteBorrowTable(const QString& SourceTableName, QString& Index,
                                              std::unique_ptr<QIODevice>& ResCDS, qint64& ResSize,
                                              qint64& ResIdx) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::RemoteBorrowTable;
        rpc::Command& Cmd = Prepared(FRemoteBorrowTableCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["SourceTableName"]).setWideString(SourceTableName);
        Cmd.parameter(M["Index"]).setWideString(Index);
        Cmd.parameter(M["ResCDS"]).setStream(ResCDS.get());
        Cmd.parameter(M["ResSize"]).setInt64(ResSize);
        Cmd.parameter(M["ResIdx"]).setInt64(ResIdx);
        Cmd.executeUpdate();
        Index = Cmd.parameter(M["Index"]).getWideString();
        ResCDS = Cmd.parameter(M["ResCDS"]).getStream();
        ResSize = Cmd.parameter(M["ResSize"]).getInt64();
        ResIdx = Cmd.parameter(M["ResIdx"]).getInt64();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Four texts are sent and only the boolean result comes back.
bool TServerMethods1Client::FindNumDocument(const QString& tbname, const QString& NumDoc,
                                            const QString& Alias, const QString& Sm) {
    return Call(Repeat::Always, [&] {
        constexpr const ServerMethod& M = methods::FindNumDocument;
        rpc::Command& Cmd = Prepared(FFindNumDocumentCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["tbname"]).setWideString(tbname);
        Cmd.parameter(M["NumDoc"]).setWideString(NumDoc);
        Cmd.parameter(M["Alias"]).setWideString(Alias);
        Cmd.parameter(M["Sm"]).setWideString(Sm);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// Repeat::IfUnsent as in SOBRA(), so a socket error during the call is not followed by a second
// send of the same message.
bool TServerMethods1Client::RemoteLogMessage(const QString& MsgType, const QString& Msg) {
    return Call(Repeat::IfUnsent, [&] {
        constexpr const ServerMethod& M = methods::RemoteLogMessage;
        rpc::Command& Cmd = Prepared(FRemoteLogMessageCommand, M.Name.data(), M.signature());
        Cmd.parameter(M["MsgType"]).setWideString(MsgType);
        Cmd.parameter(M["Msg"]).setWideString(Msg);
        Cmd.executeUpdate();
        return Cmd.parameter(M.result()).getBoolean();
    });
}

// ---------------------------------------------------------------------------

TServerMethods1Client::Batch::Batch(TServerMethods1Client& Client)
    : Client(Client) {
    // Recovery runs before the count goes up. Once the count is above zero, neither
    // RecoverIfLost() nor Call() replaces the link, and the Commands this batch sends on stay in
    // place until it ends.
    Client.RecoverIfLost();
    ++Client.FOpenBatches;
}

// Each call sent but not taken by Run() is passed to forget() with its call number, whether Run()
// never ran or stopped early on a throwing callback.
TServerMethods1Client::Batch::~Batch() {
    --Client.FOpenBatches;
    for (std::size_t i = Taken; i < Calls.size(); ++i)
        Calls[i].Cmd->forget(Calls[i].Call);
}

void TServerMethods1Client::Batch::NoToName(const QString& Alias, const QString& TName,
                                            const QString& TField, const QString& KeyStr,
                                            Done OnAnswer) {
    // An empty FText is sent, and the answer's FText, found by its ordinal, reaches OnAnswer
    // instead of a reference argument.
    Add(Client.NoToNameCall(Alias, TName, TField, KeyStr, QString()), methods::NoToName["FText"],
        std::move(OnAnswer));
}

void TServerMethods1Client::Batch::RemKartArray_FindKey(int KartIndex, const QString& IndexValue,
                                                        int IdxFieldCount,
                                                        const QString& ReturnField,
                                                        bool FFindNearest, Done OnAnswer) {
    // Same as NoToName() in a batch, with Res as the text handed to OnAnswer.
    Add(Client.FindKeyCall(KartIndex, IndexValue, IdxFieldCount, ReturnField, QString(),
                           FFindNearest),
        methods::RemKartArray_FindKey["Res"], std::move(OnAnswer));
}

void TServerMethods1Client::Batch::Add(rpc::Command& Cmd, int TextOrdinal, Done OnAnswer) {
    // send() returns a call number for the later receive(). No answer is read here, so several
    // requests can be out before Run().
    const quint64 Call = Cmd.send();
    Calls.push_back({&Cmd, Call, TextOrdinal, std::move(OnAnswer)});
}

// Answers are taken in the order the calls were added. Taken moves on before receive(), so a call
// whose receive or callback throws is not tried again. A RemoteError goes to the callback in
// Answer::Error, and the loop goes on with the next call.
void TServerMethods1Client::Batch::Run() {
    while (Taken < Calls.size()) {
        const Sent& Next = Calls[Taken++];
        Answer Got;
        try {
            Next.Cmd->receive(Next.Call);
            // Read right after this call's own receive(), before a later call on the same Command
            // is received.
            Got.Text = Next.Cmd->parameter(Next.TextOrdinal).getWideString();
            // The result is the last parameter, in line with Signature's rule that the result's
            // ordinal follows all params.
            Got.Result = Next.Cmd->parameter(Next.Cmd->parameterCount() - 1).getBoolean();
        } catch (const rpc::RemoteError& e) {
            Got.Error = e;
        }
        Next.OnAnswer(Got);
    }
}
