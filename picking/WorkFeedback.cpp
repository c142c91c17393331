/*
 * Passes the work form's scan feedback on to its sounds, its grid and its last-scan line.
 */
#include "picking/WorkFeedback.h"

#include "picking/LastScanLine.h"
#include "picking/PickGrid.h"

void WorkFeedback::FlashRow(Bookmark row, const QColor& color) {
    Grid.Flash(row, color);
}

void WorkFeedback::ShowLastScan(const ScanSignal& signal) {
    Line.Show(signal);
}
