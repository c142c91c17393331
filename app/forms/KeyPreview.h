#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a form see every character typed in it before the focused control does. A handler that
// sets the character to 0 swallows the key; otherwise the control gets it as typed.
class KeyPreview : public QObject {
    Q_OBJECT

public:
    using KeyPressHandler = std::function<void(QChar& Key)>;

    KeyPreview(QWidget* form, KeyPressHandler keyPress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Form;
    KeyPressHandler KeyPress;
};
