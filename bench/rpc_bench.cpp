// Remote-call overhead on loopback: a small call (GetNastrX) next to a plain TCP echo of the
// same frame sizes, and a 10 MB stream next to a plain socket copy of the same bytes. The two
// sides of each pair run alternately, so that both see the same load on a shared machine.
#include "rpc/Server.h"
#include "server/ClientProxy_Un.h"

#include <QBuffer>
#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sched.h>
#include <vector>

using namespace rpc;

namespace {

// Each round uses new connections, and report prints one line per round and then the median ratio.
constexpr int Rounds = 5;
// Small calls per round, each followed by one echo.
constexpr int SmallCalls = 2000;
constexpr int StreamRuns = 10;
// These iterations run first in every alternate call and are then dropped.
constexpr int WarmUp = 5;
// This is 10 MiB, or 10,485,760 bytes.
constexpr qint64 StreamBytes = 10 * 1024 * 1024;

// Built once at start-up and shared by the download handler and the upload buffer, so filling it
// is never timed.
const QByteArray Blob(StreamBytes, 'x');

// Serves only the three methods timed here, answering with fixed values so no database work is
// measured.
std::shared_ptr<MethodTable> benchMethods() {
    auto table = std::make_shared<MethodTable>();
    // Parameters are given by type and direction only, with the third field left empty.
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
                   // Returns the whole blob and its size; ordinal 5, past the five parameters,
                   // holds the result.
                   auto out = std::make_unique<QBuffer>();
                   out->setData(Blob);
                   call.setStream(1, std::move(out));
                   call.setInt64(2, Blob.size());
                   call.setBoolean(5, true);
               });
    table->add("TServerMethods1.SOBRA",
               {{in(ParamType::Stream), in(ParamType::Int64)}, ParamType::Boolean}, [](Call& call) {
                   // Takes the uploaded stream and answers true only when one arrived and its size
                   // equals the size sent; main checks this after each upload.
                   const std::unique_ptr<QIODevice> in = call.takeStream(0);
                   call.setBoolean(2, in && in->size() == call.int64(1));
               });
    return table;
}

// Loops because read may return fewer bytes than asked. It waits up to 10 s only when nothing is
// buffered, and returns false on a timeout or a closed socket, which ends the echo thread's loop.
bool readExactly(QTcpSocket& socket, char* into, qint64 n) {
    qint64 got = 0;
    while (got < n) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return false;
        got += socket.read(into + got, n - got);
    }
    return true;
}

// Blocks until the write buffer is empty, so the timing covers handing every byte to the system.
void writeAll(QTcpSocket& socket, const QByteArray& bytes) {
    socket.write(bytes);
    socket.flush();
    while (socket.bytesToWrite() > 0)
        socket.waitForBytesWritten(10000);
}

// Hands over the accepted socket's descriptor so that another thread can own it.
class DescriptorServer : public QTcpServer {
public:
    // This stays -1 until incomingConnection runs; PlainPeer reads it after waitForNewConnection.
    qintptr descriptor = -1;

protected:
    // Overriding this keeps QTcpServer from wrapping the descriptor in a socket owned by this
    // thread, so the peer thread can build its own QTcpSocket on it.
    void incomingConnection(qintptr d) override { descriptor = d; }
};

// A plain-TCP peer on its own thread: for each request of requestSize bytes it sends
// replySize bytes back.
class PlainPeer {
public:
    // Connects a client socket on loopback and hands the accepted end to a new thread. The connect
    // comes before waitForNewConnection so there is a connection to accept.
    PlainPeer(qint64 requestSize, qint64 replySize)
        : request_(requestSize, 'q')
        , replySize_(replySize) {
        listener_.listen(QHostAddress::LocalHost, 0);
        socket_.connectToHost(QHostAddress::LocalHost, listener_.serverPort());
        socket_.waitForConnected(5000);
        // LowDelayOption turns off Nagle's algorithm on both ends, so small frames go out at once.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        listener_.waitForNewConnection(5000);
        const qintptr descriptor = listener_.descriptor;
        // The thread captures only plain values, never this, so it touches none of PlainPeer's
        // members.
        thread_.reset(QThread::create([descriptor, requestSize, replySize] {
            QTcpSocket s;
            s.setSocketDescriptor(descriptor);
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // One request buffer is reused for every read, and the same reply bytes are sent each
            // time.
            QByteArray request(requestSize, Qt::Uninitialized);
            const QByteArray reply(replySize, 'r');
            // Echoes until readExactly fails, after the client end disconnects or 10 s pass
            // without a request.
            while (readExactly(s, request.data(), requestSize))
                writeAll(s, reply);
        }));
        thread_->start();
    }
    // Disconnecting makes the thread's read fail so wait can return, which happens before socket_
    // and listener_ are destroyed.
    ~PlainPeer() {
        socket_.disconnectFromHost();
        thread_->wait();
    }
    // Sends one request and blocks until replySize_ bytes have been read back.
    void roundTrip() {
        writeAll(socket_, request_);
        // A fresh buffer each time, as a received stream needs one.
        QByteArray reply(replySize_, Qt::Uninitialized);
        readExactly(socket_, reply.data(), replySize_);
    }

private:
    // Filled once with 'q' and sent unchanged on every round trip.
    QByteArray request_;
    qint64 replySize_;
    DescriptorServer listener_;
    QTcpSocket socket_;
    std::unique_ptr<QThread> thread_;
};

// Microseconds of the middle remote-call sample and the middle plain sample of one alternate run.
struct Medians {
    double rpcUs;
    double plainUs;
};

// Sorts nanosecond samples and returns the middle one in microseconds; for example, 41,500 ns
// gives 41.5.
double median(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2] / 1000.0;
}

// Times the call and then the plain side in the same iteration, so both see the same moment's
// load. The first WarmUp iterations are dropped: 2000 runs take 2005 iterations and keep 2000
// samples of each.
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

// The CBOR encoding plus 4 bytes; for example, a 60-byte encoding gives 64.
qint64 frameSize(const QCborMap& message) {
    return 4 + message.toCborValue().toCbor().size();
}

// One client connection, and so one fresh server thread: the scheduler places the threads of
// each round anew, which on a shared machine changes wake-up costs from round to round.
struct Link {
    explicit Link(quint16 port, const QString& certificate = {}) {
        // ServerCertificate is set only when a path is given, as for the TLS server.
        if (!certificate.isEmpty())
            connection.setParam("ServerCertificate", certificate);
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(port));
        connection.setParam("DSAuthenticationUser", "1");
        // This matches the verifier main stores for user 1.
        connection.setParam("DSAuthenticationPassword", "bench");
        connection.open();
        // The proxy is built after open, over the opened connection.
        proxy = std::make_unique<TServerMethods1Client>(connection.dbxConnection(), false);
    }
    SqlConnection connection;
    std::unique_ptr<TServerMethods1Client> proxy;
};

// Prints each round scaled by perUs, where 0.001 turns microseconds into milliseconds. It then
// prints the median of the per-round ratios, not a ratio of medians.
void report(const char* what, const char* unit, double perUs, const std::vector<Medians>& rounds) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < rounds.size(); ++i) {
        // A ratio above 1 means the remote call took longer than the plain side.
        ratios.push_back(rounds[i].rpcUs / rounds[i].plainUs);
        std::printf("%s, round %zu: call %8.2f %s, plain %8.2f %s, ratio %5.2f\n", what, i + 1,
                    rounds[i].rpcUs * perUs, unit, rounds[i].plainUs * perUs, unit, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s: median ratio %.2f (goal <= 2)\n\n", what, ratios[ratios.size() / 2]);
}

// The test certificate: terminals connect over TLS.
ServerOptions tlsOptions() {
    QFile certificate(QStringLiteral(TLS_DIR "/server-cert.pem"));
    QFile key(QStringLiteral(TLS_DIR "/server-key.pem"));
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("no test certificate in %s", TLS_DIR);
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certificate));
    // The key is read as RSA; a key of another type gives a null key.
    config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    ServerOptions options;
    options.tls = config;
    return options;
}

} // namespace

int main(int argc, char** argv) {
    // Every thread on one CPU: on a shared virtual machine a wake-up across CPUs costs some
    // 50 us, and whether the server thread or the echo thread lands across is chance.
    cpu_set_t one;
    CPU_ZERO(&one);
    // sched_getcpu gives the CPU main is on at this moment. Pid 0 means the calling thread, and
    // threads created after this inherit the mask.
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    QCoreApplication app(argc, argv);
    auto credentials = std::make_shared<MemoryCredentialStore>();
    credentials->set("1", makeVerifier("bench"));
    // Server threads created from here on inherit the single-CPU mask.
    Server server(credentials, benchMethods());
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const quint16 port = server.serverPort();

    // "small" or "stream" runs one part only (for profiling).
    const QString only = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    // Any value except "stream" runs the small calls, and any value except "small" then runs the
    // streams, so no argument runs everything.
    if (only != u"stream") {
        // The same frame sizes as the call puts on the wire.
        const qint64 requestSize =
            frameSize({{"t", "execute"},
                       {"handle", 0},
                       {"params", QCborArray{1, 0, 1, 1, 0, 2, 1, 0, 3, 1, 0, 4}}});
        // Both frames are built only to size the echo and are never sent.
        const qint64 replySize = frameSize({{"t", "reply"}, {"values", QCborArray{4, 0, "1"}}});
        std::printf("small call GetNastrX (%lld B out, %lld B back) next to a plain TCP echo of "
                    "the same sizes, medians of %d calls\n",
                    requestSize, replySize, SmallCalls);
        std::vector<Medians> rounds;
        for (int round = 0; round < Rounds; ++round) {
            // A new Link and peer each round give a new server thread and a new echo thread.
            Link link(port);
            PlainPeer echo(requestSize, replySize);
            rounds.push_back(alternate(
                SmallCalls, [&] { link.proxy->GetNastrX(1, 2, 3, 4); }, [&] { echo.roundTrip(); }));
        }
        report("small call", "us", 1, rounds);

        // Same methods and credentials, but over TLS; each Link below passes the test certificate.
        Server tls(credentials, benchMethods(), tlsOptions());
        if (!tls.listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen: %s", qPrintable(tls.errorString()));
        rounds.clear();
        for (int round = 0; round < Rounds; ++round) {
            Link link(tls.serverPort(), QStringLiteral(TLS_DIR "/server-cert.pem"));
            PlainPeer echo(requestSize, replySize);
            rounds.push_back(alternate(
                SmallCalls, [&] { link.proxy->GetNastrX(1, 2, 3, 4); }, [&] { echo.roundTrip(); }));
        }
        report("small call over TLS (warm connection)", "us", 1, rounds);
    }
    if (only == u"small")
        return 0;

    bool whole = true;
    std::printf("10 MB stream from the server (GetSQLResultTb) next to a plain socket copy into "
                "a new buffer, medians of %d transfers\n",
                StreamRuns);
    std::vector<Medians> rounds;
    for (int round = 0; round < Rounds; ++round) {
        Link link(port);
        // Sends a 64-byte request and gets 10 MiB back, the download's direction.
        PlainPeer copy(64, StreamBytes);
        rounds.push_back(alternate(
            StreamRuns,
            [&] {
                std::unique_ptr<QIODevice> stream;
                qint64 size = 0, idx = 0;
                link.proxy->GetSQLResultTb("select", stream, size, idx, 1);
                // whole turns false if any stream or returned size is short, and it is checked
                // once at the end.
                whole = whole && stream && stream->size() == StreamBytes && size == StreamBytes;
            },
            [&] { copy.roundTrip(); }));
    }
    // perUs 0.001 prints milliseconds.
    report("10 MB download", "ms", 0.001, rounds);

    std::printf("10 MB stream to the server (as a saved document goes) next to a plain socket "
                "copy, medians of %d transfers\n",
                StreamRuns);
    QBuffer upload;
    // Built once from Blob and handed to every upload.
    upload.setData(Blob);
    rounds.clear();
    for (int round = 0; round < Rounds; ++round) {
        Link link(port);
        // A prepared command is used in place of the proxy, so one command is reused across
        // uploads with a caller-owned stream.
        auto command = link.connection.dbxConnection()->createCommand();
        command->setCommandType("DataSnap.ServerMethod");
        command->setText("TServerMethods1.SOBRA");
        // This must match benchMethods' SOBRA: a stream, its size, and a Boolean result at ordinal
        // 2.
        command->prepare(
            {{{ParamType::Stream, Direction::In, {}}, {ParamType::Int64, Direction::In, {}}},
             ParamType::Boolean});
        // Reads 10 MiB and answers with 64 bytes, the upload's direction.
        PlainPeer sink(StreamBytes, 64);
        rounds.push_back(alternate(
            StreamRuns,
            [&] {
                command->parameter(0).setStream(&upload);
                command->parameter(1).setInt64(StreamBytes);
                command->executeUpdate();
                // Reads the result the handler set from its size check.
                whole = whole && command->parameter(2).getBoolean();
            },
            [&] { sink.roundTrip(); }));
    }
    report("10 MB upload", "ms", 0.001, rounds);
    // A short stream fails the run only after every part has printed.
    if (!whole) {
        std::fprintf(stderr, "a stream arrived short\n");
        return 1;
    }
    return 0;
}
