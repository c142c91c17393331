#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

// Hands the events of one object to a form's handler, the way a form hooks the events of its
// controls. The handler returns true to swallow the event.
class EventHook : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<bool(QEvent* event)>;

    EventHook(QObject* watched, Handler handler)
        : QObject(watched)
        , onEvent(std::move(handler)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return onEvent(event); }

private:
    Handler onEvent;
};
