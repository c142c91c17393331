// A transport test server in its own process, so that a test can kill it mid-call.
#include "tests/rpc/TestMethods.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TestServer server;
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
