#pragma once

#include "picking/PickList.h"

#include <QDate>
#include <QString>

#include <optional>

class ClientDataSet;
class BusyCursor;
class Dialogs;
class TServerMethods1Client;
class WorkView;
struct SessionState;
struct DayResultColumns;

// The period code typed into DocNum instead of a request number: ddMMyy, customer group (3),
// subgroup (1), warehouse (4). Zeros mean no filter.
struct PeriodCode {
    QString DateText; // "dd.MM.yyyy", as the server reads a date
    QDate Date;
    QString Group;     // leading zeros removed; empty: any group
    QString Subgroup;  // empty: any subgroup (and always when there is no group)
    QString Warehouse; // leading zeros removed; empty: any warehouse
};

// PickError when the text is not 14 digits or its date does not exist.
PeriodCode parsePeriodCode(const QString& PeriodStr);

// The statement that asks for the requested quantities of the code's day: one row per request,
// warehouse, material and account when Detailed, otherwise summed per customer group.
QString dayStatement(bool Detailed, const PeriodCode& code);

// Adds the detail rows, in the order of their index, to the pick list: one open row per
// material carrying the first detail row's fields and the sum of the requested quantities.
void mergeDetailRows(ClientDataSet& detail, ClientDataSet& TempCDS);

// Loading everything requested on one day into the pick list, merged per material, and the
// request lines one by one into the detail copy (DTSave_CDS) that saving writes.
class DayLoadFlow {
public:
    DayLoadFlow(TServerMethods1Client& DSSrv, SessionState& Session, ClientDataSet& TempCDS,
                DetailRef& DTSave_CDS, Dialogs& dialogs, WorkView& view);

    // PoSpravka: PeriodStr is the period code.
    void run(const QString& PeriodStr);

private:
    bool mayDiscardMarks();
    void addDetailRow(const DayResultColumns& row, const std::optional<QString>& fixedAccount,
                      ClientDataSet& detail, BusyCursor& busy);

    TServerMethods1Client& DSSrv;
    SessionState& Session;
    ClientDataSet& TempCDS;
    DetailRef& DTSave_CDS;
    Dialogs& Seam;
    WorkView& View;
};
