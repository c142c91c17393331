// Remote-call overhead on loopback: a small call (GetNastrX) next to a plain TCP echo of the
// same frame sizes, and a 10 MB stream next to a plain socket copy of the same bytes. The two
// sides of each pair run alternately, so that both see the same load on a shared machine.
#include "ClientProxy_Un.h"
#include "rpc/Server.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace rpc;

namespace {

constexpr int SmallCalls = 5000;
constexpr int StreamRuns = 30;
constexpr int WarmUp = 5;
constexpr qint64 StreamBytes = 10 * 1024 * 1024;

const QByteArray Blob(StreamBytes, 'x');

std::shared_ptr<MethodTable> benchMethods() {
    auto table = std::make_shared<MethodTable>();
    const auto in = [](ParamType t) { return Param{t, Direction::In, {}}; };
    const auto var = [](ParamType t) { return Param{t, Direction::Var, {}}; };
    table->add(
        "TServerMethods1.GetNastrX",
        {{in(ParamType::Int32), in(ParamType::Int32), in(ParamType::Int32), in(ParamType::Int32)},
         ParamType::Text},
        [](Call& call) { call.setText(4, "1"); });
    table->add("TServerMethods1.GetSQLResultTb",
               {{in(ParamType::Text), var(ParamType::Stream), var(ParamType::Int64),
                 var(ParamType::Int64), in(ParamType::Int32)},
                ParamType::Boolean},
               [](Call& call) {
                   auto out = std::make_unique<QBuffer>();
                   out->setData(Blob);
                   call.setStream(1, std::move(out));
                   call.setInt64(2, Blob.size());
                   call.setBoolean(5, true);
               });
    table->add("TServerMethods1.SOBRA",
               {{in(ParamType::Stream), in(ParamType::Int64)}, ParamType::Boolean}, [](Call& call) {
                   const std::unique_ptr<QIODevice> in = call.takeStream(0);
                   call.setBoolean(2, in && in->size() == call.int64(1));
               });
    return table;
}

bool readExactly(QTcpSocket& socket, char* into, qint64 n) {
    qint64 got = 0;
    while (got < n) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return false;
        got += socket.read(into + got, n - got);
    }
    return true;
}

void writeAll(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
    while (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(10000);
}

// Hands over the accepted socket's descriptor so that another thread can own it.
class DescriptorServer : public QTcpServer {
public:
    qintptr descriptor = -1;

protected:
    void incomingConnection(qintptr d) override { descriptor = d; }
};

// A plain-TCP peer on its own thread: for each request of requestSize bytes it sends
// replySize bytes back.
class PlainPeer {
public:
    PlainPeer(qint64 requestSize, qint64 replySize)
        : request_(requestSize, 'q')
        , replySize_(replySize) {
        listener_.listen(QHostAddress::LocalHost, 0);
        socket_.connectToHost(QHostAddress::LocalHost, listener_.serverPort());
        socket_.waitForConnected(5000);
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        listener_.waitForNewConnection(5000);
        const qintptr descriptor = listener_.descriptor;
        thread_.reset(QThread::create([descriptor, requestSize, replySize] {
            QTcpSocket s;
            s.setSocketDescriptor(descriptor);
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QByteArray request(requestSize, Qt::Uninitialized);
            const QByteArray reply(replySize, 'r');
            while (readExactly(s, request.data(), requestSize))
                writeAll(s, reply);
        }));
        thread_->start();
    }
    ~PlainPeer() {
        socket_.disconnectFromHost();
        thread_->wait();
    }
    void roundTrip() {
        writeAll(socket_, request_);
        // A fresh buffer each time, as a received stream needs one.
        QByteArray reply(replySize_, Qt::Uninitialized);
        readExactly(socket_, reply.data(), replySize_);
    }

private:
    QByteArray request_;
    qint64 replySize_;
    DescriptorServer listener_;
    QTcpSocket socket_;
    std::unique_ptr<QThread> thread_;
};

struct Medians {
    double rpcUs;
    double plainUs;
};

double median(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1000.0;
}

Medians alternate(int runs, const std::function<void()>& rpcCall,
                  const std::function<void()>& plainCall) {
    std::vector<qint64> rpcNs, plainNs;
    QElapsedTimer timer;
    for (int i = 0; i < runs + WarmUp; ++i) {
        timer.start();
        rpcCall();
        const qint64 a = timer.nsecsElapsed();
        timer.start();
        plainCall();
        const qint64 b = timer.nsecsElapsed();
        if (i >= WarmUp) {
            rpcNs.push_back(a);
            plainNs.push_back(b);
        }
    }
    return {median(rpcNs), median(plainNs)};
}

qint64 frameSize(const QCborMap& message) {
    return 4 + message.toCborValue().toCbor().size();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto credentials = std::make_shared<MemoryCredentialStore>();
    credentials->set("1", makeVerifier("bench"));
    Server server(credentials, benchMethods());
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    SqlConnection connection;
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(server.serverPort()));
    connection.setParam("DSAuthenticationUser", "1");
    connection.setParam("DSAuthenticationPassword", "bench");
    connection.open();
    TServerMethods1Client proxy(connection.dbxConnection(), false);

    // "small" or "stream" runs one part only (for profiling).
    const QString only = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (only != u"stream") {
        // The same frame sizes as the call puts on the wire.
        const qint64 requestSize =
            frameSize({{"t", "execute"},
                       {"handle", 0},
                       {"params", QCborArray{1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 4}}});
        const qint64 replySize = frameSize({{"t", "reply"}, {"values", QCborArray{4, 0, "1"}}});
        PlainPeer echo(requestSize, replySize);
        const Medians m = alternate(
            SmallCalls, [&] { proxy.GetNastrX(1, 2, 3, 4); }, [&] { echo.roundTrip(); });
        std::printf("small call GetNastrX   : %8.1f us median  (%lld B out, %lld B back)\n",
                    m.rpcUs, requestSize, replySize);
        std::printf("plain TCP echo, same B : %8.1f us median\n", m.plainUs);
        std::printf("ratio small call / echo: %8.2f  (goal <= 2)\n\n", m.rpcUs / m.plainUs);
    }
    if (only == u"small")
        return 0;

    PlainPeer copy(64, StreamBytes);
    bool whole = true;
    const Medians m = alternate(
        StreamRuns,
        [&] {
            std::unique_ptr<QIODevice> stream;
            qint64 size = 0, idx = 0;
            proxy.GetSQLResultTb("select", stream, size, idx, 1);
            whole = whole && stream && stream->size() == StreamBytes && size == StreamBytes;
        },
        [&] { copy.roundTrip(); });
    if (!whole) {
        std::fprintf(stderr, "stream arrived short\n");
        return 1;
    }
    std::printf("10 MB stream by call   : %8.2f ms median  (%.0f MB/s)\n", m.rpcUs / 1000,
                StreamBytes / m.rpcUs);
    std::printf("plain socket copy 10 MB: %8.2f ms median  (%.0f MB/s)\n", m.plainUs / 1000,
                StreamBytes / m.plainUs);
    std::printf("ratio stream / copy    : %8.2f  (goal <= 2)\n\n", m.rpcUs / m.plainUs);

    // The other way: 10 MB sent to the server, as a saved document is.
    auto command = connection.dbxConnection()->createCommand();
    command->setCommandType("DataSnap.ServerMethod");
    command->setText("TServerMethods1.SOBRA");
    command->prepare(
        {{{ParamType::Stream, Direction::In, {}}, {ParamType::Int64, Direction::In, {}}},
         ParamType::Boolean});
    QBuffer upload;
    upload.setData(Blob);
    PlainPeer sink(StreamBytes, 64);
    const Medians up = alternate(
        StreamRuns,
        [&] {
            command->parameter(0).setStream(&upload);
            command->parameter(1).setInt64(StreamBytes);
            command->executeUpdate();
            whole = whole && command->parameter(2).getBoolean();
        },
        [&] { sink.roundTrip(); });
    if (!whole) {
        std::fprintf(stderr, "upload arrived short\n");
        return 1;
    }
    std::printf("10 MB stream to server : %8.2f ms median  (%.0f MB/s)\n", up.rpcUs / 1000,
                StreamBytes / up.rpcUs);
    std::printf("plain socket copy 10 MB: %8.2f ms median  (%.0f MB/s)\n", up.plainUs / 1000,
                StreamBytes / up.plainUs);
    std::printf("ratio upload / copy    : %8.2f  (goal <= 2)\n", up.rpcUs / up.plainUs);
    return 0;
}
