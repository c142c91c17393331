#pragma once

#include "picking/Marking.h"
#include "picking/ScanCode.h"

#include <QDate>

#include <functional>
#include <memory>

class MemTable;

// A scanned lot that is not yet on an open line of its material: the stock of the material's
// lots, less what the pick list holds of them, decides whether the lot may be taken (the oldest
// lot first), and the lot goes onto the material's first line that still needs goods, splitting a
// line that carries another lot.
class LotAssignment {
public:
    LotAssignment(Marking& Scan, const ScannedCode& Code, const QString& SMFilt);
    ~LotAssignment();

    void Run();

    std::function<QDate()> Today = [] { return QDate::currentDate(); };

private:
    // false when the query failed or found no lot with stock.
    bool LoadStock();
    // Takes off what the pick list already holds under each lot.
    void NetAgainstPickList();
    // The scanned lot is not the oldest one: true when the storekeeper goes on with it.
    bool ContinueWithOtherLot();
    // The current lot of the stock covers the quantity; the stock message otherwise.
    bool EnoughStock();
    void ChooseLine();
    void SplitLine();
    void RefuseNoStock();
    void RefuseOverRequest();

    QString ScannedKey() const { return Code.MatNo + QLatin1Char('.') + Code.Lot; }
    QString StockAn2() const;
    double StockNalKol() const;

    Marking& Scan;
    const ScannedCode Code;
    const Bookmark Line; // the line the scan found
    const QString SMFilt;
    std::unique_ptr<MemTable> Stock;
};
