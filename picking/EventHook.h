#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

// Hands the events of one object to a form's handler, the way a form hooks the events of its
// controls. The handler returns true to swallow the event.
class TEventHook : public QObject {
    Q_OBJECT

public:
    using THandler = std::function<bool(QEvent* event)>;

    TEventHook(QObject* watched, THandler handler)
        : QObject(watched)
        , Handler(std::move(handler)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return Handler(event); }

private:
    THandler Handler;
};
