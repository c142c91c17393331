#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Lets a form see every character typed in it before the focused control does. A handler that
// sets the character to 0 swallows the key; otherwise the control gets it as typed.
class TKeyPreview : public QObject {
    Q_OBJECT

public:
    using TKeyPress = std::function<void(QChar& Key)>;

    TKeyPreview(QWidget* form, TKeyPress keyPress);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* Form;
    TKeyPress KeyPress;
};
