/*
 * Builds the fixtures the transport tests share: an in-memory credential store with one user, a
 * table of four test methods, and a TestServer that owns a Server over both and listens on a free
 * local port. Each method reads its in and var parameters from the Call by position and writes var
 * values and the result back by position. The result takes the index after the last parameter.
 * Clients prepare Echo, Fail and Sleep with the signatures defined here, so server and client
 * agree on each position.
 */
#include "tests/rpc/TestMethods.h"

#include <QBuffer>
#include <QThread>
#include <algorithm>

using namespace rpc;

// Five parameters, so Echo's text result sits at index 5 of the Call.
const Signature EchoSignature{{{ParamType::Text, Direction::Var, "Text"},
                               {ParamType::Int32, Direction::Var, "Number"},
                               {ParamType::Stream, Direction::Var, "Data"},
                               {ParamType::Int64, Direction::Var, "Size"},
                               {ParamType::Boolean, Direction::In, "Flag"}},
                              ParamType::Text};
const Signature FailSignature{
    {{ParamType::Text, Direction::Var, "Text"}, {ParamType::Int32, Direction::Var, "Number"}},
    ParamType::Boolean};
const Signature SleepSignature{{{ParamType::Int32, Direction::In, "Ms"}}, ParamType::Int32};

std::shared_ptr<MemoryCredentialStore> makeTestCredentials() {
    auto store = std::make_shared<MemoryCredentialStore>();
    // Only user "7" is stored, with a verifier made from the password.
    store->set(QStringLiteral("7"), makeVerifier(QStringLiteral("secret")));
    return store;
}

std::shared_ptr<MethodTable> makeTestMethods() {
    auto table = std::make_shared<MethodTable>();
    table->add(QStringLiteral("TServerMethods1.Echo"), EchoSignature, [](Call& call) {
        // The text is kept before parameter 0 is overwritten, so the result below uses the
        // caller's original text.
        const QString text = call.text(0);
        call.setText(0, text + u'!');
        call.setInt32(1, call.int32(1) * 2);
        std::unique_ptr<QIODevice> in = call.takeStream(2);
        if (in) {
            QByteArray bytes = in->readAll();
            std::reverse(bytes.begin(), bytes.end());
            auto out = std::make_unique<QBuffer>();
            out->setData(bytes);
            call.setStream(2, std::move(out));
            call.setInt64(3, bytes.size());
        } else {
            call.setStream(2, nullptr);
            call.setInt64(3, -1);
        }
        // The result ends in '+' when the in flag is true and '-' otherwise.
        call.setText(5, call.session().userName() + u':' + text +
                            QChar(call.boolean(4) ? u'+' : u'-'));
    });
    table->add(QStringLiteral("TServerMethods1.Fail"), FailSignature, [](Call& call) {
        call.setText(0, QStringLiteral("changed"));
        call.setInt32(1, 99);
        // The message reads parameter 0 after it was set, so it ends in "changed", not the
        // caller's text.
        throw MethodError(QStringLiteral("EDatabaseError"),
                          QStringLiteral("Table not found: ") + call.text(0));
    });
    table->add(QStringLiteral("TServerMethods1.Sleep"), SleepSignature, [](Call& call) {
        // Blocks the thread running the call for the given milliseconds; the result at index 1
        // echoes them.
        QThread::msleep(call.int32(0));
        call.setInt32(1, call.int32(0));
    });
    table->add(QStringLiteral("TServerMethods1.Blob"),
               Signature{{{ParamType::Int64, Direction::In, "Bytes"},
                          {ParamType::Stream, Direction::Var, "Data"}},
                         ParamType::Int64},
               [](Call& call) {
                   auto out = std::make_unique<QBuffer>();
                   // A stream of exactly int64(0) bytes, all 'x'; the result repeats that count.
                   out->setData(QByteArray(call.int64(0), 'x'));
                   call.setStream(1, std::move(out));
                   call.setInt64(2, call.int64(0));
               });
    return table;
}

TestServer::TestServer()
    : server(std::make_unique<Server>(makeTestCredentials(), makeTestMethods())) {
    // Port 0 lets the system pick a free port, which port() reads back; qFatal stops the process
    // if listening fails.
    if (!server->listen(QHostAddress::LocalHost, 0))
        qFatal("test server cannot listen: %s", qPrintable(server->errorString()));
}
