#pragma once

#include "picking/PickList.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class ClientDataSet;
class BusyCursor;
class Dialogs;
class TServerMethods1Client;
class WorkView;
struct SessionState;

// Prints the request for issue of a stored document: its date text, its kind and its two archive
// numbers. The work form supplies the report; tests record the calls.
using PrintDocument = std::function<void(const QString& PData, int SNOMER, int pArh1, int PArh2)>;

// The kind of the issue documents this client stores and prints.
inline constexpr int IssueDocumentKind = 301;

// A stored issue document as "Mpre" lists it: its date text and archive numbers (0 for a text
// that is not a whole number).
struct StoredIssue {
    QString Date;
    int ArhNo1 = 0;
    int ArhNo2 = 0;
};
// Looks a document up by its number; nothing when there is none.
std::optional<StoredIssue> FindIssueDocument(TServerMethods1Client& DSSrv, const QString& number);

// What outlives one press of SaveBtn.
struct SaveState {
    bool Running = false;
    // The number of a document that was sent without an answer: the connection broke, so it
    // may or may not be stored.
    std::optional<QString> Unconfirmed;
};

// The document date of the header: setting 750 as a whole number, 0 when it is not one.
// 0: today; 1: the date of the loaded request or day; anything else: empty.
QString DocumentDateText(const QString& Setting750, const QString& ZSchDate, const QDate& today);

// Numbers as the server reads them: plain decimal, "." and no exponent.
QString WireNumber(double value);

// The fields of the saved header record, in the order of its 25 lines.
struct SavedHeader {
    QString Date;
    QString Number;
    QString FromSkl, FSKLName, ToSkl, TSklName;
    QString FromSklMol, FromSklMolName, ToSklMol, ToSklMolName;
    double TotalZKol = 0;
    QString DocNum, CustNum, CustName, CustMol;
};
QStringList SavedHeaderLines(const SavedHeader& header);

// The 28 lines of a saved line record: the row's fields with its lot, and the request's warehouse.
QStringList SavedLineLines(const ClientDataSet& rows, Bookmark row, const QString& Part,
                           const QString& ToSkl);

// Saving the picked document: the header and one record per row sent as one stream with SOBRA,
// then the form cleared and the document printed. A refused or broken save leaves the rows,
// the index and DTSave_CDS as they were and the buttons enabled for another try; the try after
// a broken one first asks whether the document arrived, so that it is never stored twice.
class SaveFlow {
public:
    SaveFlow(TServerMethods1Client& DSSrv, SessionState& Session, ClientDataSet& TempCDS,
             DetailRef& DTSave_CDS, Dialogs& dialogs, WorkView& View, PrintDocument Print,
             SaveState& State);

    // SaveBtnClick.
    void run();

private:
    std::optional<StoredIssue> storedEarlier(const QString& number);
    std::optional<StoredIssue> send(const QString& number, BusyCursor& busy);
    SavedHeader headerOf(const QString& number);
    QByteArray documentStream(const SavedHeader& header, BusyCursor& busy);
    QList<std::pair<Bookmark, QString>> rowsWithLots(ClientDataSet& rows, BusyCursor& busy);

    TServerMethods1Client& DSSrv;
    SessionState& Session;
    ClientDataSet& TempCDS;
    DetailRef& DTSave_CDS;
    Dialogs& Seam;
    WorkView& View;
    PrintDocument Print;
    SaveState& State;
};
