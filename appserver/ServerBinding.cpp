#include "appserver/ServerBinding.h"

#include "appserver/AppDatabase.h"
#include "appserver/CredentialsDb.h"
#include "appserver/ServerMethods.h"
#include "rpc/LogText.h"

#include <QBuffer>
#include <QtDebug>

namespace {

using rpc::Direction;
using rpc::ParamType;

rpc::Param in(ParamType type) {
    return {type, Direction::In, {}};
}
rpc::Param var(ParamType type) {
    return {type, Direction::Var, {}};
}
const ParamType Text = ParamType::Text;
const ParamType Int32 = ParamType::Int32;
const ParamType Bool = ParamType::Boolean;
const ParamType Int64 = ParamType::Int64;
const ParamType Stream = ParamType::Stream;

// Per connection: the client's session. Database attachments are taken per call.
class AppSessionState : public rpc::SessionState {
public:
    ClientSession client;
};

ClientSession& clientSession(rpc::Call& call, const std::shared_ptr<const AppDatabase>& db) {
    rpc::Session& session = call.session();
    if (!session.state()) {
        auto state = std::make_unique<AppSessionState>();
        state->client.userId = TServerMethods1::userIdFor(*db, session.userName());
        if (state->client.userId <= 0)
            throw rpc::MethodError("EServerMethodError", "Unknown user");
        session.setState(std::move(state));
    }
    return static_cast<AppSessionState*>(session.state())->client;
}

QByteArray streamBytes(rpc::Call& call, int ordinal) {
    std::unique_ptr<QIODevice> device = call.takeStream(ordinal);
    if (!device)
        return {};
    if (!device->isOpen())
        device->open(QIODevice::ReadOnly);
    device->seek(0);
    return device->readAll();
}

std::unique_ptr<QIODevice> streamOf(const QByteArray& bytes) {
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

using Body = std::function<void(TServerMethods1&, rpc::Call&)>;

void add(rpc::MethodTable& table, const std::shared_ptr<const AppDatabase>& db, const QString& name,
         QList<rpc::Param> params, ParamType result, Body body) {
    table.add("TServerMethods1." + name, rpc::Signature{std::move(params), result},
              [db, name, body](rpc::Call& call) {
                  try {
                      TServerMethods1 methods(*db, clientSession(call, db));
                      body(methods, call);
                  } catch (const ServerMethodError& e) {
                      throw rpc::MethodError("EServerMethodError", QString::fromUtf8(e.what()));
                  } catch (const DatabaseError& e) {
                      qWarning("%s: %s", qPrintable(name), qPrintable(rpc::logText(e.what())));
                      throw rpc::MethodError("EDatabaseError", QString::fromUtf8(e.what()));
                  }
              });
}

} // namespace

std::shared_ptr<rpc::MethodTable> makeMethodTable(std::shared_ptr<const AppDatabase> db) {
    auto table = std::make_shared<rpc::MethodTable>();
    rpc::MethodTable& t = *table;

    add(t, db, "GetServerVersion", {in(Bool)}, Text,
        [](TServerMethods1& m, rpc::Call& c) { c.setText(1, m.GetServerVersion(c.boolean(0))); });
    add(t, db, "UserInit", {in(Text), var(Text), var(Int32), var(Int32), var(Stream), var(Int64)},
        Int32, [](TServerMethods1& m, rpc::Call& c) {
            QString session;
            int lang = 0;
            int lastFid = -1;
            QByteArray stream;
            qint64 size = 0;
            c.setInt32(6, m.UserInit(c.text(0), session, lang, lastFid, stream, size));
            c.setText(1, session);
            c.setInt32(2, lang);
            c.setInt32(3, lastFid);
            c.setStream(4, streamOf(stream));
            c.setInt64(5, size);
        });
    add(t, db, "FirmaLogin",
        {in(Int32), var(Stream), var(Int64), var(Int32), var(Int32), var(Text)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            QByteArray prava;
            qint64 size = 0;
            int counter = 0;
            int state = 0;
            QString msg;
            c.setBoolean(6, m.FirmaLogin(c.int32(0), prava, size, counter, state, msg));
            c.setStream(1, prava.isEmpty() ? nullptr : streamOf(prava));
            c.setInt64(2, size);
            c.setInt32(3, counter);
            c.setInt32(4, state);
            c.setText(5, msg);
        });
    add(t, db, "GetNastrX", {in(Int32), in(Int32), in(Int32), in(Int32)}, Text,
        [](TServerMethods1& m, rpc::Call& c) {
            c.setText(4, m.GetNastrX(c.int32(0), c.int32(1), c.int32(2), c.int32(3)));
        });
    add(t, db, "ExtractDocument",
        {in(Int32), in(Int32), in(Int32), in(Int32), in(Int32), in(Bool), var(Int32), var(Stream),
         var(Int64), var(Int64), in(Bool), in(Text), in(Text)},
        Bool, [](TServerMethods1& m, rpc::Call& c) {
            int user = c.int32(6);
            QByteArray stream;
            qint64 size = 0;
            qint64 idx = c.int64(9);
            const bool found = m.ExtractDocument(c.int32(0), c.int32(1), c.int32(2), c.int32(3),
                                                 c.int32(4), c.boolean(5), user, stream, size, idx,
                                                 c.boolean(10), c.text(11), c.text(12));
            c.setBoolean(13, found);
            if (!found)
                return;
            c.setInt32(6, user);
            c.setStream(7, streamOf(stream));
            c.setInt64(8, size);
            c.setInt64(9, idx);
        });
    add(t, db, "SOBRA",
        {in(Stream), in(Int64), in(Int32), in(Int32), var(Int64), var(Int64), in(Int32), in(Text),
         in(Int64), in(Int64), in(Stream), in(Int64), in(Bool), in(Int32), in(Text)},
        Bool, [](TServerMethods1& m, rpc::Call& c) {
            qint64 sar1 = c.int64(4);
            qint64 sar2 = c.int64(5);
            const QByteArray doc = streamBytes(c, 0);
            const QByteArray other = streamBytes(c, 10);
            const bool stored = m.SOBRA(doc, c.int64(1), c.int32(2), c.int32(3), sar1, sar2,
                                        c.int32(6), c.text(7), c.int64(8), c.int64(9), other,
                                        c.int64(11), c.boolean(12), c.int32(13), c.text(14));
            c.setInt64(4, sar1);
            c.setInt64(5, sar2);
            c.setBoolean(15, stored);
        });
    add(t, db, "GetSQLResultTb", {in(Text), var(Stream), var(Int64), var(Int64), in(Int32)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            QByteArray stream;
            qint64 size = 0;
            qint64 idx = c.int64(3);
            c.setBoolean(5, m.GetSQLResultTb(c.text(0), stream, size, idx, c.int32(4)));
            c.setStream(1, streamOf(stream));
            c.setInt64(2, size);
            c.setInt64(3, idx);
        });
    add(t, db, "GetSQLResultFields", {in(Text), in(Text), var(Text), in(Int32)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            QString result;
            c.setBoolean(4, m.GetSQLResultFields(c.text(0), c.text(1), result, c.int32(3)));
            c.setText(2, result);
        });
    add(t, db, "NoToName", {in(Text), in(Text), in(Text), in(Text), var(Text)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            QString text;
            c.setBoolean(5, m.NoToName(c.text(0), c.text(1), c.text(2), c.text(3), text));
            c.setText(4, text);
        });
    add(t, db, "SaldoAN", {in(Text), in(Int32), in(Bool), in(Bool), in(Text), in(Bool), in(Int32)},
        ParamType::Double, [](TServerMethods1& m, rpc::Call& c) {
            c.setDouble(7, m.SaldoAN(c.text(0), c.int32(1), c.boolean(2), c.boolean(3), c.text(4),
                                     c.boolean(5), c.int32(6)));
        });
    add(t, db, "RemKartArray_OpenKart", {in(Text), in(Text), in(Bool)}, Int32,
        [](TServerMethods1& m, rpc::Call& c) {
            c.setInt32(3, m.RemKartArray_OpenKart(c.text(0), c.text(1), c.boolean(2)));
        });
    add(t, db, "RemKartArray_FindKey",
        {in(Int32), in(Text), in(Int32), in(Text), var(Text), in(Bool)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            QString res = c.text(4);
            c.setBoolean(6, m.RemKartArray_FindKey(c.int32(0), c.text(1), c.int32(2), c.text(3),
                                                   res, c.boolean(5)));
            c.setText(4, res);
        });
    add(t, db, "RemoteBorrowTable", {in(Text), var(Text), var(Stream), var(Int64), var(Int64)},
        Bool, [](TServerMethods1& m, rpc::Call& c) {
            QString index;
            QByteArray stream;
            qint64 size = 0;
            qint64 idx = 0;
            c.setBoolean(5, m.RemoteBorrowTable(c.text(0), index, stream, size, idx));
            c.setText(1, index);
            c.setStream(2, streamOf(stream));
            c.setInt64(3, size);
            c.setInt64(4, idx);
        });
    add(t, db, "FindNumDocument", {in(Text), in(Text), in(Text), in(Text)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            c.setBoolean(4, m.FindNumDocument(c.text(0), c.text(1), c.text(2), c.text(3)));
        });
    add(t, db, "RemoteLogMessage", {in(Text), in(Text)}, Bool,
        [](TServerMethods1& m, rpc::Call& c) {
            c.setBoolean(2, m.RemoteLogMessage(c.text(0), c.text(1)));
        });
    return table;
}

std::shared_ptr<rpc::MemoryCredentialStore> loadCredentials(const AppDatabase& db) {
    return loadVerifiers(db.settings());
}
