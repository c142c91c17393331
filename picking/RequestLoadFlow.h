#pragma once

#include <QString>
#include <QStringList>

class BusyCursor;
class ClientDataSet;
class DetailRef;
class DocumentLines;
class Dialogs;
class LineLookUps;
class TServerMethods1Client;
class WorkView;
struct SessionState;

// The statement that sums the requested and delivered quantities of a request over the
// storekeeper's groups. God and Mes go in as the server wrote them.
QString sumsStatement(const QString& God, const QString& Mes, const QString& DocNum,
                      const QString& GrSQLFilt);

// Loading the request whose number the storekeeper entered into the pick list: refused when it
// was picked before, is unknown, holds nothing of the storekeeper's groups or is fulfilled; a
// period code goes on to the day load. The entry stays locked while the request is loaded.
class RequestLoadFlow {
public:
    RequestLoadFlow(TServerMethods1Client& DSSrv, SessionState& Session, ClientDataSet& TempCDS,
                    DetailRef& DTSave_CDS, Dialogs& dialogs, WorkView& view);

    // Nothing when the entry is empty or locked.
    void run();

private:
    void addRequestLine(const DocumentLines& lines, const QString& number,
                        const LineLookUps& lookUps, BusyCursor& busy);
    void requestNotFound();

    TServerMethods1Client& DSSrv;
    SessionState& Session;
    ClientDataSet& TempCDS;
    DetailRef& DTSave_CDS;
    Dialogs& Seam;
    WorkView& View;
};
