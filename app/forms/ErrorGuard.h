#pragma once

#include <QString>

#include <functional>

// Runs one event handler. An error it lets out ends the handler where it was raised; its text is
// shown in a box with a stop icon and the event loop goes on. No exception reaches Qt.
void runGuarded(const std::function<void()>& handler);

// The text of the error box: a full stop is added after a last character above '.'.
QString errorBoxText(const QString& message);
