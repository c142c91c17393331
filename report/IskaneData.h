#pragma once

#include "dataset/ClientDataSet.h"

#include <QString>

#include <memory>
#include <optional>

class TServerMethods1Client;
struct SessionState;

// The text before the last "." of Part; Part itself when it holds no ".".
QString Partid2Vid(const QString& Part);
// The characters of PR after the last PStr; empty when PStr is empty or not in PR.
QString PartidFromVidStr(const QString& PR, const QString& PStr);

// An issue document rebuilt for printing.
struct IskaneDocument {
    // One header per source warehouse, in the order the warehouses first appear.
    std::unique_ptr<ClientDataSet> DetTB;
    // One line per issue line, tied to its header by PrNoSkl.
    std::unique_ptr<ClientDataSet> MATTB;
    QString Transport; // built from the header record when it names a warehouse, else empty
    int UsrId = 0;     // the user who picked the goods
};

// Fetches the issue document (SNOMER, archive numbers pArh1 and PArh2, dated PData as
// "dd.MM.yyyy") and rebuilds it. Nothing when the server does not have it or its stream does not
// arrive whole. Throws PickError for a malformed document (a record shorter than the lines read,
// a date or number that does not read) and passes on errors of the server calls.
std::optional<IskaneDocument> FetchIskane(TServerMethods1Client& DSSrv, const SessionState& Session,
                                          const QString& PData, int SNOMER, int pArh1, int PArh2);
