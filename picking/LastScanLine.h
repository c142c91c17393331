#pragma once

#include "picking/ScanFeedback.h"

#include <QFrame>

class QLabel;

// The strip above the totals that tells how the last scan ended until the next one: what
// happened in large letters on the outcome's colour, then the code and the material.
class LastScanLine : public QFrame {
    Q_OBJECT

public:
    static constexpr int Height = 62;

    explicit LastScanLine(QWidget* parent);

    void Show(const ScanSignal& signal);

private:
    QLabel* What;
    QLabel* Which;
};
