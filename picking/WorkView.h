#pragma once

#include <QString>

class ScanFeedback;
class ScanHistory;

// What the work form's flows show on the form. The form implements it; tests record the calls.
class WorkView {
public:
    virtual ~WorkView() = default;

    // DocNum: the request number or period code the storekeeper entered.
    virtual QString entryText() const = 0;
    virtual bool entryLocked() const = 0;
    virtual void clearEntry() = 0;
    virtual void focusEntry() = 0;
    // Focused with the whole text selected, to be typed over.
    virtual void selectEntry() = 0;
    // Read-only with the button-face colour while a request is loaded; editable and white again.
    virtual void lockEntry(bool locked) = 0;

    // CustName.
    virtual QString customerName() const = 0;
    virtual void setCustomerName(const QString& name) = 0;

    virtual void enableClear() = 0;    // ClearBtn
    virtual void disableButtons() = 0; // SaveBtn and ClearBtn
    // ClearBtn enabled, SaveBtn as the totals say: the storekeeper may try again.
    virtual void enableButtons() = 0;
    virtual void clearForm() = 0; // ClearBtnClick without its question
    // Totals, status text and save button over the whole pick list.
    virtual void showTotals() = 0;
    // Sounds, row flashes and the last-scan line.
    virtual ScanFeedback& feedback() = 0;
    // The scans that can be undone.
    virtual ScanHistory& history() = 0;

    // The window paints between server calls; the storekeeper's input waits.
    virtual void keepPainting() = 0;
};
