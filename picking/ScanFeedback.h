#pragma once

#include "dataset/ClientDataSet.h"

#include <QColor>
#include <QString>

#include <optional>

// How a scan ended for the storekeeper: the line took the quantity, a lot question was asked, or
// the scan was refused. An undone scan is told the same way.
enum class ScanOutcome { Marked, Question, Refused, Undone };

// The short sounds of the work form.
enum class FeedbackSound { Marked, Question, Refused, LockWarning };

// What the work form shows of one scan's end.
struct ScanSignal {
    ScanOutcome Outcome = ScanOutcome::Refused;
    Bookmark Row = 0; // the pick-list record concerned; 0 for none
    QString Code;     // the characters read
    QString Material; // material code and name, as far as known
    QString Text;     // what happened
};

// Where sounds, row flashes and the last-scan line go: the work form's speakers, grid and line,
// or a recorder in tests.
class ScanFeedback {
public:
    virtual ~ScanFeedback() = default;
    virtual void Play(FeedbackSound sound) = 0;
    // The row of the record lights up in the colour for a moment, then shows its own colours.
    virtual void FlashRow(Bookmark row, const QColor& color) = 0;
    // Stays until the next scan.
    virtual void ShowLastScan(const ScanSignal& signal) = 0;
};

// The sound of each outcome; an undo plays none.
std::optional<FeedbackSound> SoundOf(ScanOutcome outcome);
// Green, amber, red; blue for an undo.
QColor FlashColorOf(ScanOutcome outcome);

// Plays the outcome's sound, flashes its row and shows the last-scan line.
void Announce(ScanFeedback& feedback, const ScanSignal& signal);
