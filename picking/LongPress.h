#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>

#include <functional>

class QWidget;

// A long touch on a widget: a press held in place for HoldMs calls the handler. A touch screen
// gives no right button, and its press arrives as a left button press.
class LongPress : public QObject {
    Q_OBJECT

public:
    static constexpr int HoldMs = 700;
    static constexpr int Slack = 12; // pixels a finger may wander while it holds

    LongPress(QWidget* watched, std::function<void()> handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTimer Hold;
    QPoint Start;
    std::function<void()> Handler;
};
