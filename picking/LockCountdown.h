#pragma once

#include "picking/InactivityLock.h"

class QWidget;

// The countdown before the log-off, in large figures over the middle of the form so that it can
// be read from a distance; StartSound plays when it appears. The pointer passes through it, so
// moving over it still counts as a user action of the form.
InactivityLock::CountdownView LockCountdownLabel(QWidget* form, std::function<void()> StartSound);
