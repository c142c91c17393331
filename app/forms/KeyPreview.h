#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a form see every key pressed in it before the focused control does: each key going down
// (its Qt key code), then each character it types. A character handler that sets the character to 0
// swallows the key; otherwise the control gets it as typed.
class TKeyPreview : public QObject {
    Q_OBJECT

public:
    using TKeyPress = std::function<void(QChar& Key)>;
    using TKeyDown = std::function<void(int Key)>;

    TKeyPreview(QWidget* form, TKeyPress keyPress, TKeyDown keyDown = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Form;
    TKeyPress KeyPress;
    TKeyDown KeyDown;
};
