/*
 * Holds the process-wide dialog state: which Dialogs object dialogs() returns, and the owner and
 * anchor windows the forms register.
 */
#include "app/forms/Dialogs.h"

#include "app/forms/QtDialogs.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace {
Dialogs* Replacement = nullptr;
// Guarded pointers, so a window that has been destroyed reads back as null and is not used.
QPointer<QWidget> Owner;
QPointer<QWidget> Anchor;
} // namespace

Dialogs& dialogs() {
    if (Replacement)
        return *Replacement;
    // The real QtDialogs is created on the first call made while no replacement is in place, and
    // it lives to the end of the process.
    static QtDialogs real;
    return real;
}

// Overrides stack: each one saves the replacement before it and puts it back when destroyed.
// Nested overrides must therefore end in reverse order.
DialogsOverride::DialogsOverride(Dialogs& replacement)
    : Previous(Replacement) {
    Replacement = &replacement;
}

DialogsOverride::~DialogsOverride() {
    Replacement = Previous;
}

void setDialogOwner(QWidget* owner) {
    Owner = owner;
}

QWidget* dialogOwner() {
    return Owner;
}

void setDialogAnchor(QWidget* anchor) {
    Anchor = anchor;
}

QWidget* dialogAnchor() {
    return Anchor;
}

QString appTitle() {
    return QGuiApplication::applicationDisplayName();
}
