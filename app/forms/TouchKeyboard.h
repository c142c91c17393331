#pragma once

#include <QWidget>

// The on-screen numeric keypad: large keys laid out like a keyboard's number pad, typing into
// whichever field has the focus. Its keys never take the focus themselves.
class TouchKeyboard : public QWidget {
    Q_OBJECT

public:
    explicit TouchKeyboard(QWidget* parent = nullptr);

    // Types one key into the focused field as a real key press and release.
    static void Type(Qt::Key key, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
};
