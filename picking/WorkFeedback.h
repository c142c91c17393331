#pragma once

#include "picking/FeedbackSounds.h"
#include "picking/ScanFeedback.h"

class LastScanLine;
class PickGrid;

// The work form's own feedback: its speakers, its grid and its last-scan line.
class WorkFeedback : public ScanFeedback {
public:
    WorkFeedback(PickGrid& Grid, LastScanLine& Line)
        : Grid(Grid)
        , Line(Line) {}

    void Play(FeedbackSound sound) override { Sounds.Play(sound); }
    void FlashRow(Bookmark row, const QColor& color) override;
    void ShowLastScan(const ScanSignal& signal) override;

private:
    FeedbackSounds Sounds;
    PickGrid& Grid;
    LastScanLine& Line;
};
