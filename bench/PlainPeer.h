#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <memory>

// The plain-TCP side of the benchmarks: what a round trip of given sizes costs on loopback.

inline bool readExactly(QTcpSocket& socket, char* into, qint64 n) {
    qint64 got = 0;
    while (got < n) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000))
            return false;
        got += socket.read(into + got, n - got);
    }
    return true;
}

inline void writeAll(QTcpSocket& socket, const QByteArray& bytes) {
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
