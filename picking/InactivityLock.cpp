#include "InactivityLock.h"

#include "ErrorGuard.h"

#include <cmath>

namespace {
const QDate DayZero(1899, 12, 30);
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;

// Compared in whole milliseconds, so that a moment exactly at the limit is not past it.
qint64 ToMs(double days) {
    return std::llround(days * MsPerDay);
}
} // namespace

double ToDayCount(const QDateTime& moment) {
    const qint64 ms =
        DayZero.daysTo(moment.date()) * MsPerDay + moment.time().msecsSinceStartOfDay();
    return double(ms) / MsPerDay;
}

TInactivityLock::TInactivityLock(double& LockCounter, TActions actions, QObject* parent)
    : QObject(parent)
    , LockCounter(LockCounter)
    , Actions(std::move(actions)) {
    // Single shot, restarted after each check: a check that takes long (an error box waiting
    // for the storekeeper) delays the next one instead of piling checks up.
    LockTimer.setSingleShot(true);
    LockTimer.setInterval(CheckIntervalMs);
    connect(&LockTimer, &QTimer::timeout, this, &TInactivityLock::Tick);
}

void TInactivityLock::Start() {
    Renew();
    LockTimer.start();
}

void TInactivityLock::Renew() {
    LockCounter = ToDayCount(Now());
}

void TInactivityLock::LockTimerTimer() {
    const qint64 limit = ToMs(LockCounter) + qint64(IdleLimitSeconds) * 1000;
    if (ToMs(ToDayCount(Now())) <= limit)
        return;
    Actions.RemoteLogMessage(QStringLiteral("RemoteMsg"),
                             QStringLiteral("15min. no User Action - Disconnecting"));
    Actions.CloseConnection();
    Expired = true;
    Actions.EndRun();
}

void TInactivityLock::Tick() {
    RunGuarded([this] { LockTimerTimer(); });
    if (!Expired)
        LockTimer.start();
}
