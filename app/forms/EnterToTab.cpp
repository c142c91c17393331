/*
 * Turns Enter into a Tab key press sent to the given widget, which moves the focus on.
 */
#include "app/forms/EnterToTab.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

void EnterToTab(QWidget* Sender, QChar& Key) {
    if (Key != u'\r')
        return;
    // The key is swallowed even when there is no widget to move the focus in.
    Key = u'\0';
    if (!Sender)
        return;
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QCoreApplication::sendEvent(Sender, &tab);
}
