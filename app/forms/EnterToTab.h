#pragma once

#include <QChar>

class QWidget;

// Enter (code 13) is swallowed (Key becomes 0) and the focus moves on as Tab would move it.
void EnterToTab(QWidget* Sender, QChar& Key);
