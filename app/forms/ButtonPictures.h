#pragma once

#include <QIcon>

// Pictures of the client's buttons, drawn here so that they scale cleanly and belong to us.
QIcon OkPicture();       // 18 x 18 tick, with a greyed state
QIcon CancelPicture();   // 18 x 18 cross
QIcon PrintPicture();    // 64 x 64 printer
QIcon BackPicture();     // 64 x 64 arrow back
QIcon UndoPicture();     // 64 x 64 arrow turning back
QIcon logonPicture();    // 24 x 24 key, with a greyed state
QIcon keyboardPicture(); // 126 x 40 keypad
