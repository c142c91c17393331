#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a form see every key pressed in it before the focused control does: each key going down
// (its Qt key code), then each character it types. A character handler that sets the character to 0
// swallows the key; otherwise the control gets it as typed.
class KeyPreview : public QObject {
    Q_OBJECT

public:
    using KeyPressHandler = std::function<void(QChar& Key)>;
    using KeyDownHandler = std::function<void(int Key)>;

    KeyPreview(QWidget* form, KeyPressHandler keyPress, KeyDownHandler keyDown = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Form;
    KeyPressHandler KeyPress;
    KeyDownHandler KeyDown;
};
