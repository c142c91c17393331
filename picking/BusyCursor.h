#pragma once

#include <QCursor>
#include <QGuiApplication>

// The wait cursor for as long as it lives; Paused() gives the normal one back while a dialog
// waits for the storekeeper.
class TBusyCursor {
public:
    TBusyCursor() { Resume(); }
    ~TBusyCursor() { Pause(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    template <class F> auto Paused(F&& f) {
        Pause();
        struct TResume {
            TBusyCursor& Cursor;
            ~TResume() { Cursor.Resume(); }
        } resume{*this};
        return f();
    }

private:
    void Pause() {
        if (On)
            QGuiApplication::restoreOverrideCursor();
        On = false;
    }
    void Resume() {
        if (!On)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        On = true;
    }

    bool On = false;
};
