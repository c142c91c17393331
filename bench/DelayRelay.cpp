/*
 * Implements the delay relay as a single-threaded ppoll loop over POSIX sockets. The constructor
 * binds a loopback listener on a system-chosen port, opens a self-pipe and starts run on a thread
 * of its own. The destructor and cutConnections each set an atomic flag and write a byte to the
 * pipe, so ppoll returns at once and the loop sees the flag. Each accepted client gets a new
 * connection to the target port. Bytes read in either direction queue as chunks stamped with the
 * read time plus the one-way delay and are sent once due. An empty chunk marks the end of a stream
 * and closes the whole link when it falls due.
 */
#include "bench/DelayRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Besides making the socket non-blocking, this turns Nagle off, so small writes leave at once
// instead of adding a delay of their own on top of the relay's.
void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Connects to the target with a blocking connect and makes the socket non-blocking only once
// connected. Returns -1 when the target refuses.
int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    setNonBlocking(fd);
    return fd;
}

// Bytes read at one moment, due at the other side one delay later; empty bytes stand for
// the end of the stream.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a link: read from `from`, written to `to` when due.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> held;
    std::size_t written = 0; // of held.front()
    bool ended = false;      // `from` has closed
};

} // namespace

// Owns both sockets of a connection. Each socket is closed once, through the direction that reads
// from it.
struct DelayRelay::Link {
    Link(int client, int server)
        : up{client, server, {}, 0, false}
        , down{server, client, {}, 0, false} {}
    ~Link() {
        ::close(up.from);
        ::close(down.from);
    }
    Direction up;
    Direction down;
    // Set when a direction reaches its end marker or a send fails. The link is then removed, and
    // whatever the other direction still holds is dropped.
    bool closed = false;
};

DelayRelay::DelayRelay(quint16 targetPort, std::chrono::microseconds oneWay)
    : targetPort_(targetPort)
    , oneWay_(oneWay) {
    // The address is zeroed, so the bind asks for port 0; getsockname then reads the port the
    // system chose back into address.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_) != 0)
        throw std::runtime_error("The delay relay cannot listen.");
    port_ = ntohs(address.sin_port);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    // The thread starts last, once the listener, the port and the pipe are ready.
    thread_ = std::thread([this] { run(); });
}

DelayRelay::~DelayRelay() {
    // The flag is set before the wake byte, so the loop finds it set when ppoll returns. join
    // comes before the descriptors it polls are closed.
    done_ = true;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void DelayRelay::cutConnections() {
    // Only raises the flag; the relay thread drops the links on its next pass, woken by the byte.
    cut_ = true;
    const char byte = 0;
    (void)!::write(wake_[1], &byte, 1);
}

namespace {

// Reads what has come; false when the stream has ended or failed.
bool readInto(Direction& d, Clock::time_point due) {
    // Reads until the socket would block, each read becoming one chunk with the same due time. A
    // read of 0 or a hard error ends the direction and queues the empty end marker behind the
    // data.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(d.from, buffer, sizeof buffer);
        if (n > 0) {
            d.held.push_back({due, std::string(buffer, std::size_t(n))});
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        d.ended = true;
        d.held.push_back({due, std::string()});
        return false;
    }
}

// Writes what is due; false when the other side must be closed (end of stream or failure).
bool writeDue(Direction& d, Clock::time_point now) {
    // Sends due chunks in order. A partial send keeps its offset in written and stops; for
    // example, a 100-byte chunk with 60 bytes sent sends bytes 60 to 99 on the next call.
    // Would-block and EINTR count as "not yet"; other errors close the link.
    while (!d.held.empty() && d.held.front().due <= now) {
        Chunk& chunk = d.held.front();
        // The end marker comes due only after every chunk queued before it has been sent, so the
        // peer receives all bytes before the link closes.
        if (chunk.bytes.empty())
            return false;
        const ssize_t n = ::send(d.to, chunk.bytes.data() + d.written,
                                 chunk.bytes.size() - d.written, MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        d.written += std::size_t(n);
        if (d.written < chunk.bytes.size())
            return true;
        d.held.pop_front();
        d.written = 0;
    }
    return true;
}

} // namespace

void DelayRelay::run() {
    std::list<Link> links;
    while (!done_) {
        // exchange reads and clears the flag in one step, so one cut drops the links present at
        // that moment. Destroying a Link closes its sockets.
        if (cut_.exchange(false))
            links.clear();
        const Clock::time_point now = Clock::now();
        for (Link& link : links) {
            for (Direction* d : {&link.up, &link.down})
                if (!writeDue(*d, now))
                    link.closed = true;
        }
        links.remove_if([](const Link& link) { return link.closed; });

        // Wait for input, for room to write, or for the next chunk to fall due.
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        Clock::time_point next = Clock::time_point::max();
        for (Link& link : links) {
            for (Direction* d : {&link.up, &link.down}) {
                bool full = false; // due, but the socket had no room
                if (!d->held.empty()) {
                    // A due chunk still held after writeDue means the send would block, so the
                    // loop waits for POLLOUT on that socket. Chunks not yet due set the timeout to
                    // the earliest due time.
                    if (d->held.front().due <= now)
                        full = true;
                    else
                        next = std::min(next, d->held.front().due);
                }
                // A negative descriptor is left out of the poll.
                fds.push_back({d->ended ? -1 : d->from, POLLIN, 0});
                fds.push_back({full ? d->to : -1, POLLOUT, 0});
            }
        }
        timespec wait{};
        timespec* timeout = nullptr;
        // With nothing waiting on a timer, ppoll blocks until there is input, room to write or a
        // wake byte.
        if (next != Clock::time_point::max()) {
            const auto left = std::max(Clock::duration::zero(), next - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = time_t(ns / 1000000000);
            wait.tv_nsec = long(ns % 1000000000);
            timeout = &wait;
        }
        // Any failure other than an interrupted wait ends the loop and stops the relay.
        if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            char drain[64];
            (void)!::read(wake_[0], drain, sizeof drain);
        }
        // Accepts until the backlog is empty. A client whose target connection fails is closed at
        // once.
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0)
                    break;
                const int server = connectTo(targetPort_);
                if (server < 0) {
                    ::close(client);
                    continue;
                }
                setNonBlocking(client);
                links.emplace_back(client, server);
            }
        }
        // One due time serves every read of this pass. It is taken after ppoll returns, so each
        // byte is held back by the delay from about the moment it was read.
        const Clock::time_point due = Clock::now() + oneWay_;
        std::size_t at = 2;
        for (Link& link : links) {
            for (Direction* d : {&link.up, &link.down}) {
                // The descriptor check skips entries set to -1 for ended directions. Links
                // accepted in this pass come after the last entry in fds and are not read until
                // the next pass.
                if (at < fds.size() && fds[at].fd == d->from &&
                    (fds[at].revents & (POLLIN | POLLHUP | POLLERR)))
                    readInto(*d, due);
                at += 2;
            }
        }
    }
}
