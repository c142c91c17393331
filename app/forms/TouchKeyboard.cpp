/*
 * Builds the on-screen number pad as a grid of push buttons from the KeyCaps table and sends each
 * button click as a synthetic key press and release to whichever widget has the focus. The buttons
 * never take the focus, so the field being typed into keeps it. The widget paints a grey vertical
 * gradient behind the keys.
 */
#include "app/forms/TouchKeyboard.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace {
// One key of the pad: its caption, the Qt key and the text sent on a click, and its grid cell with
// spans; Plus and Enter span two rows, 0 spans two columns.
struct KeyCap {
    QString Label;
    Qt::Key Key;
    QString Text;
    int Row, Column, RowSpan, ColumnSpan;
};

// The number pad with Backspace in place of Num Lock: a password needs correcting more often.
const KeyCap KeyCaps[] = {
    {QStringLiteral("←"), Qt::Key_Backspace, QStringLiteral("\b"), 0, 0, 1, 1},
    {QStringLiteral("/"), Qt::Key_Slash, QStringLiteral("/"), 0, 1, 1, 1},
    {QStringLiteral("*"), Qt::Key_Asterisk, QStringLiteral("*"), 0, 2, 1, 1},
    {QStringLiteral("-"), Qt::Key_Minus, QStringLiteral("-"), 0, 3, 1, 1},
    {QStringLiteral("7"), Qt::Key_7, QStringLiteral("7"), 1, 0, 1, 1},
    {QStringLiteral("8"), Qt::Key_8, QStringLiteral("8"), 1, 1, 1, 1},
    {QStringLiteral("9"), Qt::Key_9, QStringLiteral("9"), 1, 2, 1, 1},
    {QStringLiteral("+"), Qt::Key_Plus, QStringLiteral("+"), 1, 3, 2, 1},
    {QStringLiteral("4"), Qt::Key_4, QStringLiteral("4"), 2, 0, 1, 1},
    {QStringLiteral("5"), Qt::Key_5, QStringLiteral("5"), 2, 1, 1, 1},
    {QStringLiteral("6"), Qt::Key_6, QStringLiteral("6"), 2, 2, 1, 1},
    {QStringLiteral("1"), Qt::Key_1, QStringLiteral("1"), 3, 0, 1, 1},
    {QStringLiteral("2"), Qt::Key_2, QStringLiteral("2"), 3, 1, 1, 1},
    {QStringLiteral("3"), Qt::Key_3, QStringLiteral("3"), 3, 2, 1, 1},
    {QStringLiteral("Enter"), Qt::Key_Enter, QStringLiteral("\r"), 3, 3, 2, 1},
    {QStringLiteral("0"), Qt::Key_0, QStringLiteral("0"), 4, 0, 1, 2},
    {QStringLiteral("."), Qt::Key_Period, QStringLiteral("."), 4, 2, 1, 1},
};
} // namespace

TouchKeyboard::TouchKeyboard(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(475, 335);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSpacing(6);
    QFont font(QStringLiteral("Tahoma"));
    font.setBold(true);
    font.setPixelSize(26);
    for (const KeyCap& cap : KeyCaps) {
        auto* key = new QPushButton(cap.Label, this);
        // A focusable button would take the focus on a click, and Type would then send the key to
        // the button instead of the field.
        key->setFocusPolicy(Qt::NoFocus);
        // Enter's five-letter caption sits in one column, so it gets a 14-point font; every other
        // key uses the 26-pixel font.
        key->setFont(cap.Key == Qt::Key_Enter ? QFont(font.family(), 14, QFont::Bold) : font);
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The lambda captures the table entry by value, so each button carries its own key and
        // text.
        connect(key, &QPushButton::clicked, this, [cap] { Type(cap.Key, cap.Text); });
        grid->addWidget(key, cap.Row, cap.Column, cap.RowSpan, cap.ColumnSpan);
    }
}

void TouchKeyboard::Type(Qt::Key key, const QString& text) {
    // With no focused widget a click does nothing.
    QWidget* target = QApplication::focusWidget();
    if (!target)
        return;
    // The text carries the character the field receives: "\b" for Backspace, "\r" for Enter, the
    // digit or sign otherwise.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeypadModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::KeypadModifier, text);
    QApplication::sendEvent(target, &release);
}

void TouchKeyboard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Runs from darker grey at the top to lighter grey at the bottom.
    QLinearGradient gradient(rect().topLeft(), rect().bottomLeft());
    gradient.setColorAt(0, QColor(128, 128, 128));
    gradient.setColorAt(1, QColor(192, 192, 192));
    painter.fillRect(rect(), gradient);
}
