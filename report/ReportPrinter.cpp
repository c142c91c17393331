/*
 * Sends report forms to a printer chosen by name, or to the default printer, and lets a
 * replacement printer stand in for the system one. ReportPrinters() returns the current
 * replacement if one is set, else a single SystemPrinter made on first use. Each
 * ReportPrinterOverride installs its replacement and restores the one before it when destroyed, so
 * nested overrides must end in reverse order.
 */
#include "report/ReportPrinter.h"

#include "report/ReportPages.h"

#include <QPrinter>
#include <QPrinterInfo>

#include <algorithm>

namespace {
// Null means the system printer is in use.
ReportPrinter* Replacement = nullptr;
} // namespace

QString SystemPrinter::Print(ReportForm& form, const QString& printerName, const QString& title,
                             int copies) {
    // An empty name means the default printer. A name that matches no printer gives a null info,
    // like having no default.
    const QPrinterInfo info = printerName.isEmpty() ? QPrinterInfo::defaultPrinter()
                                                    : QPrinterInfo::printerInfo(printerName);
    if (info.isNull())
        return printerName.isEmpty()
                   ? QStringLiteral("Няма избран принтер.\nДокументът не е отпечатан.")
                   : QStringLiteral("Не е намерен принтер \"%1\".\nДокументът не е отпечатан.")
                         .arg(printerName);
    QPrinter printer(info, QPrinter::HighResolution);
    printer.setDocName(title);
    // A copy count of zero or below still prints once.
    printer.setCopyCount(std::max(1, copies));
    PaintReport(form, printer);
    // Only an error state afterwards counts as failure. An empty report prints nothing and still
    // returns empty text.
    if (printer.printerState() == QPrinter::Error)
        return QStringLiteral("Грешка при печат на принтер \"%1\".\nДокументът не е отпечатан.")
            .arg(info.printerName());
    return {};
}

ReportPrinter& ReportPrinters() {
    if (Replacement)
        return *Replacement;
    static SystemPrinter system;
    return system;
}

// Keeps the replacement in place before this one, so destroying this override puts it back.
ReportPrinterOverride::ReportPrinterOverride(ReportPrinter& replacement)
    : Previous(Replacement) {
    Replacement = &replacement;
}

ReportPrinterOverride::~ReportPrinterOverride() {
    Replacement = Previous;
}
