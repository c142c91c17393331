/*
 * Turns each TServerMethods1 method into an entry of an rpc::MethodTable, keyed by the
 * descriptor's command text and signature. On each call the entry finds or creates the
 * connection's ClientSession, builds a fresh TServerMethods1 on it, reads the inputs by parameter
 * name, runs the method and writes the result and every out-parameter back. Byte arrays cross the
 * call as streams: incoming ones are read whole, and outgoing ones are wrapped in read-only
 * buffers. A ServerMethodError or DatabaseError leaving a method becomes an rpc::MethodError named
 * EServerMethodError or EDatabaseError, and database errors are logged first.
 */
#include "appserver/ServerBinding.h"

#include "appserver/AppDatabase.h"
#include "appserver/CredentialsDb.h"
#include "appserver/ServerMethods.h"
#include "rpc/LogText.h"
#include "server/ServerMethodList.h"

#include <QBuffer>
#include <QtDebug>

namespace {

// Per connection: the client's session. Database attachments are taken per call.
class AppSessionState : public rpc::SessionState {
public:
    // Kept for the life of the connection and handed by reference to each TServerMethods1, so the
    // session id, firm and open card arrays that one call sets are still there on the next.
    ClientSession client;
};

// Resolves the session on its first call. The login name must be a user number with a row in
// SPOTR: "17" gives user 17 when that row exists, while "abc" or a missing number gives 0 and the
// call fails with Unknown user.
ClientSession& clientSession(rpc::Call& call, const std::shared_ptr<const AppDatabase>& db) {
    rpc::Session& session = call.session();
    if (!session.state()) {
        auto state = std::make_unique<AppSessionState>();
        state->client.userId = TServerMethods1::userIdFor(*db, session.userName());
        // Only positive ids pass, so a negative number is refused here even when SPOTR has a row
        // for it.
        if (state->client.userId <= 0)
            throw rpc::MethodError("EServerMethodError", "Unknown user");
        // The state is stored only after the check, so a refused call leaves the session empty and
        // the next call looks the user up again.
        session.setState(std::move(state));
    }
    // Relies on the stored state being the AppSessionState created above.
    return static_cast<AppSessionState*>(session.state())->client;
}

// Takes the call's stream at that ordinal out of the call; a missing stream reads as an empty
// array, so the method sees zero bytes.
QByteArray streamBytes(rpc::Call& call, int ordinal) {
    std::unique_ptr<QIODevice> device = call.takeStream(ordinal);
    if (!device)
        return {};
    // An unopened device is opened read-only, and every device is rewound, so bytes it already
    // gave out are read again.
    if (!device->isOpen())
        device->open(QIODevice::ReadOnly);
    device->seek(0);
    return device->readAll();
}

// Gives a byte array back to the client as a buffer open for reading at position 0; an empty array
// still yields a valid, empty stream.
std::unique_ptr<QIODevice> streamOf(const QByteArray& bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

using Body = std::function<void(TServerMethods1&, rpc::Call&)>;

// Registers one method. The lambda keeps its own copies of the database pointer, the method name
// (used only for the log) and the body. SqlStatementFailed is a ServerMethodError, so if one
// leaves a method it reaches the client as EServerMethodError; other exceptions pass through
// unchanged.
void add(rpc::MethodTable& table, const std::shared_ptr<const AppDatabase>& db,
         const ServerMethod& method, Body body) {
    const QString name = method.name();
    table.add(method.commandText(), method.signature(), [db, name, body](rpc::Call& call) {
        try {
            // A new method object is made for each call, so the attachment it leases ends with the
            // call while the ClientSession lives on. Its constructor throws ServerMethodError for
            // a session without a user.
            TServerMethods1 methods(*db, clientSession(call, db));
            body(methods, call);
        } catch (const ServerMethodError& e) {
            throw rpc::MethodError("EServerMethodError", QString::fromUtf8(e.what()));
        } catch (const DatabaseError& e) {
            // Only database errors are logged, with their text passed through rpc::logText; method
            // refusals go to the client without a log line.
            qWarning("%s: %s", qPrintable(name), qPrintable(rpc::logText(e.what())));
            throw rpc::MethodError("EDatabaseError", QString::fromUtf8(e.what()));
        }
    });
}

} // namespace

// Each body reads its inputs by parameter name and passes out-parameters as locals with starting
// values. After the method returns, it writes the result and those locals back by name. In-out
// parameters (UsrId, RDSIdx, Sar1, Sar2, ResIdx, Res) are read from the call first, so a method
// that leaves them alone returns the client's own values.
std::shared_ptr<rpc::MethodTable> makeMethodTable(std::shared_ptr<const AppDatabase> db) {
    auto table = std::make_shared<rpc::MethodTable>();
    rpc::MethodTable& t = *table;
    using namespace methods;

    add(t, db, GetServerVersion, [](TServerMethods1& m, rpc::Call& c) {
        c.setText(GetServerVersion.result(),
                  m.GetServerVersion(c.boolean(GetServerVersion["WithDateCreated"])));
    });
    // All of UserInit's out-parameters are written, and the firm list goes back as a stream even
    // when it holds no bytes.
    add(t, db, UserInit, [](TServerMethods1& m, rpc::Call& c) {
        QString session;
        int lang = 0;
        int lastFid = -1;
        QByteArray stream;
        qint64 size = 0;
        c.setInt32(UserInit.result(),
                   m.UserInit(c.text(UserInit["User"]), session, lang, lastFid, stream, size));
        c.setText(UserInit["UserSession"], session);
        c.setInt32(UserInit["UsrLang"], lang);
        c.setInt32(UserInit["LastFid"], lastFid);
        c.setStream(UserInit["ResStream"], streamOf(stream));
        c.setInt64(UserInit["ResSize"], size);
    });
    add(t, db, FirmaLogin, [](TServerMethods1& m, rpc::Call& c) {
        QByteArray prava;
        qint64 size = 0;
        int counter = 0;
        int state = 0;
        QString msg;
        c.setBoolean(FirmaLogin.result(),
                     m.FirmaLogin(c.int32(FirmaLogin["FrmId"]), prava, size, counter, state, msg));
        // An empty Prava goes back as no stream at all rather than as an empty one.
        c.setStream(FirmaLogin["Prava"], prava.isEmpty() ? nullptr : streamOf(prava));
        c.setInt64(FirmaLogin["PravaSize"], size);
        c.setInt32(FirmaLogin["ArhCounter"], counter);
        c.setInt32(FirmaLogin["DBState"], state);
        c.setText(FirmaLogin["DbMsg"], msg);
    });
    add(t, db, GetNastrX, [](TServerMethods1& m, rpc::Call& c) {
        c.setText(GetNastrX.result(),
                  m.GetNastrX(c.int32(GetNastrX["VidRab"]), c.int32(GetNastrX["SubRab"]),
                              c.int32(GetNastrX["Nomer"]), c.int32(GetNastrX["VidNastr"])));
    });
    add(t, db, ExtractDocument, [](TServerMethods1& m, rpc::Call& c) {
        int user = c.int32(ExtractDocument["UsrId"]);
        QByteArray stream;
        qint64 size = 0;
        qint64 idx = c.int64(ExtractDocument["RDSIdx"]);
        const bool found = m.ExtractDocument(
            c.int32(ExtractDocument["Godina"]), c.int32(ExtractDocument["Mesec"]),
            c.int32(ExtractDocument["NED"]), c.int32(ExtractDocument["STAR1"]),
            c.int32(ExtractDocument["STAR2"]), c.boolean(ExtractDocument["UseNED"]), user, stream,
            size, idx, c.boolean(ExtractDocument["GetAllFields"]),
            c.text(ExtractDocument["DataSch"]), c.text(ExtractDocument["FiltBelR"]));
        // When no document is found, only the result is set, and the out-parameters are not
        // written.
        c.setBoolean(ExtractDocument.result(), found);
        if (!found)
            return;
        c.setInt32(ExtractDocument["UsrId"], user);
        c.setStream(ExtractDocument["DocStream"], streamOf(stream));
        c.setInt64(ExtractDocument["RDSSize"], size);
        c.setInt64(ExtractDocument["RDSIdx"], idx);
    });
    add(t, db, SOBRA, [](TServerMethods1& m, rpc::Call& c) {
        qint64 sar1 = c.int64(SOBRA["Sar1"]);
        qint64 sar2 = c.int64(SOBRA["Sar2"]);
        // Both streams are taken from the call before the method runs; the method then checks
        // SMStream's length against SMStreamSize.
        const QByteArray doc = streamBytes(c, SOBRA["SMStream"]);
        const QByteArray other = streamBytes(c, SOBRA["SMOStream"]);
        const bool stored =
            m.SOBRA(doc, c.int64(SOBRA["SMStreamSize"]), c.int32(SOBRA["SPOT"]),
                    c.int32(SOBRA["SNOM"]), sar1, sar2, c.int32(SOBRA["STORNO"]),
                    c.text(SOBRA["SchDataStStr"]), c.int64(SOBRA["Star1"]), c.int64(SOBRA["Star2"]),
                    other, c.int64(SOBRA["SMOStreamSize"]), c.boolean(SOBRA["MarkForExportFL"]),
                    c.int32(SOBRA["SImport"]), c.text(SOBRA["RealDateTimeStr"]));
        // Sar1 and Sar2 are written back even on a false result. SOBRA sets them only after
        // storing, so a false result echoes the values the client sent.
        c.setInt64(SOBRA["Sar1"], sar1);
        c.setInt64(SOBRA["Sar2"], sar2);
        c.setBoolean(SOBRA.result(), stored);
    });
    add(t, db, GetSQLResultTb, [](TServerMethods1& m, rpc::Call& c) {
        QByteArray stream;
        qint64 size = 0;
        // ResIdx goes in as the format choice (0 for the in-memory table) and comes back as the
        // row count. On a false result the stream is empty, the size is 0 and ResIdx is unchanged.
        qint64 idx = c.int64(GetSQLResultTb["ResIdx"]);
        c.setBoolean(GetSQLResultTb.result(),
                     m.GetSQLResultTb(c.text(GetSQLResultTb["SQL"]), stream, size, idx,
                                      c.int32(GetSQLResultTb["DBId"])));
        c.setStream(GetSQLResultTb["ResStream"], streamOf(stream));
        c.setInt64(GetSQLResultTb["ResSize"], size);
        c.setInt64(GetSQLResultTb["ResIdx"], idx);
    });
    add(t, db, GetSQLResultFields, [](TServerMethods1& m, rpc::Call& c) {
        QString result;
        c.setBoolean(GetSQLResultFields.result(),
                     m.GetSQLResultFields(c.text(GetSQLResultFields["SQL"]),
                                          c.text(GetSQLResultFields["GetFieldNames"]), result,
                                          c.int32(GetSQLResultFields["DbId"])));
        c.setText(GetSQLResultFields["ResString"], result);
    });
    add(t, db, NoToName, [](TServerMethods1& m, rpc::Call& c) {
        QString text;
        c.setBoolean(NoToName.result(),
                     m.NoToName(c.text(NoToName["Alias"]), c.text(NoToName["TName"]),
                                c.text(NoToName["TField"]), c.text(NoToName["KeyStr"]), text));
        c.setText(NoToName["FText"], text);
    });
    add(t, db, SaldoAN, [](TServerMethods1& m, rpc::Call& c) {
        c.setDouble(SaldoAN.result(),
                    m.SaldoAN(c.text(SaldoAN["SmStr"]), c.int32(SaldoAN["LMesec"]),
                              c.boolean(SaldoAN["KOL"]), c.boolean(SaldoAN["Partida"]),
                              c.text(SaldoAN["Key"]), c.boolean(SaldoAN["PoVtoraMiarka"]),
                              c.int32(SaldoAN["Godina"])));
    });
    add(t, db, RemKartArray_OpenKart, [](TServerMethods1& m, rpc::Call& c) {
        // The result is a 1-based index into the session's open card arrays, which
        // RemKartArray_FindKey takes as KartIndex.
        c.setInt32(RemKartArray_OpenKart.result(),
                   m.RemKartArray_OpenKart(c.text(RemKartArray_OpenKart["Alias"]),
                                           c.text(RemKartArray_OpenKart["KartName"]),
                                           c.boolean(RemKartArray_OpenKart["NewInstance"])));
    });
    add(t, db, RemKartArray_FindKey, [](TServerMethods1& m, rpc::Call& c) {
        // Res is read first, so it goes back unchanged when no row is found.
        QString res = c.text(RemKartArray_FindKey["Res"]);
        c.setBoolean(RemKartArray_FindKey.result(),
                     m.RemKartArray_FindKey(c.int32(RemKartArray_FindKey["KartIndex"]),
                                            c.text(RemKartArray_FindKey["IndexValue"]),
                                            c.int32(RemKartArray_FindKey["IdxFieldCount"]),
                                            c.text(RemKartArray_FindKey["ReturnField"]), res,
                                            c.boolean(RemKartArray_FindKey["FFindNearest"])));
        c.setText(RemKartArray_FindKey["Res"], res);
    });
    add(t, db, RemoteBorrowTable, [](TServerMethods1& m, rpc::Call& c) {
        QString index;
        QByteArray stream;
        qint64 size = 0;
        qint64 idx = 0;
        c.setBoolean(RemoteBorrowTable.result(),
                     m.RemoteBorrowTable(c.text(RemoteBorrowTable["SourceTableName"]), index,
                                         stream, size, idx));
        c.setText(RemoteBorrowTable["Index"], index);
        c.setStream(RemoteBorrowTable["ResCDS"], streamOf(stream));
        c.setInt64(RemoteBorrowTable["ResSize"], size);
        c.setInt64(RemoteBorrowTable["ResIdx"], idx);
    });
    add(t, db, FindNumDocument, [](TServerMethods1& m, rpc::Call& c) {
        c.setBoolean(FindNumDocument.result(), m.FindNumDocument(c.text(FindNumDocument["tbname"]),
                                                                 c.text(FindNumDocument["NumDoc"]),
                                                                 c.text(FindNumDocument["Alias"]),
                                                                 c.text(FindNumDocument["Sm"])));
    });
    add(t, db, RemoteLogMessage, [](TServerMethods1& m, rpc::Call& c) {
        c.setBoolean(RemoteLogMessage.result(),
                     m.RemoteLogMessage(c.text(RemoteLogMessage["MsgType"]),
                                        c.text(RemoteLogMessage["Msg"])));
    });
    return table;
}

// Built by loadVerifiers from the database's settings alone.
std::shared_ptr<rpc::MemoryCredentialStore> loadCredentials(const AppDatabase& db) {
    return loadVerifiers(db.settings());
}
