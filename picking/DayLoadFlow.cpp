/*
 * Loads everything requested on one day into the pick list. run parses the period code, builds the
 * day's statement with dayStatement and receives its result from the server. Only then does it
 * ask, with the normal cursor back, whether existing marks may be lost. After that it replaces the
 * session's day and warehouse, TempCDS and the detail copy held by DTSave_CDS. addDetailRow turns
 * each result row into a detail row, and mergeDetailRows folds the detail rows into TempCDS per
 * material. A day with no rows returns before anything is touched.
 */
#include "picking/DayLoadFlow.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/BusyCursor.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "server/RemoteCard.h"

#include <QRegularExpression>

#include <optional>
#include <utility>
#include <vector>

namespace {

// Block size and attempt count are handed to ReceiveCDSStream; ResultInClientFormat is the ResIdx
// that GetSQLResultTb is called with.
constexpr qint64 ReceiveBlock = 65536;
constexpr int ReceiveAttempts = 3;
constexpr qint64 ResultInClientFormat = 100;

// Strips only leading zeros, so "0012" gives "12" and "000" gives "", which the period code reads
// as no filter.
QString withoutLeadingZeros(const QString& digits) {
    qsizetype first = 0;
    while (first < digits.size() && digits[first] == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

} // namespace

// The columns of the day's result that the load reads; the detailed variant's only there.
struct DayResultColumns {
    // The fields are looked up once so the row loop in run does no name search per row; in the
    // summed variant the four detail pointers stay null.
    DayResultColumns(const ClientDataSet& result, bool detailed)
        : St(result.FieldByName(QStringLiteral("St")))
        , Zkol(result.FieldByName(QStringLiteral("Zkol")))
        , Sm(result.FieldByName(QStringLiteral("Sm"))) {
        if (!detailed)
            return;
        NDoc = result.FieldByName(QStringLiteral("NDoc"));
        NCust = result.FieldByName(QStringLiteral("NCust"));
        Data = result.FieldByName(QStringLiteral("Data"));
        skl = result.FieldByName(QStringLiteral("skl"));
    }

    Field* St;
    Field* Zkol;
    Field* Sm;
    Field* NDoc = nullptr;
    Field* NCust = nullptr;
    Field* Data = nullptr;
    Field* skl = nullptr;
};

// Example: "15032400210012" gives DateText "15.03.2024", Group "2" from "002", Subgroup "1" and
// Warehouse "12" from "0012".
PeriodCode parsePeriodCode(const QString& PeriodStr) {
    static const QRegularExpression fourteenDigits(QStringLiteral("^[0-9]{14}$"));
    if (!fourteenDigits.match(PeriodStr).hasMatch())
        throw PickError(QStringLiteral("'%1' is not a period code").arg(PeriodStr));
    PeriodCode code;
    // The year is always built as 20yy, so a code can only name a day from 2000 to 2099.
    code.DateText = PeriodStr.mid(0, 2) + QLatin1Char('.') + PeriodStr.mid(2, 2) +
                    QStringLiteral(".20") + PeriodStr.mid(4, 2);
    code.Date = QDate::fromString(code.DateText, QStringLiteral("dd.MM.yyyy"));
    if (!code.Date.isValid())
        throw PickError(QStringLiteral("'%1' is not a valid date").arg(code.DateText));
    code.Group = withoutLeadingZeros(PeriodStr.mid(6, 3));
    // A subgroup digit is kept only with a group, and '0' there means no subgroup.
    if (!code.Group.isEmpty() && PeriodStr[9] != QLatin1Char('0'))
        code.Subgroup = PeriodStr.mid(9, 1);
    code.Warehouse = withoutLeadingZeros(PeriodStr.mid(10, 4));
    return code;
}

// Both ends of the Between are the same date, so the statement covers one day; each filter is
// appended only when its part of the code is not empty.
QString dayStatement(bool Detailed, const PeriodCode& code) {
    QString sql =
        Detailed
            ? QStringLiteral(
                  "Select A.NDoc,A.NCust,A.Data,B.skl,B.Sm,B.St,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as "
                  "ZSt,Sum(B.DKol)As DKol,Sum(B.DSt)As Dst From \"F_ZAIAVKI\" A left join "
                  "\"KLIENTY\" KL on (Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  Where (A.Data Between ")
            : QStringLiteral("Select Kl.grupa,B.skl,B.St,B.Sm,Sum(B.ZKol)As Zkol,Sum(B.ZSt)as "
                             "ZSt,Sum(B.DKol)As DKol,Sum(B.DSt)As Dst,B.PoFakt From \"F_ZAIAVKI\" "
                             "A left join \"KLIENTY\" KL on (Kl.Id=A.NCust),\"ZAIAVENIKOL\" B  "
                             "Where (A.Data Between ");
    sql += sqlString(code.DateText) + QStringLiteral(" And ") + sqlString(code.DateText) +
           QLatin1Char(')');
    if (!code.Group.isEmpty()) {
        // The subgroup filter is nested here so it never appears without a group filter.
        sql += QStringLiteral("And(KL.grupa=") + sqlString(code.Group) + QLatin1Char(')');
        if (!code.Subgroup.isEmpty())
            sql += QStringLiteral("And(KL.podgrupa=") + sqlString(code.Subgroup) + QLatin1Char(')');
    }
    if (!code.Warehouse.isEmpty())
        sql += QStringLiteral("And(B.Skl=") + sqlString(code.Warehouse) + QLatin1Char(')');
    sql += Detailed ? QStringLiteral("And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) "
                                     "group by Ndoc,NCust,Data,skl,st,Sm")
                    : QStringLiteral("And(A.Ndoc=B.NDoc)And(B.God=A.Godina)And(B.Mes=A.Mesec) "
                                     "group by grupa,skl,st,Sm,PoFakt");
    return sql;
}

// Walks the detail rows in the order of detail's index; each row either adds its Amount to the
// matching TempCDS row or appends a new row copying all PickListFields, and each change is posted
// at once.
void mergeDetailRows(ClientDataSet& detail, ClientDataSet& TempCDS) {
    // Pairs of (pick list field, detail field) with the same name, resolved once before the loop.
    std::vector<std::pair<Field*, const Field*>> copied;
    for (const PickField& f : PickListFields)
        copied.emplace_back(TempCDS.FieldByName(QLatin1String(f.Name)),
                            detail.FieldByName(QLatin1String(f.Name)));
    Field* Amount = TempCDS.FieldByName(QStringLiteral("Amount"));
    Field* VidPrice2 = TempCDS.FieldByName(QStringLiteral("VidPrice2"));
    const Field* MatNo = detail.FieldByName(QStringLiteral("MatNo"));
    const Field* DetailAmount = detail.FieldByName(QStringLiteral("Amount"));
    const Field* Price2 = detail.FieldByName(QStringLiteral("Price2"));

    // The grid reads the list once, when the merge is over.
    TempCDS.DisableControls();
    // Restores the controls on every exit, including when Edit, Post or a field setter throws.
    struct ResumeControls {
        ClientDataSet& Set;
        ~ResumeControls() { Set.EnableControls(); }
    } resume{TempCDS};

    for (detail.First(); !detail.Eof(); detail.Next()) {
        // The key is false, the material number and empty text, so each material has at most one
        // such row to add to.
        if (TempCDS.FindKey({false, MatNo->AsString(), QString()})) {
            TempCDS.Edit();
            Amount->SetAsInteger(Amount->AsInteger() + DetailAmount->AsInteger());
        } else {
            TempCDS.Append();
            for (const auto& [to, from] : copied)
                to->SetValue(from->Value());
        }
        // N comes from the current detail row's Price2, and VidPrice2 is rebuilt from the merged
        // Amount; with no pack size VidPrice2 is left as it was.
        const int N = Price2->IsNull() ? 0 : Price2->AsInteger();
        if (N > 0)
            VidPrice2->SetAsString(stackPieceText(Amount->AsInteger(), N));
        TempCDS.Post();
    }
}

DayLoadFlow::DayLoadFlow(TServerMethods1Client& DSSrv, SessionState& Session,
                         ClientDataSet& TempCDS, DetailRef& DTSave_CDS, Dialogs& dialogs,
                         WorkView& view)
    : DSSrv(DSSrv)
    , Session(Session)
    , TempCDS(TempCDS)
    , DTSave_CDS(DTSave_CDS)
    , Seam(dialogs)
    , View(view) {}

// PickError ends the load when the code is invalid, the result cannot be received or the template
// cannot be read.
void DayLoadFlow::run(const QString& PeriodStr) {
    const PeriodCode code = parsePeriodCode(PeriodStr);
    BusyCursor busy;

    const bool detailed = ReadBoolNastr(DSSrv, 1, 705, 301, 326, false);
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    qint64 ResIdx = ResultInClientFormat;
    std::unique_ptr<ClientDataSet> result;
    // Failing here leaves the pick list, the session and the detail copy as they were.
    if (!DSSrv.GetSQLResultTb(dayStatement(detailed, code), stream, size, ResIdx, 1) ||
        !ReceiveCDSStream(stream, size, result, true, ReceiveBlock, ReceiveAttempts))
        throw PickError(QStringLiteral("Error receiveing CDS Stream"));
    // When this setting is on, every row gets the configured account instead of the one in the
    // result.
    std::optional<QString> fixedAccount;
    if (ReadBoolNastr(DSSrv, 1, 705, 303, 71, false))
        fixedAccount = DSSrv.GetNastrX(1, 705, 303, 72);

    // Nothing for the day: the list, the day and the warehouse of what is loaded stay.
    result->First();
    if (result->IsEmpty())
        return;
    // The storekeeper answers with the normal cursor; refusing leaves the loaded list untouched.
    if (!busy.Paused([this] { return mayDiscardMarks(); }))
        return;

    // From here the previous load is discarded: session day and warehouse, the detail copy and the
    // contents of TempCDS.
    Session.ZSchDate = code.DateText;
    Session.ToSkl = code.Warehouse;
    View.enableClear();
    DTSave_CDS.Release();
    if (TempCDS.Active())
        TempCDS.Close();
    CreateCDS_ANDRemoteBorrowTable(DSSrv, TempCDS, QLatin1String(PickListTemplate));
    preparePickList(TempCDS);
    std::unique_ptr<ClientDataSet> created;
    // The detail copy is made from the same template; detail stays valid after the move because
    // DTSave_CDS only takes over the heap object.
    CreateCDS_ANDRemoteBorrowTable(DSSrv, created, QLatin1String(PickListTemplate), true);
    if (!created)
        throw PickError(QStringLiteral("The template %1 could not be read")
                            .arg(QLatin1String(PickListTemplate)));
    created->SetIndexFieldNames(QLatin1String(PickListIndex));
    ClientDataSet& detail = *created;
    DTSave_CDS.Own(std::move(created));

    const DayResultColumns columns(*result, detailed);
    for (; !result->Eof(); result->Next()) {
        addDetailRow(columns, fixedAccount, detail, busy);
        // Keeps the view responsive while a large day is read row by row.
        View.keepPainting();
    }
    // The result is freed before the merge, since every row it carried is now in detail.
    result.reset();

    mergeDetailRows(detail, TempCDS);
    // The result had rows, so an empty list means addDetailRow skipped every material through the
    // group filter; the message says the document lacks articles from the user's warehouse.
    if (TempCDS.IsEmpty()) {
        View.clearEntry();
        busy.Paused([this] {
            Seam.ShowMsg(QStringLiteral("В този документ липсват артикули от Вашия склад!"), 36,
                         false, {});
        });
        View.focusEntry();
    } else {
        TempCDS.First();
    }
}

// Marks are thrown away only when the storekeeper agrees.
bool DayLoadFlow::mayDiscardMarks() {
    // No question is asked when there is no list, it is empty or nothing has been marked yet.
    if (!TempCDS.Active() || TempCDS.IsEmpty() ||
        TempCDS.AggregateByName(QStringLiteral("TotalMKol"))->AsFloat() == 0)
        return true;
    // The load continues on any answer other than 2.
    return Seam.ShowMsg(QStringLiteral("Набраните данни ще бъдат изтрити. Сигурни ли сте???"), 36,
                        true, {}) != 2;
}

// Appends one detail row for one result row, unless the material is known and its group is not in
// Session.GRFilt.
void DayLoadFlow::addDetailRow(const DayResultColumns& row,
                               const std::optional<QString>& fixedAccount, ClientDataSet& detail,
                               BusyCursor& busy) {
    const QString MatNo = row.St->AsString();
    QString material;
    const bool known =
        DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MAT"),
                       QStringLiteral("Text_AltText,FirstMr,StekMr,Gr"), MatNo, material);
    // Part 3 of the looked-up text is compared with GRFilt; a material the server does not know
    // always passes.
    if (known && !Session.GRFilt.contains(Qstr(material, 3, NUL)))
        return;

    detail.Append();
    const auto set = [&detail](const char* name, const QVariant& value) {
        detail.FieldByName(QLatin1String(name))->SetValue(value);
    };
    set("MatNo", MatNo);
    set("Amount", row.Zkol->AsInteger());
    set("Value", 0);
    set("ProdSum", 0);
    set("Part", QString());
    set("IsPrice2", false);

    // An unknown material keeps an empty name and measure and gets no pack size.
    qint64 N = 0;
    if (known) {
        const QString FirstMr = Qstr(material, 1, NUL);
        const QString StekMr = Qstr(material, 2, NUL);
        set("MatDesc", Qstr(material, 0, NUL));
        QString measure;
        if (DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("MRKA"),
                           QStringLiteral("TextS_Text"), FirstMr, measure))
            set("Mesure", Qstr(measure, 0, NUL));
        QString K;
        // Price2 is set only when the coefficient is found and its value is positive; otherwise N
        // stays 0.
        if (RKArr_FindKey(DSSrv, Session.KartKoefId, {QVariant(FirstMr), QVariant(StekMr)},
                          QStringLiteral("K"), K) &&
            StrToValue(K) > 0) {
            N = packSize(K);
            set("Price2", N);
        }
    }
    // The warning comes once per detail row without a pack size, with the normal cursor shown
    // while it waits.
    if (N == 0)
        busy.Paused([&] {
            Seam.ShowMsg(QStringLiteral("Липсва мярка СТЕК за код:") + MatNo, 36, false, {});
        });

    const QString Smetka = fixedAccount ? *fixedAccount : row.Sm->AsString();
    set("Smetka", Smetka);
    set("An1", Session.FromSkl);
    set("An2", MatNo);
    set("An3", QString());
    set("An4", QString());
    set("An5", QString());
    set("MatOrStok", MatOrStok(Smetka));
    // Only the detailed result has these columns; in the summed variant the Z fields are not set.
    if (row.Data) {
        // An invalid or null date gives null year and month rather than failing.
        const QDate Data = row.Data->AsDate();
        set("ZGod", Data.isValid() ? QVariant(Data.year()) : QVariant());
        set("ZMes", Data.isValid() ? QVariant(Data.month()) : QVariant());
        set("ZNom", row.NDoc->AsString());
        set("ZCust", row.NCust->AsString());
        set("ZSkl", row.skl->AsString());
    }
    detail.Post();
}
