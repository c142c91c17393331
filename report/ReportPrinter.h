#pragma once

#include <QString>

struct ReportForm;

// Where printed reports go: the system's printers (CUPS) unless a test has put its own in place.
class ReportPrinter {
public:
    virtual ~ReportPrinter() = default;

    // Prints every page of form, copies times (at least once), as a job titled title on the
    // printer named printerName, or on the system's default printer when that is empty.
    // Returns what to tell the storekeeper when nothing could be printed, else an empty text.
    virtual QString Print(ReportForm& form, const QString& printerName, const QString& title,
                          int copies) = 0;
};

// The printers through Qt's print support, which on Linux speaks to CUPS.
class SystemPrinter : public ReportPrinter {
public:
    QString Print(ReportForm& form, const QString& printerName, const QString& title,
                  int copies) override;
};

// The printer in use.
ReportPrinter& ReportPrinters();

// Puts a replacement in place for as long as it lives (tests).
class ReportPrinterOverride {
public:
    explicit ReportPrinterOverride(ReportPrinter& replacement);
    ~ReportPrinterOverride();
    ReportPrinterOverride(const ReportPrinterOverride&) = delete;
    ReportPrinterOverride& operator=(const ReportPrinterOverride&) = delete;

private:
    ReportPrinter* Previous;
};
