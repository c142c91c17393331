/*
 * Saves the pick list to the server as an issue document. run() guards against re-entry and asks
 * storedEarlier whether an earlier save whose answer never came has arrived after all. Otherwise
 * send() builds one header record plus one line record per row, streams them through SOBRA, and
 * returns the date and archive numbers. On success the form is cleared and the document printed.
 * SaveState outlives each run: Running blocks a second save, and Unconfirmed keeps the number of a
 * send that broke off before the server answered.
 */
#include "picking/SaveFlow.h"

#include "app/PickError.h"
#include "app/SessionState.h"
#include "app/TextHelpers.h"
#include "app/forms/Dialogs.h"
#include "dataset/ClientDataSet.h"
#include "picking/BusyCursor.h"
#include "picking/WorkView.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>

namespace {

// Record types written to TipRec for the header record and the line records.
constexpr qint64 HeaderRecord = 3011;
constexpr qint64 LineRecord = 3014;
const QString WireDate = QStringLiteral("dd.MM.yyyy");
const QString WireDateTime = QStringLiteral("dd.MM.yyyy hh:mm:ss");

// A record's text: every line followed by CR LF.
QString SudText(const QStringList& lines) {
    // For example, {"a", "b"} gives "a\r\nb\r\n". An empty list gives empty text.
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    return text;
}

void AddRecord(ClientDataSet& SMTB, qint64 No, qint64 TipRec, const QStringList& lines) {
    SMTB.Append();
    SMTB.FieldByName(QStringLiteral("No"))->SetAsLargeInt(No);
    SMTB.FieldByName(QStringLiteral("TipRec"))->SetAsLargeInt(TipRec);
    SMTB.FieldByName(QStringLiteral("SUD"))->SetAsString(SudText(lines));
    SMTB.Post();
}

// Name, responsible person's id and name of a warehouse; nothing when it is not found.
std::optional<QStringList> Warehouse(TServerMethods1Client& DSSrv, const QString& Skl) {
    QString values;
    if (!DSSrv.NoToName(QStringLiteral("FBDATA"), QStringLiteral("SKLD"),
                        QStringLiteral("Text_Text,IdMol,Mol"), Skl, values))
        return std::nullopt;
    // The three values are taken from the answer by Qstr, at positions 0, 1 and 2.
    return QStringList{Qstr(values, 0, NUL), Qstr(values, 1, NUL), Qstr(values, 2, NUL)};
}

// The rows in the order in which they were added, read while the dataset's own order stays.
QList<Bookmark> InAddedOrder(ClientDataSet& rows) {
    // The index is cleared to read the rows in the order they were added. It is then restored by
    // name if it had one, or else by field names. The cursor goes back to the same record unless
    // its bookmark was 0.
    const QString indexName = rows.IndexName();
    const QString indexFields = rows.IndexFieldNames();
    const Bookmark current = rows.GetBookmark();
    rows.SetIndexFieldNames({});
    const QList<Bookmark> added = rows.VisibleBookmarks();
    if (!indexName.isEmpty())
        rows.SetIndexName(indexName);
    else
        rows.SetIndexFieldNames(indexFields);
    if (current != 0)
        rows.GotoBookmark(current);
    return added;
}

QString IntegerText(const QVariant& value) {
    // A null value becomes empty text; any other value becomes its integer text.
    return value.isNull() ? QString() : QString::number(value.toLongLong());
}

// Whole numbers from the server's texts; 0 when a text is not one.
int IntOrZero(const QString& text) {
    // "12" gives 12; an empty text or "x" gives 0.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

} // namespace

std::optional<StoredIssue> FindIssueDocument(TServerMethods1Client& DSSrv, const QString& number) {
    QString values;
    if (!DSSrv.NoToName(QStringLiteral("@DbSys"), QStringLiteral("Mpre"),
                        QStringLiteral("Year,Month,ArhNo1,ArhNo2,Data"), number, values))
        return std::nullopt;
    // Positions 4, 2 and 3 of the answer are Data, ArhNo1 and ArhNo2. Year and Month are not used.
    return StoredIssue{Qstr(values, 4, NUL), IntOrZero(Qstr(values, 2, NUL)),
                       IntOrZero(Qstr(values, 3, NUL))};
}

QString DocumentDateText(const QString& Setting750, const QString& ZSchDate, const QDate& today) {
    // A setting of 0, or text that is not a number, gives today's date as dd.MM.yyyy. A setting of
    // 1 gives the request's date as loaded. Any other value gives empty text.
    switch (IntOrZero(Setting750)) {
    case 0:
        return today.toString(WireDate);
    case 1:
        return ZSchDate;
    default:
        return {};
    }
}

QString WireNumber(double value) {
    // Shortest form with '.' whatever the locale: 12.5 becomes "12.5" and 3.0 becomes "3".
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QStringList SavedHeaderLines(const SavedHeader& h) {
    const QString zero = QStringLiteral("0");
    // The server reads these lines by position, so their order and the empty and "0" placeholders
    // must stay. The date appears both first and third.
    return {h.Date,
            h.Number,
            h.Date,
            h.FromSkl,
            h.FSKLName,
            h.ToSkl,
            h.TSklName,
            h.FromSklMol,
            h.FromSklMolName,
            h.ToSklMol,
            h.ToSklMolName,
            {},
            {},
            zero,
            zero,
            WireNumber(h.TotalZKol),
            zero,
            zero,
            zero,
            {},
            {},
            h.DocNum,
            h.CustNum,
            h.CustName,
            h.CustMol};
}

QStringList SavedLineLines(const ClientDataSet& rows, Bookmark row, const QString& Part,
                           const QString& ToSkl) {
    const auto value = [&](const char* name) {
        return rows.ValueAt(row, rows.FieldByName(QLatin1String(name))->Index());
    };
    const auto text = [&](const char* name) {
        const QVariant v = value(name);
        return v.isNull() ? QString() : v.toString();
    };
    const auto number = [&](const char* name) {
        const QVariant v = value(name);
        return v.isNull() ? QString() : WireNumber(v.toDouble());
    };
    // The key appears first and ninth. MatNo "A12" with Part "L7" gives "A12.L7". ValueAt reads by
    // bookmark and does not move the cursor.
    const QString key = text("MatNo") + QLatin1Char('.') + Part;
    const QString zero = QStringLiteral("0");
    return {key,
            text("MatDesc"),
            text("Mesure"),
            zero,
            number("Amount"),
            number("Value"),
            text("Smetka"),
            text("An1"),
            key,
            text("An3"),
            text("An4"),
            text("An5"),
            ToSkl,
            zero,
            {},
            {},
            {},
            {},
            {},
            {},
            IntegerText(value("ZGod")),
            IntegerText(value("ZMes")),
            text("ZNom"),
            text("ZCust"),
            text("ZSkl"),
            {},
            IntegerText(value("MatOrStok")),
            Part};
}

SaveFlow::SaveFlow(TServerMethods1Client& DSSrv, SessionState& Session, ClientDataSet& TempCDS,
                   DetailRef& DTSave_CDS, Dialogs& dialogs, WorkView& View, PrintDocument Print,
                   SaveState& State)
    : DSSrv(DSSrv)
    , Session(Session)
    , TempCDS(TempCDS)
    , DTSave_CDS(DTSave_CDS)
    , Seam(dialogs)
    , View(View)
    , Print(std::move(Print))
    , State(State) {}

void SaveFlow::run() {
    // Running blocks a second save while one is under way. The Done guard resets it on every exit,
    // exceptions included.
    if (State.Running || !TempCDS.Active() || TempCDS.IsEmpty())
        return;
    State.Running = true;
    struct Done {
        SaveState& State;
        ~Done() { State.Running = false; }
    } done{State};
    View.disableButtons();

    const QString number = Session.DocPrefix + View.entryText();
    std::optional<StoredIssue> stored;
    try {
        BusyCursor busy;
        stored = storedEarlier(number);
        if (!stored)
            stored = send(number, busy);
    } catch (...) {
        View.enableButtons();
        Seam.ShowMsg(QStringLiteral("Възникна грешка при запис"), 36, false, {});
        throw;
    }
    // On refusal the form is kept, so the storekeeper can save again.
    if (!stored) {
        View.enableButtons();
        Seam.ShowMsg(QStringLiteral("Възникна грешка при запис"), 36, false, {});
        return;
    }
    View.clearForm();
    Seam.ShowMsg(QStringLiteral("Докумета е записан успешно!"), 38, false, {});
    // The stored date and the server's archive numbers select the document to print.
    Print(stored->Date, IssueDocumentKind, stored->ArhNo1, stored->ArhNo2);
}

// After a save that broke off, the document may have arrived: then it is done, not sent again.
std::optional<StoredIssue> SaveFlow::storedEarlier(const QString& number) {
    // Only a second save of the same number checks for a document already stored. Unconfirmed is
    // cleared whether it was found or not, so a later attempt sends again.
    if (State.Unconfirmed != number)
        return std::nullopt;
    std::optional<StoredIssue> stored;
    if (DSSrv.FindNumDocument(QStringLiteral("MPre"), number, {}, {}))
        stored = FindIssueDocument(DSSrv, number);
    State.Unconfirmed.reset();
    return stored;
}

// Nothing when the server refused the document.
std::optional<StoredIssue> SaveFlow::send(const QString& number, BusyCursor& busy) {
    SavedHeader header = headerOf(number);
    header.Date =
        DocumentDateText(DSSrv.GetNastrX(750, 0, 0, 1), Session.ZSchDate, QDate::currentDate());
    QByteArray document = documentStream(header, busy);
    QBuffer SMStream(&document);
    SMStream.open(QIODevice::ReadOnly);
    const QDateTime now = QDateTime::currentDateTime();
    qint64 Sar1 = 0;
    qint64 Sar2 = 0;
    // This is set before sending. If SOBRA throws, it stays set, and the next run of the same
    // number checks storedEarlier first.
    State.Unconfirmed = number;
    const bool stored = DSSrv.SOBRA(&SMStream, SMStream.size(), Session.OrvanUser,
                                    IssueDocumentKind, Sar1, Sar2, 0, now.date().toString(WireDate),
                                    0, 0, nullptr, 0, false, 0, now.toString(WireDateTime));
    // An answer came: the server knows whether it stored the document.
    State.Unconfirmed.reset();
    if (!stored)
        return std::nullopt;
    // Sar1 and Sar2 are filled in by the server and returned as the archive numbers.
    return StoredIssue{header.Date, int(Sar1), int(Sar2)};
}

// The header without its date; the warehouses' names and responsible persons are looked up.
SavedHeader SaveFlow::headerOf(const QString& number) {
    SavedHeader header;
    header.Number = number;
    // The source warehouse's details are kept in the Session, while the destination's go only into
    // the header. A warehouse that is not found leaves the values as they were.
    if (const auto from = Warehouse(DSSrv, Session.FromSkl)) {
        Session.FSKLName = (*from)[0];
        Session.FromSklMol = (*from)[1];
        Session.FromSklMolName = (*from)[2];
    }
    if (const auto to = Warehouse(DSSrv, Session.ToSkl)) {
        header.TSklName = (*to)[0];
        header.ToSklMol = (*to)[1];
        header.ToSklMolName = (*to)[2];
    }
    header.FromSkl = Session.FromSkl;
    header.FSKLName = Session.FSKLName;
    header.ToSkl = Session.ToSkl;
    header.FromSklMol = Session.FromSklMol;
    header.FromSklMolName = Session.FromSklMolName;
    // This reads the requested-quantity total, which preparePickList or definePickList switched
    // on.
    header.TotalZKol = TempCDS.AggregateByName(QStringLiteral("TotalZKol"))->AsFloat();
    header.DocNum = View.entryText();
    header.CustNum = Session.CustNum;
    header.CustName = View.customerName();
    header.CustMol = Session.CustMol;
    return header;
}

QByteArray SaveFlow::documentStream(const SavedHeader& header, BusyCursor& busy) {
    std::unique_ptr<ClientDataSet> SMTB;
    std::unique_ptr<QBuffer> SMSTR;
    if (!CreateSM_CDS(SMTB, SMSTR))
        throw PickError(QStringLiteral("The document to send could not be created"));
    AddRecord(*SMTB, 0, HeaderRecord, SavedHeaderLines(header));
    // The rows of a request loaded by number, or the detail rows of a day.
    ClientDataSet& rows = DTSave_CDS.IsEmpty() ? TempCDS : *DTSave_CDS.Get();
    // No is incremented before each use, so the lines are numbered 2, 3 and on, after the header's
    // 0.
    qint64 No = 1;
    for (const auto& [row, Part] : rowsWithLots(rows, busy))
        AddRecord(*SMTB, ++No, LineRecord, SavedLineLines(rows, row, Part, Session.ToSkl));
    PrepareSMStream(SMTB, *SMSTR, true);
    return SMSTR->data();
}

// Each row with the lot it is saved with: its own, or on a day's detail rows the lot of the
// material's first pick-list row.
QList<std::pair<Bookmark, QString>> SaveFlow::rowsWithLots(ClientDataSet& rows, BusyCursor& busy) {
    const int MatNo = rows.FieldByName(QStringLiteral("MatNo"))->Index();
    const int Part = rows.FieldByName(QStringLiteral("Part"))->Index();
    QHash<QString, QString> pickedLots;
    // For a day's detail rows, the lot of each material's first visible pick-list row is recorded,
    // in the pick list's index order.
    if (&rows != &TempCDS) {
        const int pickMatNo = TempCDS.FieldByName(QStringLiteral("MatNo"))->Index();
        const int pickPart = TempCDS.FieldByName(QStringLiteral("Part"))->Index();
        for (const Bookmark b : TempCDS.VisibleBookmarks()) {
            const QString material = TempCDS.ValueAt(b, pickMatNo).toString();
            if (!pickedLots.contains(material))
                pickedLots.insert(material, TempCDS.ValueAt(b, pickPart).toString());
        }
    }
    QList<std::pair<Bookmark, QString>> result;
    // A detail row whose material has no pick-list row shows a message and keeps its own lot.
    for (const Bookmark b : InAddedOrder(rows)) {
        QString lot = rows.ValueAt(b, Part).toString();
        if (&rows != &TempCDS) {
            const auto picked = pickedLots.constFind(rows.ValueAt(b, MatNo).toString());
            if (picked != pickedLots.constEnd())
                lot = *picked;
            else
                busy.Paused([this] { Seam.ShowMessage(QStringLiteral("Не е намерена партида")); });
        }
        result.append({b, lot});
    }
    return result;
}
