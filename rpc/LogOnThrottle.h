#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <deque>
#include <mutex>
#include <optional>

namespace rpc {

// Failed log-ons, counted per user and per address over the last minute: each failure
// makes the next answer to that user or address wait longer, and past a limit a log-on is
// refused without a try. Shared by all connection threads.
class LogOnThrottle {
public:
    struct Policy {
        int firstDelayMs = 500; // after one failure; doubles with each further one
        int maxDelayMs = 8000;
        int perUserPerMinute = 10;
        int perAddressPerMinute = 30;
    };
    explicit LogOnThrottle(Policy policy)
        : policy_(policy) {}

    // Nothing when a try is allowed now; otherwise why not.
    std::optional<QString> refusal(const QString& user, const QString& address);
    // How long to hold back the answer to a failed try, which is counted.
    int failed(const QString& user, const QString& address);
    void succeeded(const QString& user);

private:
    using Failures = std::deque<qint64>; // times in ms, oldest first
    static int recent(Failures& failures, qint64 now);
    static qint64 now();

    Policy policy_;
    std::mutex mutex_;
    QHash<QString, Failures> byUser_;
    QHash<QString, Failures> byAddress_;
};

} // namespace rpc
