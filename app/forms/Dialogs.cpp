#include "Dialogs.h"

#include "QtDialogs.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

namespace {
TDialogs* Replacement = nullptr;
QPointer<QWidget> Owner;
} // namespace

TDialogs& Dialogs() {
    if (Replacement)
        return *Replacement;
    static TQtDialogs real;
    return real;
}

TDialogsOverride::TDialogsOverride(TDialogs& replacement)
    : Previous(Replacement) {
    Replacement = &replacement;
}

TDialogsOverride::~TDialogsOverride() {
    Replacement = Previous;
}

void SetDialogOwner(QWidget* owner) {
    Owner = owner;
}

QWidget* DialogOwner() {
    return Owner;
}

QString AppTitle() {
    return QGuiApplication::applicationDisplayName();
}
