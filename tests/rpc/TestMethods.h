#pragma once

#include "rpc/Server.h"

#include <memory>

// User "7" with password "secret".
std::shared_ptr<rpc::MemoryCredentialStore> makeTestCredentials();

// TServerMethods1.Echo    text in, int32 var, stream var, int64 var, boolean in -> text
//   text var gets text + "!", int32 var doubled, stream var reversed (none stays none),
//   int64 var = stream size or -1, result = session user name + ":" + text.
// TServerMethods1.Fail    text var, int32 var -> boolean: changes both, then throws
//   MethodError("EDatabaseError", "Table not found: " + text).
// TServerMethods1.Sleep   int32 in (ms) -> int32: sleeps, returns the ms.
// TServerMethods1.Blob    int64 in (bytes) , stream var -> int64: returns a stream of that
//   many bytes and its size.
std::shared_ptr<rpc::MethodTable> makeTestMethods();

// The signatures clients prepare the test methods with.
extern const rpc::Signature EchoSignature;
extern const rpc::Signature FailSignature;
extern const rpc::Signature SleepSignature;

struct TestServer {
    TestServer();
    std::unique_ptr<rpc::Server> server;
    quint16 port() const { return server->serverPort(); }
};
