#pragma once

#include <QString>

#include <exception>
#include <functional>

// Runs one event handler. An error it lets out ends the handler where it was raised; its text is
// shown in a box with a stop icon, under a Bulgarian first line for the errors a storekeeper can
// meet, and the event loop goes on. No exception reaches Qt.
void runGuarded(const std::function<void()>& handler);

// The text of the error box: a full stop is added after a last character above '.'.
QString errorBoxText(const QString& message);

// The Bulgarian first line of the error box: no connection, another server error or a broken
// settings file; empty for other errors.
QString errorHeadline(const std::exception& error);
