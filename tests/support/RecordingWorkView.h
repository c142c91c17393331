/*
 * Stands in for the work form's screen, so a flow's tests can check what the flow did to the
 * screen. Each action appends its name to Calls in order, and state the flow reads back, such as
 * the entry text, lock and customer name, lives in public fields that tests set beforehand.
 * Painting only increments Paints, and feedback and history are members owned by the view.
 */
#pragma once

#include "picking/ScanFeedback.h"
#include "picking/ScanHistory.h"
#include "picking/WorkView.h"

#include <QStringList>

// Scans that show nothing.
class SilentFeedback : public ScanFeedback {
public:
    void Play(FeedbackSound) override {}
    void FlashRow(Bookmark, const QColor&) override {}
    void ShowLastScan(const ScanSignal&) override {}
};

// The work form's view for tests of its flows: records what they ask of the screen, in order.
// Painting is only counted; scans show nothing.
class RecordingWorkView : public WorkView {
public:
    QString entryText() const override { return Entry; }
    bool entryLocked() const override { return Locked; }
    void clearEntry() override {
        // Emptied as well as recorded, so a later entryText call sees the cleared entry as it
        // would on screen.
        Entry.clear();
        Calls << "clearEntry";
    }
    void focusEntry() override { Calls << "focusEntry"; }
    void selectEntry() override { Calls << "selectEntry"; }
    void lockEntry(bool locked) override {
        Locked = locked;
        // Both directions are recorded under distinct names, so tests can tell a lock from an
        // unlock in the sequence.
        Calls << (locked ? "lockEntry" : "unlockEntry");
    }
    QString customerName() const override { return Customer; }
    void setCustomerName(const QString& name) override {
        Customer = name;
        Calls << "setCustomerName";
    }
    void enableClear() override { Calls << "enableClear"; }
    void disableButtons() override { Calls << "disableButtons"; }
    void enableButtons() override { Calls << "enableButtons"; }
    void clearForm() override { Calls << "clearForm"; }
    void showTotals() override { Calls << "showTotals"; }
    ScanFeedback& feedback() override { return Silent; }
    ScanHistory& history() override { return Scans; }
    // Kept out of Calls, so that however often a flow repaints, the recorded order of screen
    // actions stays the same.
    void keepPainting() override { ++Paints; }

    QString Entry;
    bool Locked = false;
    QString Customer;
    QStringList Calls;
    int Paints = 0;
    SilentFeedback Silent;
    ScanHistory Scans;
};
