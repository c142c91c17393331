// Loading a request by number into the work form's pick list.
#include "Work_Un.h"

#include "BusyCursor.h"
#include "ClientDataSet.h"
#include "ClientProxy_Un.h"
#include "DatasetTransfer.h"
#include "Dialogs.h"
#include "PickGrid.h"
#include "RemoteCard.h"
#include "RequestLoad.h"
#include "TextHelpers.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr QChar NUL(0);
constexpr int RequestNed = 610;
constexpr int BelRHeader = 20;
constexpr int BelRLine = 22;
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;

// Keeps the window painting between server calls without taking the storekeeper's input.
void KeepPainting() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

void TWork_Frm::DocNumKeyPress(QChar& Key) {
    if (Key == QChar(13))
        DbGrd->setFocus();
}

void TWork_Frm::DocNumExit() {
    if (DocNum->text().isEmpty() || DocNum->isReadOnly())
        return;
    const QString entry = DocNum->text();

    if (DSSrv->FindNumDocument(QStringLiteral("MPre"), Session.DocPrefix + entry, {}, {})) {
        Dialogs().ShowMsg(QStringLiteral("Съществува такъв документ!"), 30, false, {});
        DocNum->setFocus();
        DocNum->selectAll();
        return;
    }
    if (entry.size() == 14) {
        PoSpravka(entry);
        return;
    }
    DTSave_CDS.Release();
    if (Session.GrSQLFilt.trimmed().isEmpty()) {
        Dialogs().ShowMsg(QStringLiteral("Не е попълнен филтър по групи за текущия потребител !!!"),
                          36, false, {});
        return;
    }

    QString request;
    if (entry.trimmed().isEmpty() ||
        !DSSrv->NoToName(QStringLiteral("FBDATA"), QStringLiteral("F_ZAIAVKI"),
                         QStringLiteral("Godina,Mesec,Sar1,Sar2,Data"), entry, request)) {
        RequestNotFound();
        return;
    }

    QString sums;
    if (DSSrv->GetSQLResultFields(
            SumsStatement(Qstr(request, 0, NUL), Qstr(request, 1, NUL), entry, Session.GrSQLFilt),
            QStringLiteral("Zkol,DKol"), sums, 1)) {
        if (sums == QString(2, NUL)) {
            DocNum->clear();
            Dialogs().ShowMsg(QStringLiteral("В този документ липсват артикули от Вашия склад!"),
                              36, false, {});
            DocNum->setFocus();
            return;
        }
        const int ZKol = StrToInt(Qstr(sums, 0, NUL));
        const int DKol = StrToInt(Qstr(sums, 1, NUL));
        if (ZKol <= DKol) {
            Dialogs().ShowMsg(QStringLiteral("Тази заявка вече е изпълнена !!!"), 36, false, {});
            DocNum->setFocus();
            return;
        }
    }

    Session.God = StrToInt(Qstr(request, 0, NUL));
    Session.Mes = StrToInt(Qstr(request, 1, NUL));
    Session.Sar1 = StrToInt(Qstr(request, 2, NUL));
    Session.Sar2 = StrToInt(Qstr(request, 3, NUL));

    TBusyCursor busy;
    int UsrId = 0;
    std::unique_ptr<QIODevice> DocStream;
    qint64 RDSSize = 0;
    qint64 RDSIdx = 0;
    if (!DSSrv->ExtractDocument(Session.God, Session.Mes, RequestNed, Session.Sar1, Session.Sar2,
                                true, UsrId, DocStream, RDSSize, RDSIdx, true,
                                Qstr(request, 4, NUL), {})) {
        busy.Paused([] { Dialogs().ShowMessage(QStringLiteral("Error extracting document")); });
        return;
    }

    LockDocNum(true);
    std::unique_ptr<ClientDataSet> document;
    bool received = false;
    {
        // Until the document is in, the storekeeper must be able to enter the number again.
        struct TUnlockUnlessReceived {
            TWork_Frm& Form;
            const bool& Received;
            ~TUnlockUnlessReceived() {
                if (!Received)
                    Form.LockDocNum(false);
            }
        } unlock{*this, received};
        received =
            ReceiveCDSStream(DocStream, RDSSize, document, true, ReceiveBlock, ReceiveAttempts);
    }
    if (!received) {
        busy.Paused([] { Dialogs().ShowMessage(QStringLiteral("Error receiveing CDS Stream")); });
        return;
    }

    ClearBtn->setEnabled(true);
    if (TempCDS->Active())
        TempCDS->Close();
    CreateCDS_ANDRemoteBorrowTable(*DSSrv, *TempCDS, QLatin1String(PickListTemplate));
    PreparePickList(*TempCDS);
    KeepPainting();

    document->First();
    const auto BelR = [&] {
        return document->IsEmpty() ? 0 : document->FieldByName(QStringLiteral("BelR"))->AsInteger();
    };
    if (document->IsEmpty())
        busy.Paused([] { Dialogs().ShowMessage(QStringLiteral("Empty VR!")); });
    if (BelR() != BelRHeader)
        busy.Paused([] { Dialogs().ShowMessage(QStringLiteral("First BelR<>20")); });

    for (; !document->Eof(); document->Next()) {
        const QStringList lines =
            SudLines(document->FieldByName(QStringLiteral("Sud"))->AsString());
        switch (BelR()) {
        case BelRHeader:
            Session.ZSchDate = SudLine(lines, 0);
            Session.CustNum = SudLine(lines, 16);
            CustName->setText(SudLine(lines, 17));
            Session.CustMol = SudLine(lines, 23);
            break;
        case BelRLine:
            AddRequestLine(lines, busy);
            break;
        default:
            break;
        }
        KeepPainting();
    }
}

void TWork_Frm::AddRequestLine(const QStringList& lines, TBusyCursor& busy) {
    const QString MatNo = SudLine(lines, 1);
    QString material;
    const bool known =
        DSSrv->NoToName(QStringLiteral("FBDATA"), QStringLiteral("MAT"),
                        QStringLiteral("Text_AltText,FirstMr,StekMr,Gr"), MatNo, material);
    if (known && !Session.GRFilt.contains(Qstr(material, 3, NUL)))
        return;
    Session.ToSkl = SudLine(lines, 0);

    TempCDS->Append();
    TempCDS->FieldByName(QStringLiteral("MatNo"))->SetAsString(MatNo);
    // An unknown material keeps an empty name and measure and gets no stack/piece text.
    qint64 N = 0;
    if (known) {
        const QString FirstMr = Qstr(material, 1, NUL);
        const QString StekMr = Qstr(material, 2, NUL);
        TempCDS->FieldByName(QStringLiteral("MatDesc"))->SetAsString(Qstr(material, 0, NUL));
        QString measure;
        if (DSSrv->NoToName(QStringLiteral("FBDATA"), QStringLiteral("MRKA"),
                            QStringLiteral("TextS_Text"), FirstMr, measure))
            TempCDS->FieldByName(QStringLiteral("Mesure"))->SetAsString(Qstr(measure, 0, NUL));
        QString K;
        if (RKArr_FindKey(*DSSrv, Session.KartKoefId, {QVariant(FirstMr), QVariant(StekMr)},
                          QStringLiteral("K"), K))
            N = PackSize(K);
    }
    if (N >= 1) {
        TempCDS->FieldByName(QStringLiteral("VidPrice2"))
            ->SetAsString(StackPieceText(StrToInt(SudLine(lines, 5)), N));
    } else {
        busy.Paused([&] {
            Dialogs().ShowMsg(QStringLiteral("Липсва мярка СТЕК за код:") + MatNo, 36, false, {});
        });
    }

    const QString Smetka = SudLine(lines, 10);
    TempCDS->FieldByName(QStringLiteral("MatOrStok"))->SetValue(MatOrStok(Smetka));
    TempCDS->FieldByName(QStringLiteral("Smetka"))->SetAsString(Smetka);
    TempCDS->FieldByName(QStringLiteral("An1"))->SetAsString(Session.FromSkl);
    TempCDS->FieldByName(QStringLiteral("An2"))->SetAsString(SudLine(lines, 12));
    TempCDS->FieldByName(QStringLiteral("An3"))->SetAsString(SudLine(lines, 13));
    TempCDS->FieldByName(QStringLiteral("An4"))->SetAsString(SudLine(lines, 14));
    TempCDS->FieldByName(QStringLiteral("An5"))->SetAsString(SudLine(lines, 15));
    TempCDS->FieldByName(QStringLiteral("Amount"))->SetAsInteger(StrToInt(SudLine(lines, 5)));
    TempCDS->FieldByName(QStringLiteral("Value"))->SetAsFloat(0);
    TempCDS->FieldByName(QStringLiteral("ProdSum"))->SetAsFloat(0);
    TempCDS->FieldByName(QStringLiteral("Part"))->SetAsString({});
    TempCDS->FieldByName(QStringLiteral("IsPrice2"))->SetAsBoolean(false);
    TempCDS->FieldByName(QStringLiteral("ZGod"))->SetAsInteger(Session.God);
    TempCDS->FieldByName(QStringLiteral("ZMes"))->SetAsInteger(Session.Mes);
    TempCDS->FieldByName(QStringLiteral("ZNom"))->SetAsString(DocNum->text());
    TempCDS->FieldByName(QStringLiteral("ZCust"))->SetAsString(Session.CustNum);
    TempCDS->FieldByName(QStringLiteral("ZSkl"))->SetAsString(Session.ToSkl);
    TempCDS->Post();
}

void TWork_Frm::RequestNotFound() {
    ClearBtn->setEnabled(false);
    SaveBtn->setEnabled(false);
    DocNum->clear();
    DocNum->setFocus();
    Dialogs().ShowMsg(QStringLiteral("Не е намерена заявка с този номер?"), 37, false, {});
}
