// The connection over TLS: what travels on the wire holds neither the user nor the texts,
// and a client that cannot verify the server, or that speaks plain TCP, is refused clearly.
#include "rpc/Client.h"
#include "tests/rpc/TestMethods.h"

#include <QFile>
#include <QSslKey>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace rpc;

namespace {

// TLS_DIR is a build-time macro naming the directory that holds every certificate and key file
// these tests read.
const QString Tls = QStringLiteral(TLS_DIR);
// This text is sent as the echo argument; the test then searches the recorded bytes for its UTF-8
// form and for the word "Secret" taken from it.
const QString Marker = QStringLiteral("SELECT Secret FROM Marker");

// Starts from Qt's default TLS configuration and adds the test certificate and RSA key. A missing
// file stops the whole run through qFatal instead of failing a single case.
QSslConfiguration serverTls() {
    QFile certificate(Tls + "/server-cert.pem");
    QFile key(Tls + "/server-key.pem");
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
        qFatal("test certificate missing");
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(&certificate));
    config.setPrivateKey(QSslKey(&key, QSsl::Rsa));
    return config;
}

// Forwards one connection on a port of its own to the server and keeps every byte.
class Recorder {
public:
    // Binds to loopback on port 0 so the system picks a free port, then reads that port back with
    // getsockname. The relay thread starts at once and serves exactly one connection.
    explicit Recorder(quint16 target) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("recorder cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, target] { relay(target); });
    }
    // Setting done_ before join lets the relay thread leave its 50 ms poll loops. The listener is
    // closed only after the thread has stopped using it.
    ~Recorder() {
        done_ = true;
        thread_.join();
        ::close(listener_);
    }
    quint16 port() const { return port_; }
    // Returns a copy made under the lock, so it can be called while the relay thread is still
    // appending.
    QByteArray bytes() {
        std::lock_guard lock(mutex_);
        return bytes_;
    }

private:
    // Waits for one client in 50 ms slices so the destructor can interrupt the wait. It then opens
    // its own connection to target and copies each chunk read on either side to the other side.
    // Both directions are appended to bytes_ in arrival order. The loop ends on shutdown, or when
    // recv on either side returns zero or an error.
    void relay(quint16 target) {
        pollfd waiting{listener_, POLLIN, 0};
        // poll returns 0 on timeout, so the loop keeps waiting; a readable or failed listener ends
        // the wait.
        while (!done_ && ::poll(&waiting, 1, 50) == 0) {
        }
        if (done_)
            return;
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            qFatal("recorder cannot connect");
        pollfd both[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        bool open = true;
        while (!done_ && open) {
            // A timeout or a poll error just loops again, so done_ is still checked every 50 ms.
            if (::poll(both, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2 && open; ++i) {
                // POLLHUP is included so a closed peer still reaches recv, which then returns 0
                // and ends the relay.
                if (!(both[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::recv(both[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                {
                    // Each chunk is recorded before it is forwarded, so when the peer receives it,
                    // it is already in bytes_.
                    std::lock_guard lock(mutex_);
                    bytes_.append(buffer, n);
                }
                ::send(both[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL);
            }
        }
        ::close(client);
        ::close(server);
    }

    int listener_ = -1;
    quint16 port_ = 0;
    // Atomic because the destructor writes it on the test thread while relay reads it on its own
    // thread.
    std::atomic<bool> done_{false};
    std::thread thread_;
    // Guards bytes_ only; the socket descriptors are used by the relay thread alone.
    std::mutex mutex_;
    QByteArray bytes_;
};

// Connects to loopback as user 7 with password "secret". An empty certificate leaves
// ServerCertificate unset, which the refusal rows expect to produce a plain TCP client.
std::unique_ptr<SqlConnection> connection(quint16 port, const QString& certificate) {
    auto c = std::make_unique<SqlConnection>();
    c->setParam("HostName", "127.0.0.1");
    c->setParam("Port", QString::number(port));
    c->setParam("DSAuthenticationUser", "7");
    c->setParam("DSAuthenticationPassword", "secret");
    if (!certificate.isEmpty())
        c->setParam("ServerCertificate", certificate);
    return c;
}

// What a log-on and one call with the marker text put on the wire.
QByteArray wireOfOneCall(Server& server, const QString& certificate) {
    // The recorder outlives the inner block, so the connection is destroyed before bytes() is read
    // and the recording covers log-on, call and teardown.
    Recorder recorder(server.serverPort());
    {
        auto c = connection(recorder.port(), certificate);
        c->open();
        auto command = c->dbxConnection()->createCommand();
        command->setCommandType("DataSnap.ServerMethod");
        command->setText("TServerMethods1.Echo");
        command->prepare(Signature{{{ParamType::Text, Direction::Var, "Text"},
                                    {ParamType::Int32, Direction::Var, "Number"},
                                    {ParamType::Stream, Direction::Var, "Data"},
                                    {ParamType::Int64, Direction::Var, "Size"},
                                    {ParamType::Boolean, Direction::In, "Flag"}},
                                   ParamType::Text});
        command->parameter(0).setWideString(Marker);
        command->parameter(1).setInt32(1);
        command->parameter(2).setStream(nullptr);
        command->parameter(3).setInt64(0);
        command->parameter(4).setBoolean(false);
        command->executeUpdate();
        // The echoed result begins with the user id, a colon and the marker, which shows the call
        // really crossed the recorded link; any other answer aborts the run.
        if (!command->parameter(5).getWideString().startsWith("7:" + Marker))
            qFatal("echo failed: %s", qPrintable(command->parameter(5).getWideString()));
    }
    return recorder.bytes();
}

// Returns the RemoteError text from a failed open, or an empty string when the open succeeds. The
// temporary connection is destroyed at the end of the statement in both cases.
QString refusal(quint16 port, const QString& certificate) {
    try {
        connection(port, certificate)->open();
    } catch (const RemoteError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TlsTest : public QObject {
    Q_OBJECT

private slots:
    void nothingReadableOnTheWire() {
        ServerOptions options;
        options.tls = serverTls();
        Server tls(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(tls.listen(QHostAddress::LocalHost, 0));
        const QByteArray sealed = wireOfOneCall(tls, Tls + "/server-cert.pem");
        // More than 1000 bytes proves a real exchange went through the recorder, so the absence
        // checks below are not passing on an empty recording.
        QVERIFY(sealed.size() > 1000);
        QVERIFY(!sealed.contains(Marker.toUtf8()));
        // "n=7," is how the user 7 appears on the plain wire, as the plain-TCP check further down
        // confirms.
        QVERIFY(!sealed.contains("n=7,"));
        QVERIFY(!sealed.contains("Secret"));

        // The same over plain TCP shows both: the recording sees what travels.
        Server plain(makeTestCredentials(), makeTestMethods());
        QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
        // The empty certificate makes a plain client, which matches this plain server.
        const QByteArray open = wireOfOneCall(plain, {});
        QVERIFY(open.contains(Marker.toUtf8()));
        QVERIFY(open.contains("n=7,"));
    }

    // Each row pairs a pinned certificate path with a fragment the refusal text must contain. A
    // missing file and a key file given in place of a certificate both produce the same reading
    // error.
    void refusals_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("message");
        QTest::newRow("another server's certificate pinned") << Tls + "/other-cert.pem"
                                                             << "could not be verified";
        QTest::newRow("no certificate: plain client") << QString() << "TLS connections only";
        QTest::newRow("certificate file missing") << Tls + "/missing.pem"
                                                  << "Cannot read the server certificate";
        QTest::newRow("a key is no certificate") << Tls + "/server-key.pem"
                                                 << "Cannot read the server certificate";
    }
    void refusals() {
        QFETCH(QString, certificate);
        QFETCH(QString, message);
        ServerOptions options;
        options.tls = serverTls();
        Server server(makeTestCredentials(), makeTestMethods(), options);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QString text = refusal(server.serverPort(), certificate);
        QVERIFY2(text.contains(message), qPrintable(text));
        // After each refusal, the same server still accepts a client that pins its real
        // certificate, so a refused attempt leaves the listener usable.
        QVERIFY(refusal(server.serverPort(), Tls + "/server-cert.pem").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
