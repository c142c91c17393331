#include "picking/InactivityLock.h"

#include "app/PickError.h"
#include "app/forms/ErrorGuard.h"
#include "server/ClientProxy_Un.h"

#include <algorithm>
#include <cmath>

namespace {
const QDate DayZero(1899, 12, 30);
constexpr qint64 MsPerDay = 24 * 60 * 60 * 1000;

// Compared in whole milliseconds, so that a moment exactly at the limit is not past it.
qint64 ToMs(double days) {
    return std::llround(days * MsPerDay);
}
} // namespace

double toDayCount(const QDateTime& moment) {
    const qint64 ms =
        DayZero.daysTo(moment.date()) * MsPerDay + moment.time().msecsSinceStartOfDay();
    return double(ms) / MsPerDay;
}

InactivityLock::InactivityLock(double& LockCounter, Actions actions, QObject* parent)
    : QObject(parent)
    , LockCounter(LockCounter)
    , OnExpiry(std::move(actions)) {
    // Single shot, restarted after each check: a check that takes long (an error box waiting
    // for the storekeeper) delays the next one instead of piling checks up.
    LockTimer.setSingleShot(true);
    LockTimer.setInterval(CheckIntervalMs);
    connect(&LockTimer, &QTimer::timeout, this, &InactivityLock::Tick);
    CountdownTimer.setInterval(1000);
    connect(&CountdownTimer, &QTimer::timeout, this, [this] { ShowCountdown(); });
}

void InactivityLock::Start() {
    Renew();
    LockTimer.start();
}

void InactivityLock::Renew() {
    LockCounter = toDayCount(Now());
    StopCountdown();
}

void InactivityLock::LockTimerTimer() {
    const qint64 limit = ToMs(LockCounter) + qint64(IdleLimitSeconds) * 1000;
    const qint64 now = ToMs(toDayCount(Now()));
    if (now <= limit) {
        // Unless the storekeeper acts, the next check logs off: count down to it.
        if (now + LockTimer.interval() > limit) {
            LogOffAt = now + LockTimer.interval();
            ShowCountdown();
            CountdownTimer.start();
        }
        return;
    }
    StopCountdown();
    OnExpiry.RemoteLogMessage(QStringLiteral("RemoteMsg"),
                              QStringLiteral("15min. no User Action - Disconnecting"));
    OnExpiry.CloseConnection();
    Expired = true;
    OnExpiry.EndRun();
}

void InactivityLock::Tick() {
    runGuarded([this] { LockTimerTimer(); });
    if (!Expired)
        LockTimer.start();
}

void InactivityLock::ShowCountdown() {
    if (!CountingDown())
        return;
    const qint64 left = LogOffAt - ToMs(toDayCount(Now()));
    if (Countdown.Show)
        Countdown.Show(int(std::max<qint64>(0, (left + 999) / 1000)));
}

void InactivityLock::StopCountdown() {
    if (!CountingDown())
        return;
    LogOffAt = -1;
    CountdownTimer.stop();
    if (Countdown.Hide)
        Countdown.Hide();
}

std::function<void(const QString& MsgType, const QString& Msg)>
serverLog(const std::unique_ptr<TServerMethods1Client>& DSSrv) {
    return [&DSSrv](const QString& MsgType, const QString& Msg) {
        if (!DSSrv)
            throw PickError(QStringLiteral("Not connected to the server."));
        DSSrv->RemoteLogMessage(MsgType, Msg);
    };
}
