/*
 * Maps a scan outcome to a sound and a flash colour, then sends the sound, the row flash and the
 * last-scan line to a ScanFeedback sink, in that order.
 */
#include "picking/ScanFeedback.h"

std::optional<FeedbackSound> SoundOf(ScanOutcome outcome) {
    switch (outcome) {
    case ScanOutcome::Marked:
        return FeedbackSound::Marked;
    case ScanOutcome::Question:
        return FeedbackSound::Question;
    case ScanOutcome::Refused:
        return FeedbackSound::Refused;
    case ScanOutcome::Undone:
        // An undo plays no sound.
        break;
    }
    return std::nullopt;
}

QColor FlashColorOf(ScanOutcome outcome) {
    switch (outcome) {
    case ScanOutcome::Marked:
        return QColor(0, 180, 0);
    case ScanOutcome::Question:
        return QColor(255, 176, 0);
    case ScanOutcome::Refused:
        return QColor(230, 0, 0);
    case ScanOutcome::Undone:
        break;
    }
    // Undone leaves the switch and gets this blue.
    return QColor(80, 140, 255);
}

void Announce(ScanFeedback& feedback, const ScanSignal& signal) {
    if (const std::optional<FeedbackSound> sound = SoundOf(signal.Outcome))
        feedback.Play(*sound);
    // Row 0 means no record, so nothing flashes, but the last-scan line is still shown.
    if (signal.Row != 0)
        feedback.FlashRow(signal.Row, FlashColorOf(signal.Outcome));
    feedback.ShowLastScan(signal);
}
