#pragma once

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// A TCP relay on a loopback port of its own that holds every byte back by a set time in each
// direction, as a network with that latency and no bandwidth limit would: it makes the
// round trips of a warehouse network on one machine. Serves any number of connections on
// one thread of its own until destroyed.
class DelayRelay {
public:
    DelayRelay(quint16 targetPort, std::chrono::microseconds oneWay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    quint16 port() const { return port_; }
    // Cuts every connection now, as a network that goes away does; what is held back is lost.
    void cutConnections();

private:
    struct Link;
    void run();

    quint16 targetPort_;
    std::chrono::microseconds oneWay_;
    int listener_ = -1;
    int wake_[2] = {-1, -1}; // a byte on it stops the poll at once
    quint16 port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
};
