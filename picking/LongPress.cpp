/*
 * Watches a widget's mouse events through an event filter. A left press starts a single-shot
 * timer. A release, a hide, or a move of more than Slack pixels from the press point stops it. The
 * handler runs only when the timer fires.
 */
#include "picking/LongPress.h"

#include <QMouseEvent>
#include <QWidget>

LongPress::LongPress(QWidget* watched, std::function<void()> handler)
    : QObject(watched)
    , Handler(std::move(handler)) {
    Hold.setSingleShot(true);
    Hold.setInterval(HoldMs);
    connect(&Hold, &QTimer::timeout, this, [this] { Handler(); });
    watched->installEventFilter(this);
}

bool LongPress::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            Start = mouse->position().toPoint();
            Hold.start();
        }
        break;
    }
    case QEvent::MouseMove:
        if ((static_cast<QMouseEvent*>(event)->position().toPoint() - Start).manhattanLength() >
            Slack)
            Hold.stop();
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::Hide:
        Hold.stop();
        break;
    default:
        break;
    }
    // Every event passes on to the widget, so ordinary clicks keep working.
    return false;
}
