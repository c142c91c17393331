#include "picking/RequestLoadFlow.h"

#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/BusyCursor.h"
#include "picking/DayLoadFlow.h"
#include "picking/PickList.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "server/RemoteCard.h"

namespace {

constexpr int RequestNed = 610;
constexpr int BelRHeader = 20;
constexpr int BelRLine = 22;
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;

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
    if (entry.size() == 14) {
        DayLoadFlow(DSSrv, Session, TempCDS, DTSave_CDS, Seam, View).run(entry);
        return;
    }
    DTSave_CDS.Release();
    if (Session.GrSQLFilt.trimmed().isEmpty()) {
        Seam.ShowMsg(QStringLiteral("Не е попълнен филтър по групи за текущия потребител !!!"), 36,
                     false, {});
        return;
    }

    QString request;
    if (entry.trimmed().isEmpty() ||
        !DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("F_ZAIAVKI"),
                        QStringLiteral("Godina,Mesec,Sar1,Sar2,Data"), entry, request)) {
        requestNotFound();
        return;
    }

    QString sums;
    if (DSSrv.GetSQLResultFields(
            sumsStatement(Qstr(request, 0, NUL), Qstr(request, 1, NUL), entry, Session.GrSQLFilt),
            QStringLiteral("Zkol,DKol"), sums, 1)) {
        if (sums == QString(2, NUL)) {
            View.clearEntry();
            Seam.ShowMsg(QStringLiteral("В този документ липсват артикули от Вашия склад!"), 36,
                         false, {});
            View.focusEntry();
            return;
        }
        const int ZKol = StrToInt(Qstr(sums, 0, NUL));
        const int DKol = StrToInt(Qstr(sums, 1, NUL));
        if (ZKol <= DKol) {
            Seam.ShowMsg(QStringLiteral("Тази заявка вече е изпълнена !!!"), 36, false, {});
            View.focusEntry();
            return;
        }
    }

    Session.God = StrToInt(Qstr(request, 0, NUL));
    Session.Mes = StrToInt(Qstr(request, 1, NUL));
    Session.Sar1 = StrToInt(Qstr(request, 2, NUL));
    Session.Sar2 = StrToInt(Qstr(request, 3, NUL));

    BusyCursor busy;
    int UsrId = 0;
    std::unique_ptr<QIODevice> DocStream;
    qint64 RDSSize = 0;
    qint64 RDSIdx = 0;
    if (!DSSrv.ExtractDocument(Session.God, Session.Mes, RequestNed, Session.Sar1, Session.Sar2,
                               true, UsrId, DocStream, RDSSize, RDSIdx, true, Qstr(request, 4, NUL),
                               {})) {
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Error extracting document")); });
        return;
    }

    View.lockEntry(true);
    std::unique_ptr<ClientDataSet> document;
    bool received = false;
    {
        // Until the document is in, the storekeeper must be able to enter the number again.
        struct UnlockUnlessReceived {
            WorkView& View;
            const bool& Received;
            ~UnlockUnlessReceived() {
                if (!Received)
                    View.lockEntry(false);
            }
        } unlock{View, received};
        received =
            ReceiveCDSStream(DocStream, RDSSize, document, true, ReceiveBlock, ReceiveAttempts);
    }
    if (!received) {
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Error receiveing CDS Stream")); });
        return;
    }

    View.enableClear();
    if (TempCDS.Active())
        TempCDS.Close();
    CreateCDS_ANDRemoteBorrowTable(DSSrv, TempCDS, QLatin1String(PickListTemplate));
    preparePickList(TempCDS);
    View.keepPainting();

    document->First();
    const auto BelR = [&] {
        return document->IsEmpty() ? 0 : document->FieldByName(QStringLiteral("BelR"))->AsInteger();
    };
    if (document->IsEmpty())
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Empty VR!")); });
    if (BelR() != BelRHeader)
        busy.Paused([this] { Seam.ShowMessage(QStringLiteral("First BelR<>20")); });

    for (; !document->Eof(); document->Next()) {
        const QStringList lines =
            sudLines(document->FieldByName(QStringLiteral("Sud"))->AsString());
        switch (BelR()) {
        case BelRHeader:
            Session.ZSchDate = sudLine(lines, 0);
            Session.CustNum = sudLine(lines, 16);
            View.setCustomerName(sudLine(lines, 17));
            Session.CustMol = sudLine(lines, 23);
            break;
        case BelRLine:
            addRequestLine(lines, entry, busy);
            break;
        default:
            break;
        }
        View.keepPainting();
    }
}

void RequestLoadFlow::addRequestLine(const QStringList& lines, const QString& number,
                                     BusyCursor& busy) {
    const QString MatNo = sudLine(lines, 1);
    QString material;
    const bool known =
        DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MAT"),
                       QStringLiteral("Text_AltText,FirstMr,StekMr,Gr"), MatNo, material);
    if (known && !Session.GRFilt.contains(Qstr(material, 3, NUL)))
        return;
    Session.ToSkl = sudLine(lines, 0);

    TempCDS.Append();
    TempCDS.FieldByName(QStringLiteral("MatNo"))->SetAsString(MatNo);
    // An unknown material keeps an empty name and measure and gets no stack/piece text.
    qint64 N = 0;
    if (known) {
        const QString FirstMr = Qstr(material, 1, NUL);
        const QString StekMr = Qstr(material, 2, NUL);
        TempCDS.FieldByName(QStringLiteral("MatDesc"))->SetAsString(Qstr(material, 0, NUL));
        QString measure;
        if (DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MRKA"),
                           QStringLiteral("TextS_Text"), FirstMr, measure))
            TempCDS.FieldByName(QStringLiteral("Mesure"))->SetAsString(Qstr(measure, 0, NUL));
        QString K;
        if (RKArr_FindKey(DSSrv, Session.KartKoefId, {QVariant(FirstMr), QVariant(StekMr)},
                          QStringLiteral("K"), K))
            N = packSize(K);
    }
    if (N >= 1) {
        TempCDS.FieldByName(QStringLiteral("VidPrice2"))
            ->SetAsString(stackPieceText(StrToInt(sudLine(lines, 5)), N));
    } else {
        busy.Paused([&] {
            Seam.ShowMsg(QStringLiteral("Липсва мярка СТЕК за код:") + MatNo, 36, false, {});
        });
    }

    const QString Smetka = sudLine(lines, 10);
    TempCDS.FieldByName(QStringLiteral("MatOrStok"))->SetValue(MatOrStok(Smetka));
    TempCDS.FieldByName(QStringLiteral("Smetka"))->SetAsString(Smetka);
    TempCDS.FieldByName(QStringLiteral("An1"))->SetAsString(Session.FromSkl);
    TempCDS.FieldByName(QStringLiteral("An2"))->SetAsString(sudLine(lines, 12));
    TempCDS.FieldByName(QStringLiteral("An3"))->SetAsString(sudLine(lines, 13));
    TempCDS.FieldByName(QStringLiteral("An4"))->SetAsString(sudLine(lines, 14));
    TempCDS.FieldByName(QStringLiteral("An5"))->SetAsString(sudLine(lines, 15));
    TempCDS.FieldByName(QStringLiteral("Amount"))->SetAsInteger(StrToInt(sudLine(lines, 5)));
    TempCDS.FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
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
    View.disableButtons();
    View.clearEntry();
    View.focusEntry();
    Seam.ShowMsg(QStringLiteral("Не е намерена заявка с този номер?"), 37, false, {});
}
