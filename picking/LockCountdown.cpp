/*
 * Builds the lock's countdown view on a red label laid over the form. Show writes the seconds
 * left; if the label is hidden, it also plays the start sound and raises the label. Hide hides it
 * again.
 */
#include "picking/LockCountdown.h"

#include <QLabel>
#include <QWidget>

InactivityLock::CountdownView LockCountdownLabel(QWidget* form, std::function<void()> StartSound) {
    auto* label = new QLabel(form);
    label->setObjectName(QStringLiteral("LockCountdown"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(
        QStringLiteral("background: #c00000; color: white; border: 4px solid #600000;"));
    QFont font(QStringLiteral("Arial"));
    font.setBold(true);
    font.setPixelSize(40);
    label->setFont(font);
    // The geometry is fixed from the form's width at creation, leaving 30 px on each side.
    label->setGeometry(30, 190, form->width() - 60, 180);
    label->hide();
    return {[label, StartSound = std::move(StartSound)](int SecondsLeft) {
                label->setText(QStringLiteral("Изход след\n%1 с").arg(SecondsLeft));
                if (label->isHidden()) {
                    StartSound();
                    label->show();
                    label->raise();
                }
            },
            [label] { label->hide(); }};
}
