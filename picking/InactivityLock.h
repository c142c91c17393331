#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class TServerMethods1Client;

// Local date and time as days since 30.12.1899, the fraction being the time of day.
double toDayCount(const QDateTime& moment);

// Ends the run when the storekeeper has done nothing for 15 minutes: once a minute it compares
// the moment of the last user action with the clock.
class InactivityLock : public QObject {
    Q_OBJECT

public:
    static constexpr int IdleLimitSeconds = 15 * 60;
    static constexpr int CheckIntervalMs = 60 * 1000;

    // What expiry does, in this order. An error thrown by one of them stops the rest; the next
    // check tries again.
    struct Actions {
        std::function<void(const QString& MsgType, const QString& Msg)> RemoteLogMessage;
        std::function<void()> CloseConnection;
        std::function<void()> EndRun;
    };

    // The warning in the last interval before the log-off: Show each second with the seconds
    // left (the first call starts it), Hide when a user action or the log-off ends it.
    struct CountdownView {
        std::function<void(int SecondsLeft)> Show;
        std::function<void()> Hide;
    };

    InactivityLock(double& LockCounter, Actions actions, QObject* parent = nullptr);

    // The work form is shown: checks start and the counter is renewed.
    void Start();
    // A user action.
    void Renew();
    // One check; runs on the timer, inside the error guard.
    void LockTimerTimer();

    QTimer LockTimer;
    QTimer CountdownTimer;
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    CountdownView Countdown;
    bool CountingDown() const { return LogOffAt >= 0; }
    // Shows the seconds left until the log-off; runs each second while counting down.
    void ShowCountdown();

private:
    void Tick();
    void StopCountdown();

    double& LockCounter;
    Actions OnExpiry;
    bool Expired = false;
    qint64 LogOffAt = -1; // the moment of the next check in ms, while it would log off
};

// The lock's RemoteLogMessage: written to the server's log through the proxy held at that moment;
// PickError when there is none.
std::function<void(const QString& MsgType, const QString& Msg)>
serverLog(const std::unique_ptr<TServerMethods1Client>& DSSrv);
