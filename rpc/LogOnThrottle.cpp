/*
 * Keeps the times of failed log-ons per user and per address in deques guarded by one mutex.
 * refusal() counts recent failures before a try, failed() records one and returns the hold-back
 * delay, and succeeded() clears the user's record.
 */
#include "rpc/LogOnThrottle.h"

#include <QElapsedTimer>

namespace rpc {

namespace {
constexpr qint64 WindowMs = 60000;
}

// Milliseconds on a monotonic clock started at the first call; the language initialises the static
// once, even across threads.
qint64 LogOnThrottle::now() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

// Drops failures a minute old or older from the front and returns how many remain; this works
// because times are appended in rising order.
int LogOnThrottle::recent(Failures& failures, qint64 now) {
    while (!failures.empty() && now - failures.front() >= WindowMs)
        failures.pop_front();
    return int(failures.size());
}

std::optional<QString> LogOnThrottle::refusal(const QString& user, const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 t = now();
    if (recent(byUser_[user], t) >= policy_.perUserPerMinute)
        return QStringLiteral("Too many failed log-ons for this user; try again in a minute.");
    if (recent(byAddress_[address], t) >= policy_.perAddressPerMinute)
        return QStringLiteral("Too many failed log-ons from this address; try again in a minute.");
    return std::nullopt;
}

int LogOnThrottle::failed(const QString& user, const QString& address) {
    std::lock_guard lock(mutex_);
    const qint64 t = now();
    Failures& forUser = byUser_[user];
    Failures& forAddress = byAddress_[address];
    forUser.push_back(t);
    forAddress.push_back(t);
    // The higher of the two counts sets the delay. With the default policy, three failures give
    // 500, 1000 and then 2000 ms, and from the fifth failure on the loop stops at 8000 ms, which
    // also keeps the doubling bounded.
    const int count = qMax(recent(forUser, t), recent(forAddress, t));
    qint64 delay = policy_.firstDelayMs;
    for (int i = 1; i < count && delay < policy_.maxDelayMs; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, policy_.maxDelayMs));
}

void LogOnThrottle::succeeded(const QString& user) {
    std::lock_guard lock(mutex_);
    // Only the user's failures are cleared; those counted for the address stay until they age out.
    byUser_.remove(user);
}

} // namespace rpc
