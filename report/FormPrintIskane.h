#pragma once

#include "dataset/ClientDataSet.h"
#include "report/ReportLayout.h"

#include <QString>

struct SessionState;

// The report form of the request for issue: its layout as data and its two datasets. BodyCDS is
// the detail of HeadCDS through PrNoSkl, so the report shows the current header's lines only.
class TFormPrintIskane {
public:
    // Runs FormCreate.
    explicit TFormPrintIskane(const QString& FirmaName);
    TFormPrintIskane(const TFormPrintIskane&) = delete;
    TFormPrintIskane& operator=(const TFormPrintIskane&) = delete;

    static const QString Caption;

    ClientDataSet HeadCDS;
    ClientDataSet BodyCDS;
    ReportForm QuickRep1;

    ReportElement& Element(const QString& name) { return QuickRep1.Element(name); }

    // Gives the form copies of the rebuilt document, on the header record at position
    // headerRecord (from 0, in the order of DetTB); the detail band goes off when that header
    // has no lines.
    void Fill(const ClientDataSet& DetTB, const ClientDataSet& MATTB, int headerRecord);

private:
    // The firm's name into F_Text and the maker's mark white on black.
    void FormCreate(const QString& FirmaName);
};

// Sets the display mask of every tagged element: 7/77/777/7777/77777 expressions and
// 9/99/999/9999/99999 data fields get the unit price, quantity, sum, currency sum and exchange
// rate masks of the session.
void ReportFormat(TFormPrintIskane& Fp, const SessionState& Session);
