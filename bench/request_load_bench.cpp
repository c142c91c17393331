// Loading a request of 200 (and 2,000) lines through the client's own load code against the
// real application server (a process of its own, on a generated database), next to the same
// load against a server in this process that answers every call from a recording of the real
// answers: the same calls and frame sizes over loopback, with no database work. The two run
// one after the other (the embedded engine of this process waits for the server process to
// let go of the engine's locks), in one run.
// Usage: request_load_bench [--appserver PATH] [--work DIR] [--rounds N]
#include "appserver/AppDatabase.h"
#include "appserver/DbSettings.h"
#include "appserver/ServerBinding.h"
#include "bench/ServerProcess.h"
#include "picking/Work_Un.h"
#include "rpc/Scram.h"
#include "server/ClientProxy_Un.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Only these methods are served by the replay server. Each name must exist in the real table,
// because Recorder::table uses the pointer it finds without a check.
const QStringList methodNames = {"GetServerVersion",
                                 "UserInit",
                                 "FirmaLogin",
                                 "GetNastrX",
                                 "ExtractDocument",
                                 "SOBRA",
                                 "GetSQLResultTb",
                                 "GetSQLResultFields",
                                 "NoToName",
                                 "SaldoAN",
                                 "RemKartArray_OpenKart",
                                 "RemKartArray_FindKey",
                                 "RemoteBorrowTable",
                                 "FindNumDocument",
                                 "RemoteLogMessage"};

// Writes a recorded value back into a call slot in the slot's type. For Stream, a null variant
// sets no stream; otherwise a new buffer holds the bytes, so each replay gets a device of its own
// to read.
void setValue(rpc::Call& call, int ordinal, rpc::ParamType type, const QVariant& value) {
    switch (type) {
    case rpc::ParamType::Text:
        call.setText(ordinal, value.toString());
        break;
    case rpc::ParamType::Int32:
        call.setInt32(ordinal, value.toInt());
        break;
    case rpc::ParamType::Boolean:
        call.setBoolean(ordinal, value.toBool());
        break;
    case rpc::ParamType::Int64:
        call.setInt64(ordinal, value.toLongLong());
        break;
    case rpc::ParamType::Double:
        call.setDouble(ordinal, value.toDouble());
        break;
    case rpc::ParamType::Stream:
        if (value.isNull()) {
            call.setStream(ordinal, nullptr);
        } else {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(value.toByteArray());
            call.setStream(ordinal, std::move(buffer));
        }
        break;
    }
}

// Turns a value into text for the recording key: Boolean becomes T or F, and streams and doubles
// give an empty string. Calls that differ only in those values therefore share one key.
QString inValue(rpc::Call& call, int ordinal, rpc::ParamType type) {
    switch (type) {
    case rpc::ParamType::Text:
        return call.text(ordinal);
    case rpc::ParamType::Int32:
        return QString::number(call.int32(ordinal));
    case rpc::ParamType::Boolean:
        return call.boolean(ordinal) ? "T" : "F";
    case rpc::ParamType::Int64:
        return QString::number(call.int64(ordinal));
    default:
        return {};
    }
}

// The real methods, each answer recorded by method and values sent; a recorded answer is
// replayed without calling the method again.
class Recorder {
public:
    explicit Recorder(std::shared_ptr<rpc::MethodTable> real)
        : real_(std::move(real)) {}

    // Builds a new table whose entries keep each real command text and signature but route every
    // call through answer. The lambdas hold this and the real method pointer, so the Recorder and
    // the real table must outlive any server using the table.
    std::shared_ptr<rpc::MethodTable> table() {
        auto table = std::make_shared<rpc::MethodTable>();
        for (const QString& name : methodNames) {
            const rpc::Method* method = real_->find("TServerMethods1." + name);
            table->add(method->commandText, method->signature,
                       [this, method](rpc::Call& call) { answer(*method, call); });
        }
        return table;
    }

private:
    // The key is the command text plus every parameter's text, each preceded by the character 1,
    // so values split differently, such as 12 then 3 against 1 then 23, give different keys. Var
    // parameters are part of the key too.
    void answer(const rpc::Method& method, rpc::Call& call) {
        const rpc::Signature& s = call.signature();
        QString key = method.commandText;
        for (int i = 0; i < int(s.params.size()); ++i)
            key += QChar(1) + inValue(call, i, s.params[i].type);
        // An empty reply means the key has not been recorded yet.
        std::vector<QVariant> reply;
        {
            std::lock_guard lock(mutex_);
            const auto found = answers_.find(key);
            if (found != answers_.end())
                reply = found->second;
        }
        // The real handler runs outside the lock, so calls are not serialized on the database
        // work. If two calls with one key race, both run and the later store wins.
        if (reply.empty()) {
            method.handler(call);
            // The reading below expects this list to hold the Var outputs in parameter order and
            // then the result.
            reply = call.takeReply();
            std::lock_guard lock(mutex_);
            answers_[key] = reply;
        }
        // A freshly recorded answer is also written back through setValue, so the first call and
        // every replay set the same values. With two Var parameters, reply[0] and reply[1] fill
        // them and reply[2] is the result at ordinal params.size().
        std::size_t k = 0;
        for (int i = 0; i < int(s.params.size()); ++i)
            if (s.params[i].direction == rpc::Direction::Var)
                setValue(call, i, s.params[i].type, reply[k++]);
        setValue(call, int(s.params.size()), s.result, reply[k]);
    }

    std::shared_ptr<rpc::MethodTable> real_;
    // Guards answers_ across concurrent calls.
    std::mutex mutex_;
    // Entries are never removed, so a recording lasts as long as the Recorder.
    std::map<QString, std::vector<QVariant>> answers_;
};

// Returns group codes 01 to 20 as zero-padded two-digit text; for example, 7 gives "07".
QStringList allGroups() {
    QStringList groups;
    for (int g = 1; g <= 20; ++g)
        groups << QString("%1").arg(g, 2, 10, QChar('0'));
    return groups;
}

// Logs the work form on as the logon does, with every generated material group.
void logOn(TWork_Frm& form, quint16 port) {
    form.SQLCn.setParam("HostName", "127.0.0.1");
    form.SQLCn.setParam("Port", QString::number(port));
    // This is the same user and password that main stores for the replay server.
    form.SQLCn.setParam("DSAuthenticationUser", "1");
    form.SQLCn.setParam("DSAuthenticationPassword", "1111");
    form.SQLCn.open();
    form.DSSrv = std::make_unique<TServerMethods1Client>(form.SQLCn.dbxConnection(), false);
    QString userSession;
    int usrLang = 0, lastFid = 0, arhCounter = 0, dbState = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    // UserInit's result becomes the session user, and the lastFid it fills is the firm passed to
    // FirmaLogin.
    form.Session.OrvanUser = form.DSSrv->UserInit("1", userSession, usrLang, lastFid, stream, size);
    QString dbMsg;
    if (!form.DSSrv->FirmaLogin(lastFid, stream, size, arhCounter, dbState, dbMsg))
        qFatal("firm log-in refused");
    form.Session.KartKoefId = form.DSSrv->RemKartArray_OpenKart("@DbKart", "Mrka_Metro", false);
    form.Session.GRFilt = allGroups();
    // The same groups as an SQL list: '01','02', and so on up to '20'.
    form.Session.GrSQLFilt = "'" + allGroups().join("','") + "'";
    form.Session.FromSkl = "1";
    form.Session.DocPrefix = "7";
}

// Milliseconds of one load of the generated request by DocNumExit, on a fresh log-on.
double loadOnce(quint16 port, int lines) {
    // Its Shown list must stay empty; any dialog recorded during the load stops the run.
    ScriptedDialogs dialogs;
    TWork_Frm form;
    logOn(form, port);
    form.DocNum->setText("500000");
    // Only DocNumExit is timed, not the form's creation or the log-on.
    QElapsedTimer t;
    t.start();
    form.DocNumExit();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    // Both the row count and the absence of dialogs are checked, though the message reports only
    // the counts even when a dialog was the cause.
    if (form.TempCDS->RecordCount() != lines || !dialogs.Shown.isEmpty())
        qFatal("the load gave %d rows of %d", form.TempCDS->RecordCount(), lines);
    return ms;
}

// The vector is taken by value; with the default 5 rounds, index 2 is the middle, and for even
// counts the upper middle value is returned.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char* argv[]) {
    // Set unconditionally and before QApplication exists, so the form's widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString appserver = APPSERVER_PATH;
    QString work = QDir::temp().filePath("request-load-bench");
    int rounds = 5;
    const QStringList args = app.arguments();
    // Options are read in pairs. An unknown option, or one with no following value, is skipped,
    // and --rounds below 1 or not a number becomes 1.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--appserver")
            appserver = args[i + 1];
        else if (args[i] == "--work")
            work = args[i + 1];
        else if (args[i] == "--rounds")
            rounds = std::max(1, args[i + 1].toInt());
    }
    // mkpath also succeeds when the directory exists, so a rerun reuses it.
    QDir().mkpath(work);
    std::printf("server %s; machine shared with other work, so figures vary between runs\n",
                qPrintable(appserver));

    for (const int lines : {200, 2000}) {
        // Each size gets its own file, for example load-200.fdb.
        const QString database = QDir(work).filePath(QString("load-%1.fdb").arg(lines));
        ServerProcess::generate(appserver, database, 10000, 100000, 1, lines);
        std::vector<double> real;
        {
            ServerProcess server(appserver, database);
            loadOnce(server.port(), lines); // warms the server up
            for (int r = 0; r < rounds; ++r)
                real.push_back(loadOnce(server.port(), lines));
        }
        DbSettings settings;
        settings.location = database;
        auto db = std::make_shared<AppDatabase>(settings);
        // The recorder wraps the real methods on the same database, so the first load runs them
        // for real and stores their answers.
        Recorder recorder(makeMethodTable(db));
        auto credentials = std::make_shared<rpc::MemoryCredentialStore>();
        // This matches the password logOn sends for user 1.
        credentials->set("1", rpc::makeVerifier("1111"));
        rpc::Server replay(credentials, recorder.table());
        if (!replay.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        loadOnce(replay.serverPort(), lines); // records the answers
        std::vector<double> plain;
        for (int r = 0; r < rounds; ++r)
            plain.push_back(loadOnce(replay.serverPort(), lines));
        // Above 1 means the real server is slower; for example, 120 ms against 40 ms gives 3.0.
        const double ratio = median(real) / median(plain);
        // 5 + 3 * lines is printed as the expected call count, for example 605 for 200 lines;
        // calls are not counted.
        std::printf("%4d lines, %d calls: load %8.1f ms | recorded answers %7.1f ms | ratio %5.1f"
                    "  (goal: at most 4%s)\n",
                    lines, 5 + 3 * lines, median(real), median(plain), ratio,
                    lines == 200 ? "" : ", shown for scale");
        // Flushing shows this size's line before the next database is generated.
        std::fflush(stdout);
    }
    return 0;
}
