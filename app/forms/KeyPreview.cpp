#include "app/forms/KeyPreview.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

KeyPreview::KeyPreview(QWidget* form, KeyPressHandler keyPress, KeyDownHandler keyDown)
    : QObject(form)
    , Form(form)
    , KeyPress(std::move(keyPress))
    , KeyDown(std::move(keyDown)) {
    qApp->installEventFilter(this);
}

bool KeyPreview::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // A key the control ignores travels on to its parents; the form sees it once, at the control
    // it was typed into: the focused one, or the form itself when nothing in it has the focus.
    QWidget* focused = QApplication::focusWidget();
    QWidget* typedInto = focused && focused->window() == Form ? focused : Form;
    if (watched != typedInto)
        return false;
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    if (KeyDown)
        KeyDown(keyEvent->key());
    const QString text = keyEvent->text();
    if (text.isEmpty())
        return false;
    QChar key = text.front();
    KeyPress(key);
    return key.isNull();
}
