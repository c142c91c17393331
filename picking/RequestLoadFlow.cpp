/*
 * Loads a request, found by the number typed into the entry, into the pick list. run() first
 * refuses numbers already saved and hands 14-character entries to DayLoadFlow. Otherwise it looks
 * the request up, checks its sums, stores its period in the Session, extracts the document from
 * the server and receives it as a dataset. The pick list is then rebuilt from the template, and
 * the look-ups for every line's material are fetched in one batch. Finally each record is walked:
 * the header fills the Session and the customer name, and each line is appended to TempCDS through
 * addRequestLine. Two UnlockUnless guards release the entry lock on every exit except a finished
 * load.
 */
#include "picking/RequestLoadFlow.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/BusyCursor.h"
#include "picking/DayLoadFlow.h"
#include "picking/LineLookUps.h"
#include "picking/PickList.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "server/RemoteCard.h"
#include "server/ServerRecords.h"

namespace {

// Arguments passed to ExtractDocument and ReceiveCDSStream. BelR tells a header record (20) from a
// line record (22).
constexpr int RequestNed = 610;
constexpr int BelRHeader = 20;
constexpr int BelRLine = 22;
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;
// These lists name the fields of the server's answers, which ValueList reads by name.
const QString RequestFields = QStringLiteral("Godina,Mesec,Sar1,Sar2,Data");
const QString SumsFields = QStringLiteral("Zkol,DKol");
const QString MaterialFields = QStringLiteral("Text_AltText,FirstMr,StekMr,Gr");
const QString MeasureFields = QStringLiteral("TextS_Text");

// Keeps the entry locked only once `Done` is set.
struct UnlockUnless {
    WorkView& View;
    const bool& Done;
    // Done is held by reference, so the destructor sees the value set after the guard was made.
    // Any exit before that point, an exception included, unlocks the entry.
    ~UnlockUnless() {
        if (!Done)
            View.lockEntry(false);
    }
};

int BelR(const ClientDataSet& document) {
    // An empty document gives 0, which matches neither the header code nor the line code.
    return document.IsEmpty() ? 0 : document.FieldByName(QStringLiteral("BelR"))->AsInteger();
}

// The material of every request line, in the document's order.
QStringList lineMaterials(ClientDataSet& document) {
    // This moves the document's cursor, so run() rewinds with First() before walking it again.
    QStringList MatNos;
    for (document.First(); !document.Eof(); document.Next())
        if (BelR(document) == BelRLine)
            MatNos << DocumentLines(
                document.FieldByName(QStringLiteral("Sud"))->AsString())[RequestLine::MatNo];
    return MatNos;
}

} // namespace

QString sumsStatement(const QString& God, const QString& Mes, const QString& DocNum,
                      const QString& GrSQLFilt) {
    return QStringLiteral("Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left "
                          "join \"MAT\" mat on (mat.id=zk.st)  Where (God=") +
           God + QStringLiteral(")And(Mes=") + Mes + QStringLiteral(")And(NDoc=") +
           sqlString(DocNum) + QStringLiteral(")And (Mat.Gr in (") + GrSQLFilt +
           QStringLiteral("))");
}

RequestLoadFlow::RequestLoadFlow(TServerMethods1Client& DSSrv, SessionState& Session,
                                 ClientDataSet& TempCDS, DetailRef& DTSave_CDS, Dialogs& dialogs,
                                 WorkView& view)
    : DSSrv(DSSrv)
    , Session(Session)
    , TempCDS(TempCDS)
    , DTSave_CDS(DTSave_CDS)
    , Seam(dialogs)
    , View(view) {}

void RequestLoadFlow::run() {
    const QString entry = View.entryText();
    if (entry.isEmpty() || View.entryLocked())
        return;

    if (DSSrv.FindNumDocument(QStringLiteral("MPre"), Session.DocPrefix + entry, {}, {})) {
        Seam.ShowMsg(QStringLiteral("Съществува такъв документ!"), 30, false, {});
        View.selectEntry();
        return;
    }
    // A 14-character entry is taken as a period code, and DayLoadFlow takes over the whole load.
    if (entry.size() == 14) {
        DayLoadFlow(DSSrv, Session, TempCDS, DTSave_CDS, Seam, View).run(entry);
        return;
    }
    // A request is saved from the pick list's own rows, so any earlier detail is dropped; SaveFlow
    // then falls back to TempCDS.
    DTSave_CDS.Release();
    // The group filter goes into the sums statement's IN list, so without one the check cannot be
    // made.
    if (Session.GrSQLFilt.trimmed().isEmpty()) {
        Seam.ShowMsg(QStringLiteral("Не е попълнен филтър по групи за текущия потребител !!!"), 36,
                     false, {});
        return;
    }

    QString request;
    if (entry.trimmed().isEmpty() ||
        !DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("F_ZAIAVKI"), RequestFields, entry,
                        request)) {
        requestNotFound();
        return;
    }
    const ValueList requestValues(RequestFields, request);

    QString sums;
    // If the sums query fails, the load goes on without the fulfilment check.
    if (DSSrv.GetSQLResultFields(sumsStatement(requestValues["Godina"], requestValues["Mesec"],
                                               entry, Session.GrSQLFilt),
                                 SumsFields, sums, 1)) {
        // Both sums come back empty when no line of the request belongs to the storekeeper's
        // groups.
        if (sums == QString(2, NUL)) {
            View.clearEntry();
            Seam.ShowMsg(QStringLiteral("В този документ липсват артикули от Вашия склад!"), 36,
                         false, {});
            View.focusEntry();
            return;
        }
        const int ZKol = StrToInt(ValueList(SumsFields, sums)["Zkol"]);
        const int DKol = StrToInt(ValueList(SumsFields, sums)["DKol"]);
        // For example, ZKol 10 and DKol 10 mean everything requested has been delivered.
        if (ZKol <= DKol) {
            Seam.ShowMsg(QStringLiteral("Тази заявка вече е изпълнена !!!"), 36, false, {});
            View.focusEntry();
            return;
        }
    }

    // StrToInt throws PickError on text that is not a whole number, which ends the load before
    // anything is extracted.
    Session.God = StrToInt(requestValues["Godina"]);
    Session.Mes = StrToInt(requestValues["Mesec"]);
    Session.Sar1 = StrToInt(requestValues["Sar1"]);
    Session.Sar2 = StrToInt(requestValues["Sar2"]);

    BusyCursor busy;
    int UsrId = 0;
    std::unique_ptr<QIODevice> DocStream;
    qint64 RDSSize = 0;
    qint64 RDSIdx = 0;
    if (!DSSrv.ExtractDocument(Session.God, Session.Mes, RequestNed, Session.Sar1, Session.Sar2,
                               true, UsrId, DocStream, RDSSize, RDSIdx, true, requestValues["Data"],
                               {})) {
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Error extracting document")); });
        return;
    }

    // Locked before receiving, so the number cannot be entered again while the stream arrives.
    View.lockEntry(true);
    std::unique_ptr<ClientDataSet> document;
    bool received = false;
    {
        // Until the document is in, the storekeeper must be able to enter the number again.
        const UnlockUnless unlock{View, received};
        // received is set inside the block, so the guard's destructor sees true and keeps the
        // lock.
        received =
            ReceiveCDSStream(DocStream, RDSSize, document, true, ReceiveBlock, ReceiveAttempts);
    }
    if (!received) {
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Error receiveing CDS Stream")); });
        return;
    }

    // A load that fails after the document is in (the connection lost while the lines' look-ups
    // are on their way, say) leaves the entry editable too.
    bool loaded = false;
    // The second guard covers the rest of run(); loaded becomes true only after the last record.
    const UnlockUnless unlock{View, loaded};
    View.enableClear();
    // The pick list is closed before being recreated from the template, and preparePickList then
    // checks the fields it came with.
    if (TempCDS.Active())
        TempCDS.Close();
    CreateCDS_ANDRemoteBorrowTable(DSSrv, TempCDS, QLatin1String(PickListTemplate));
    preparePickList(TempCDS);
    View.keepPainting();

    document->First();
    // A document that is empty, or does not start with a header, only raises a warning; the loop
    // below still runs.
    if (document->IsEmpty())
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Empty VR!")); });
    if (BelR(*document) != BelRHeader)
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("First BelR<>20")); });

    // All look-ups come in one batch before the walk; the callback keeps the window painting while
    // they load.
    LineLookUps lookUps(DSSrv, Session, [this] { View.keepPainting(); });
    lookUps.Fetch(lineMaterials(*document));
    for (document->First(); !document->Eof(); document->Next()) {
        const DocumentLines lines(document->FieldByName(QStringLiteral("Sud"))->AsString());
        // Records with any other BelR are skipped.
        switch (BelR(*document)) {
        case BelRHeader:
            Session.ZSchDate = lines[RequestHeader::Date];
            Session.CustNum = lines[RequestHeader::CustNum];
            View.setCustomerName(lines[RequestHeader::CustName]);
            Session.CustMol = lines[RequestHeader::CustMol];
            break;
        case BelRLine:
            addRequestLine(lines, entry, lookUps, busy);
            break;
        default:
            break;
        }
        View.keepPainting();
    }
    loaded = true;
}

void RequestLoadFlow::addRequestLine(const DocumentLines& lines, const QString& number,
                                     const LineLookUps& lookUps, BusyCursor& busy) {
    const QString MatNo = lines[RequestLine::MatNo];
    QString material;
    const bool known = lookUps.Material(MatNo, material);
    const ValueList materialValues(MaterialFields, material);
    // A known material outside the storekeeper's groups is skipped entirely. An unknown material
    // is still added.
    if (known && !lookUps.OfOwnGroups(material))
        return;
    // Each added line overwrites Session.ToSkl, so the last added line decides the value the saved
    // header uses.
    Session.ToSkl = lines[RequestLine::ToSkl];

    TempCDS.Append();
    TempCDS.FieldByName(QStringLiteral("MatNo"))->SetAsString(MatNo);
    // An unknown material keeps an empty name and measure and gets no stack/piece text.
    qint64 N = 0;
    if (known) {
        const QString FirstMr = materialValues["FirstMr"];
        const QString StekMr = materialValues["StekMr"];
        TempCDS.FieldByName(QStringLiteral("MatDesc"))->SetAsString(materialValues["Text_AltText"]);
        QString measure;
        if (lookUps.Measure(FirstMr, measure))
            TempCDS.FieldByName(QStringLiteral("Mesure"))
                ->SetAsString(ValueList(MeasureFields, measure)["TextS_Text"]);
        QString K;
        if (lookUps.Coefficient(FirstMr, StekMr, K))
            N = packSize(K);
    }
    // For example, Amount 35 with N=10 gives "3/5". N stays 0 for an unknown material, a missing
    // coefficient, or a pack size of 0, and then only the warning is shown.
    if (N >= 1) {
        TempCDS.FieldByName(QStringLiteral("VidPrice2"))
            ->SetAsString(stackPieceText(StrToInt(lines[RequestLine::Amount]), N));
    } else {
        busy.Paused([&] {
            Seam.ShowMsg(QStringLiteral("Липсва мярка СТЕК за код:") + MatNo, 36, false, {});
        });
    }

    const QString Smetka = lines[RequestLine::Smetka];
    // Accounts with none of the three prefixes store a null.
    TempCDS.FieldByName(QStringLiteral("MatOrStok"))->SetValue(MatOrStok(Smetka));
    TempCDS.FieldByName(QStringLiteral("Smetka"))->SetAsString(Smetka);
    // An1 takes the session's source warehouse, not a value from the line.
    TempCDS.FieldByName(QStringLiteral("An1"))->SetAsString(Session.FromSkl);
    TempCDS.FieldByName(QStringLiteral("An2"))->SetAsString(lines[RequestLine::An2]);
    TempCDS.FieldByName(QStringLiteral("An3"))->SetAsString(lines[RequestLine::An3]);
    TempCDS.FieldByName(QStringLiteral("An4"))->SetAsString(lines[RequestLine::An4]);
    TempCDS.FieldByName(QStringLiteral("An5"))->SetAsString(lines[RequestLine::An5]);
    TempCDS.FieldByName(QStringLiteral("Amount"))
        ->SetAsInteger(StrToInt(lines[RequestLine::Amount]));
    TempCDS.FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
    // The marked quantity starts at 0 and the lot starts empty; marking the line later fills both.
    TempCDS.FieldByName(QStringLiteral("ProdSum"))->SetAsFloat(0);
    TempCDS.FieldByName(QStringLiteral("Part"))->SetAsString({});
    TempCDS.FieldByName(QStringLiteral("IsPrice2"))->SetAsBoolean(false);
    TempCDS.FieldByName(QStringLiteral("ZGod"))->SetAsInteger(Session.God);
    TempCDS.FieldByName(QStringLiteral("ZMes"))->SetAsInteger(Session.Mes);
    TempCDS.FieldByName(QStringLiteral("ZNom"))->SetAsString(number);
    TempCDS.FieldByName(QStringLiteral("ZCust"))->SetAsString(Session.CustNum);
    TempCDS.FieldByName(QStringLiteral("ZSkl"))->SetAsString(Session.ToSkl);
    TempCDS.Post();
}

void RequestLoadFlow::requestNotFound() {
    // The buttons are disabled and the entry is cleared and focused before the message, so the
    // storekeeper can type another number.
    View.disableButtons();
    View.clearEntry();
    View.focusEntry();
    Seam.ShowMsg(QStringLiteral("Не е намерена заявка с този номер?"), 37, false, {});
}
