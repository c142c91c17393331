/*
 * Carries out the application's remote methods for one call on behalf of a logged-on
 * ClientSession. The session is held by reference, so its session id, chosen firm and open card
 * arrays outlive the object. The constructor refuses a session without a user. Apart from
 * GetServerVersion, UserInit, FirmaLogin and RemoteLogMessage, every remote method first requires
 * a firm chosen by FirmaLogin. Reads and writes use an owner attachment leased on first use and
 * kept until the object ends, while client-written SELECTs run through ClientSelect on a
 * separately leased query attachment. FirmaLogin and SOBRA write inside runInTransaction under
 * retryOnConflict. Results return through out-parameters, either as packed result sets or as texts
 * with a NUL after each value.
 */
#include "appserver/ServerMethods.h"

#include "appserver/AppDatabase.h"
#include "appserver/ClientSql.h"
#include "appserver/DocumentStore.h"
#include "appserver/ResultSets.h"
#include "appserver/SobraDocument.h"
#include "dataset/ClientDataSet.h"
#include "rpc/LogText.h"

#include <QDateTime>
#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtDebug>
#include <optional>

namespace {

// The only SNOM value SOBRA accepts; it is also the kind stored with the document and written to
// MPRE's Ned column.
constexpr int issueDocumentKind = 301;
// Msg is cut to this many characters before it is stored and logged, just as MsgType is cut to 40.
constexpr qsizetype maxLogMessage = 2000;

// Parses the compiler's build date with the C locale, so the English month abbreviation parses
// whatever the system locale is. The result is dd.MM.yyyy followed by the build time.
QString buildDate() {
    // __DATE__ is "Mmm dd yyyy" with a blank before a one-digit day.
    const QString date = QString(__DATE__).simplified();
    const QDate d = QLocale::c().toDate(date, "MMM d yyyy");
    return d.toString("dd.MM.yyyy") + " " + __TIME__;
}

// Surrounding blanks are ignored. " 42 " gives 42, while "4a", an empty text or a number out of
// int range gives nothing.
std::optional<int> toInt(const QString& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Splits a comma list and trims each entry. Empty parts are kept, so "A, ,B" gives A, an empty
// entry and B, and an empty text gives one empty entry.
QStringList fieldList(const QString& fields) {
    QStringList list = fields.split(',');
    for (QString& f : list)
        f = f.trimmed();
    return list;
}

// Maps each requested field through allowedField to its quoted column; a single unknown field
// fails the whole call rather than giving false.
QStringList physicalFields(const LookupTable& table, const QString& fields) {
    QStringList columns;
    for (const QString& f : fieldList(fields)) {
        const std::optional<QString> column = allowedField(table, f);
        if (!column)
            throw ServerMethodError(QString("Unknown field %1 in table %2").arg(f, table.name));
        columns << quotedIdentifier(*column);
    }
    return columns;
}

// The key values as parameters of "key = ?" conditions; nothing when a value cannot be a
// key of that column (the row then cannot exist).
std::optional<QVariantList> keyValues(const LookupTable& table, const QStringList& keys) {
    // Keys and keyTypes are matched by position, so there must be no more keys than key types. A
    // non-numeric value for an int column ends the look-up early, as a row that cannot exist.
    QVariantList values;
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (table.keyTypes[i] == "int") {
            const std::optional<int> v = toInt(keys[i]);
            if (!v)
                return std::nullopt;
            values << *v;
        } else {
            values << keys[i];
        }
    }
    return values;
}

// One row of a look-up table, its fields as NUL-terminated texts; nothing when absent
// (also when a key cannot be a value of its column).
std::optional<QString> lookUp(Attachment& db, const LookupTable& table, const QStringList& columns,
                              const QStringList& keys) {
    // With two keys the statement reads SELECT FIRST 1 columns FROM table WHERE k1 = ? AND k2 = ?,
    // plus the table's ORDER BY when one is set. Of several matches, only the first in that order
    // is returned.
    QString sql = "SELECT FIRST 1 " + columns.join(", ") + " FROM " +
                  quotedIdentifier(table.table) + " WHERE ";
    QStringList conditions;
    for (qsizetype i = 0; i < keys.size(); ++i)
        conditions << quotedIdentifier(table.keyColumns[i]) + " = ?";
    sql += conditions.join(" AND ");
    if (!table.orderBy.isEmpty())
        sql += " ORDER BY " + table.orderBy;
    const std::optional<QVariantList> values = keyValues(table, keys);
    if (!values)
        return std::nullopt;
    ReadResult result;
    // A value that does not fit its column cannot match any row, so it counts as absent instead of
    // as an error.
    try {
        result = db.read(sql, *values);
    } catch (const ValueDoesNotFit&) {
        return std::nullopt;
    }
    if (result.rows.isEmpty())
        return std::nullopt;
    // Each field is followed by a NUL, so fields A and B give A, NUL, B, NUL.
    QString text;
    for (const QVariant& value : result.rows.first())
        text += valueText(value) + QChar(0);
    return text;
}

// Adds the monthly columns to the opening column. Prefix Dt with 2 months gives DtNach + DtM1 +
// DtM2, and 0 months gives DtNach alone.
QString monthSum(const QString& prefix, int months) {
    QString sum = prefix + "Nach";
    for (int m = 1; m <= months; ++m)
        sum += QString(" + %1M%2").arg(prefix).arg(m);
    return sum;
}

} // namespace

// The session is held by reference and must outlive the object.
TServerMethods1::TServerMethods1(const AppDatabase& db, ClientSession& session)
    : db_(db)
    , session_(session) {
    if (session_.userId <= 0)
        throw ServerMethodError("Not logged on");
}

TServerMethods1::~TServerMethods1() = default;

// Returns the user number when the name is a number with a row in SPOTR, otherwise 0. The owner
// attachment is leased only for this query and goes back when the lease leaves scope.
int TServerMethods1::userIdFor(const AppDatabase& db, const QString& userName) {
    const std::optional<int> id = toInt(userName);
    if (!id)
        return 0;
    const std::unique_ptr<AttachmentPool::Lease> owner = db.ownerAttachments().take();
    return (*owner)->read("SELECT Id FROM SPOTR WHERE Id = ?", {*id}).rows.isEmpty() ? 0 : *id;
}

// FirmaLogin sets firmId after a granted login; a negative value means no firm has been chosen
// yet.
void TServerMethods1::requireFirm() const {
    if (session_.firmId < 0)
        throw ServerMethodError("No firm is logged into (FirmaLogin)");
}

// The lease is taken on first use and kept in owner_ until the object is destroyed, so all reads
// and writes of one call share one attachment.
Attachment& TServerMethods1::owner() {
    if (!owner_)
        owner_ = db_.ownerAttachments().take();
    return **owner_;
}

QString TServerMethods1::GetServerVersion(bool WithDateCreated) {
    QString version = APPSERVER_VERSION;
    if (WithDateCreated)
        version += "@" + buildDate();
    return version;
}

int TServerMethods1::UserInit(const QString& User, QString& UserSession, int& UsrLang, int& LastFid,
                              QByteArray& ResStream, qint64& ResSize) {
    // A non-numeric User gives no number, which never equals the session's user, so it is refused
    // as well.
    if (toInt(User) != session_.userId)
        throw ServerMethodError("The user does not match the logged-on user");
    const ReadResult user =
        owner().read("SELECT UsrLang, LastFid FROM SPOTR WHERE Id = ?", {session_.userId});
    if (user.rows.isEmpty())
        throw ServerMethodError("Unknown user");
    UsrLang = user.rows[0][0].toInt();
    LastFid = user.rows[0][1].toInt();
    // The session id is made once per connection, and later UserInit calls return it unchanged.
    if (session_.sessionId.isEmpty())
        session_.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    UserSession = session_.sessionId;

    // The firms the user may log into.
    ResStream = packResult(
        owner().read("SELECT F.Id, F.F_Text FROM SPOTR_FIRMI U JOIN FIRMA_ORV F ON F.Id = "
                     "U.FirmId WHERE U.UserId = ? ORDER BY F.Id",
                     {session_.userId}),
        false);
    ResSize = ResStream.size();
    return session_.userId;
}

bool TServerMethods1::FirmaLogin(int FrmId, QByteArray& Prava, qint64& PravaSize, int& ArhCounter,
                                 int& DBState, QString& DbMsg) {
    // Access is granted only when SPOTR_FIRMI pairs the user with the firm. Prava always comes
    // back empty, with size 0.
    const bool granted = !owner()
                              .read("SELECT 1 FROM SPOTR_FIRMI WHERE UserId = ? AND FirmId = ?",
                                    {session_.userId, FrmId})
                              .rows.isEmpty();
    Prava.clear();
    PravaSize = 0;
    if (!granted) {
        DBState = 1;
        DbMsg = "No access to this firm";
        return false;
    }
    // From here on this session passes requireFirm; LastFid then records this firm for the user.
    session_.firmId = FrmId;
    QSqlDatabase db = owner().sql();
    retryOnConflict([&] {
        runInTransaction(db, [&] {
            QSqlQuery update(db);
            update.prepare("UPDATE SPOTR SET LastFid = ? WHERE Id = ?");
            update.addBindValue(FrmId);
            update.addBindValue(session_.userId);
            execOrThrow(update);
            return true;
        });
    });
    // GEN_ID with an increment of 0 reads the sequence's current value without advancing it.
    ArhCounter = owner().read("SELECT GEN_ID(SEQ_ARHIV, 0) FROM RDB$DATABASE").rows[0][0].toInt();
    DBState = 0;
    DbMsg.clear();
    return true;
}

QString TServerMethods1::GetNastrX(int VidRab, int SubRab, int Nomer, int VidNastr) {
    requireFirm();
    const ReadResult setting = owner().read(
        "SELECT Val FROM NASTR WHERE VidRab = ? AND SubRab = ? AND Nomer = ? AND VidNastr = ?",
        {VidRab, SubRab, Nomer, VidNastr});
    // A missing setting gives an empty text, not an error.
    return setting.rows.isEmpty() ? QString() : valueText(setting.rows[0][0]);
}

bool TServerMethods1::ExtractDocument(int /*Godina*/, int /*Mesec*/, int NED, int STAR1, int STAR2,
                                      bool UseNED, int& UsrId, QByteArray& DocStream,
                                      qint64& RDSSize, qint64& RDSIdx, bool /*GetAllFields*/,
                                      const QString& /*DataSch*/, const QString& FiltBelR) {
    // Archive numbers are unique on their own; year, month and date only repeat them.
    requireFirm();
    // FiltBelR is a comma list of record kinds: "1, 3" keeps only kinds 1 and 3. Empty entries are
    // skipped, so an empty filter keeps every record, and a non-numeric entry fails the call.
    QList<int> kinds;
    for (const QString& k : fieldList(FiltBelR)) {
        if (k.isEmpty())
            continue;
        const std::optional<int> kind = toInt(k);
        if (!kind)
            throw ServerMethodError("Bad record kind filter: " + FiltBelR);
        kinds << *kind;
    }
    const std::optional<StoredDocument> doc =
        DocumentStore::find(owner(), NED, STAR1, STAR2, UseNED);
    if (!doc)
        return false;
    // Each kept record becomes one row holding No, BelR and its lines joined into Sud, and the
    // whole set is saved to bytes as DocStream.
    ClientDataSet set;
    set.FieldDefs().Add("No", FieldType::Integer);
    set.FieldDefs().Add("BelR", FieldType::Integer);
    set.FieldDefs().Add("Sud", FieldType::Memo, 2000);
    set.CreateDataSet();
    for (const DocRecord& r : doc->records) {
        if (!kinds.isEmpty() && !kinds.contains(r.belR))
            continue;
        set.Append();
        set.Fields(0)->SetAsInteger(r.no);
        set.Fields(1)->SetAsInteger(r.belR);
        set.Fields(2)->SetAsString(DocumentStore::joinLines(r.lines));
        set.Post();
    }
    // UsrId comes back as the document's own user, whatever the client sent, and RDSIdx is reset
    // to 0.
    UsrId = doc->userId;
    DocStream = set.SaveToBytes();
    RDSSize = DocStream.size();
    RDSIdx = 0;
    return true;
}

bool TServerMethods1::SOBRA(const QByteArray& SMStream, qint64 SMStreamSize, int SPOT, int SNOM,
                            qint64& Sar1, qint64& Sar2, int STORNO, const QString& SchDataStStr,
                            qint64 /*Star1*/, qint64 /*Star2*/, const QByteArray& /*SMOStream*/,
                            qint64 /*SMOStreamSize*/, bool /*MarkForExportFL*/, int /*SImport*/,
                            const QString& /*RealDateTimeStr*/) {
    // These checks run before parsing: the document must be for the logged-on user, of the issue
    // kind and not a reversal, and its stream must hold exactly the announced number of bytes.
    requireFirm();
    if (SPOT != session_.userId)
        throw ServerMethodError("A document can only be stored for the logged-on user");
    if (SNOM != issueDocumentKind)
        throw ServerMethodError(QString("Documents of kind %1 are not stored here").arg(SNOM));
    if (STORNO != 0)
        throw ServerMethodError("Reversals are not supported");
    if (SMStreamSize != SMStream.size())
        throw ServerMethodError(QString("The document stream holds %1 bytes, %2 announced")
                                    .arg(SMStream.size())
                                    .arg(SMStreamSize));
    const SobraDocument doc = SobraDocument::parse(SMStream, SchDataStStr);

    QSqlDatabase db = owner().sql();
    std::optional<StoredDocument> stored;
    // stored is set inside the transaction body, and the document is posted with today's date only
    // when its number was claimed.
    retryOnConflict([&] {
        runInTransaction(db, [&] {
            stored = storeIssueDocument(db, doc, SNOM);
            if (stored)
                doc.post(db, QDate::currentDate());
            return stored.has_value();
        });
    });
    // A false result means MPRE already holds the document number; Sar1 and Sar2 are then left as
    // they came.
    if (!stored)
        return false;
    Sar1 = stored->arhNo1;
    Sar2 = stored->arhNo2;
    qInfo("user %d stored document %s as %d-%d", session_.userId,
          qPrintable(rpc::logText(doc.number)), stored->arhNo1, stored->arhNo2);
    return true;
}

std::optional<StoredDocument>
TServerMethods1::storeIssueDocument(QSqlDatabase db, const SobraDocument& doc, int kind) {
    // The number is claimed first, so that of two saves of one number the second
    // waits for the first and then finds the number taken.
    QSqlQuery q(db);
    // Claims doc.number with its year, month, date and kind. A DuplicateKey means another save
    // already holds that number, so nothing is stored.
    q.prepare("INSERT INTO MPRE (DocNo, \"YEAR\", \"MONTH\", Data, Ned) VALUES (?, ?, ?, ?, ?)");
    for (const QVariant& v : {QVariant(doc.number), QVariant(doc.date.year()),
                              QVariant(doc.date.month()), QVariant(doc.date), QVariant(kind)})
        q.addBindValue(v);
    try {
        execOrThrow(q);
    } catch (const DuplicateKey&) {
        return std::nullopt;
    }
    DocumentStore store(db);
    const StoredDocument stored =
        store.store(kind, doc.date, doc.number, session_.userId, doc.records);
    // The same query is prepared again to fill the claimed row with the archive numbers and id
    // that the document store assigned.
    q.prepare("UPDATE MPRE SET ArhNo1 = ?, ArhNo2 = ?, DocId = ? WHERE DocNo = ?");
    for (const QVariant& v : {QVariant(stored.arhNo1), QVariant(stored.arhNo2), QVariant(stored.id),
                              QVariant(doc.number)})
        q.addBindValue(v);
    execOrThrow(q);
    return stored;
}

// A statement that the database cannot run, or that fails while its rows are fetched, is an
// ordinary false answer; a refused one stays an error.
bool TServerMethods1::runClientSelect(const QString& sql,
                                      const std::function<void(ClientSelect&)>& read) {
    // The query attachment is leased apart from owner() and goes back when this function returns.
    const std::unique_ptr<AttachmentPool::Lease> query = db_.queryAttachments().take();
    try {
        ClientSelect select(**query, sql, db_.settings().clientSql);
        read(select);
        return true;
    } catch (const SqlStatementFailed& e) {
        qWarning("client statement not run: %s", qPrintable(rpc::logText(e.what())));
        return false;
    }
}

bool TServerMethods1::GetSQLResultTb(const QString& SQL, QByteArray& ResStream, qint64& ResSize,
                                     qint64& ResIdx, int DBId) {
    requireFirm();
    // Only database id 1 is served.
    if (DBId != 1)
        throw ServerMethodError(QString("Unknown database id %1").arg(DBId));
    // ResIdx 0 asks for the in-memory table's format (the stock query sends it so).
    const bool memTable = ResIdx == 0;
    QByteArray stream;
    qint64 rows = 0;
    // On a false result the out-parameters keep their incoming values. On success, ResIdx carries
    // back the row count that packRows counted.
    if (!runClientSelect(SQL,
                         [&](ClientSelect& select) { stream = packRows(select, memTable, &rows); }))
        return false;
    ResStream = stream;
    ResSize = ResStream.size();
    ResIdx = rows;
    return true;
}

bool TServerMethods1::GetSQLResultFields(const QString& SQL, const QString& GetFieldNames,
                                         QString& ResString, int DbId) {
    requireFirm();
    if (DbId != 1)
        throw ServerMethodError(QString("Unknown database id %1").arg(DbId));
    QString text;
    // Requested names are matched to result columns without regard to case, and only the first row
    // is read. With fields A,B and a first row (1, x) the answer is 1, NUL, x, NUL; with no rows
    // it is two NULs; an unknown name fails the call.
    const bool ran = runClientSelect(SQL, [&](ClientSelect& select) {
        const QList<ResultColumn> result = select.columns();
        QList<int> columns;
        for (const QString& name : fieldList(GetFieldNames)) {
            int column = -1;
            for (int i = 0; i < result.count() && column < 0; ++i)
                if (result[i].name.compare(name, Qt::CaseInsensitive) == 0)
                    column = i;
            if (column < 0)
                throw ServerMethodError("The result has no field " + name);
            columns << column;
        }
        const bool hasRow = select.next();
        for (int column : columns)
            text += (hasRow ? valueText(select.value(column)) : QString()) + QChar(0);
    });
    if (!ran)
        return false;
    ResString = text;
    return true;
}

bool TServerMethods1::NoToName(const QString& Alias, const QString& TName, const QString& TField,
                               const QString& KeyStr, QString& FText) {
    requireFirm();
    const std::optional<LookupTable> table = findLookupTable(Alias, TName);
    if (!table)
        throw ServerMethodError(QString("Unknown table %1 in %2").arg(TName, Alias));
    const QStringList columns = physicalFields(*table, TField);
    // The firm record without a key is the firm logged into.
    const QString key =
        KeyStr.isEmpty() && table->table == "FIRMA_ORV" ? QString::number(session_.firmId) : KeyStr;
    // A single key is passed, so only the table's first key column is compared. A missing row
    // gives an empty FText and false.
    const std::optional<QString> text = lookUp(owner(), *table, columns, {key});
    FText = text.value_or(QString());
    return text.has_value();
}

double TServerMethods1::SaldoAN(const QString& SmStr, int LMesec, bool KOL, bool Partida,
                                const QString& Key, bool PoVtoraMiarka, int Godina) {
    requireFirm();
    // Only the plain quantity balance is served: KOL set, with no Partida, no Key and no
    // PoVtoraMiarka. Any other combination fails the call.
    if (!KOL || Partida || !Key.isEmpty() || PoVtoraMiarka)
        throw ServerMethodError("Only quantity balances of an account analytic are kept");
    if (LMesec < 0 || LMesec > 12)
        throw ServerMethodError(QString("Bad month %1").arg(LMesec));
    // SmStr holds up to three '/'-separated values, matched in order to Smetka, An1 and An2;
    // "100/5" adds Smetka = ? AND An1 = ?. An empty first value is refused.
    const QStringList parts = SmStr.split('/');
    if (parts.size() > 3 || parts[0].isEmpty())
        throw ServerMethodError("Bad account analytic: " + SmStr);
    static const char* const columns[] = {"Smetka", "An1", "An2"};
    QString where = "Godina = ? AND BelK = 0";
    for (qsizetype i = 0; i < parts.size(); ++i)
        where += QString(" AND %1 = ?").arg(columns[i]);
    // The balance is the opening column plus months 1 to LMesec of Dt, minus the same sum of Kt;
    // LMesec 0 gives the opening balances only.
    const QString balance =
        QString("(%1) - (%2)").arg(monthSum("Dt", LMesec), monthSum("Kt", LMesec));
    const QString part = "SELECT " + balance + " AS B FROM %1 WHERE " + where;
    QVariantList values;
    // The values are listed once per table because both halves of the UNION ALL carry the same
    // conditions: for "100/5" they are Godina, 100, 5, Godina, 100, 5.
    for (int table = 0; table < 2; ++table) {
        values << Godina;
        for (const QString& p : parts)
            values << p;
    }
    try {
        const ReadResult sum = owner().read("SELECT SUM(B) FROM (" + part.arg("S_AMK_A") +
                                                " UNION ALL " + part.arg("S_AMK_D") + ")",
                                            values);
        // When no row matches, SUM gives null, which reads as 0.
        return sum.rows.isEmpty() ? 0.0 : sum.rows[0][0].toDouble();
    } catch (const ValueDoesNotFit&) {
        return 0.0; // no account or analytic can hold it
    }
}

int TServerMethods1::RemKartArray_OpenKart(const QString& Alias, const QString& KartName,
                                           bool NewInstance) {
    requireFirm();
    const std::optional<LookupTable> card = findCardArray(Alias, KartName);
    if (!card)
        throw ServerMethodError(QString("Unknown card array %1 in %2").arg(KartName, Alias));
    // Without NewInstance, an open array of the same table and name is reused and its 1-based
    // index returned. Otherwise the card is appended, so with two arrays already open the new one
    // gets 3.
    if (!NewInstance)
        for (qsizetype i = 0; i < session_.cards.size(); ++i)
            if (session_.cards[i].table == card->table && session_.cards[i].name == card->name)
                return int(i + 1);
    session_.cards.append(*card);
    return int(session_.cards.size());
}

bool TServerMethods1::RemKartArray_FindKey(int KartIndex, const QString& IndexValue,
                                           int IdxFieldCount, const QString& ReturnField,
                                           QString& Res, bool FFindNearest) {
    requireFirm();
    if (KartIndex < 1 || KartIndex > session_.cards.size())
        throw ServerMethodError(QString("No open card array %1").arg(KartIndex));
    if (FFindNearest)
        throw ServerMethodError("Nearest-key search is not supported");
    const LookupTable& card = session_.cards[KartIndex - 1];
    if (IdxFieldCount < 1 || IdxFieldCount > card.keyColumns.size())
        throw ServerMethodError(QString("Card %1 has %2 key fields, %3 given")
                                    .arg(card.name)
                                    .arg(card.keyColumns.size())
                                    .arg(IdxFieldCount));
    // Each value ends with NUL; a text value starts with the character 18.
    QStringList values = IndexValue.split(QChar(0));
    // The text after the last NUL is not a value: "A NUL B NUL" splits into A, B and an empty
    // tail, which counts as 2 values. The first IdxFieldCount of them are kept.
    if (values.size() - 1 < IdxFieldCount)
        throw ServerMethodError("The key holds fewer values than key fields");
    values = values.mid(0, IdxFieldCount);
    for (QString& v : values)
        if (v.startsWith(QChar(18)))
            v.remove(0, 1);
    const QStringList columns = physicalFields(card, ReturnField);
    if (columns.size() != 1)
        throw ServerMethodError("One return field is expected");
    const std::optional<QString> text = lookUp(owner(), card, columns, values);
    if (!text)
        return false;
    // lookUp ends its single field with a NUL, which is cut off here.
    Res = text->left(text->size() - 1);
    return true;
}

bool TServerMethods1::RemoteBorrowTable(const QString& SourceTableName, QString& Index,
                                        QByteArray& ResCDS, qint64& ResSize, qint64& ResIdx) {
    requireFirm();
    const std::optional<QString> table = findBorrowTable(SourceTableName);
    if (!table)
        throw ServerMethodError("Unknown table " + SourceTableName);
    // The whole source table is returned, and ResIdx is always 0.
    ResCDS = packResult(owner().read("SELECT * FROM " + quotedIdentifier(*table)), false);
    ResSize = ResCDS.size();
    ResIdx = 0;

    // "name@field;field@options" per index, each followed by NUL; the primary key has no name.
    const ReadResult segments =
        owner().read("SELECT TRIM(I.RDB$INDEX_NAME), TRIM(S.RDB$FIELD_NAME), I.RDB$UNIQUE_FLAG, "
                     "TRIM(C.RDB$CONSTRAINT_TYPE) FROM RDB$INDICES I "
                     "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                     "LEFT JOIN RDB$RELATION_CONSTRAINTS C ON C.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
                     "WHERE I.RDB$RELATION_NAME = ? ORDER BY I.RDB$INDEX_ID, S.RDB$FIELD_POSITION",
                     {*table});
    QStringList entries;
    QString current;
    QStringList fields;
    QString options;
    // Writes the index gathered so far. Before the first segment, current is empty and nothing is
    // written.
    auto flush = [&] {
        if (!current.isEmpty())
            entries << QString("%1@%2@%3")
                           .arg(options == "P" ? QString() : current, fields.join(';'), options);
    };
    // Segments arrive ordered by index and then by field position, so a change of index name
    // starts a new entry. A primary key on ID gives "@ID@P", a unique index IX_A on A and B gives
    // "IX_A@A;B@U", and other indexes carry a blank option.
    for (const QVariantList& segment : segments.rows) {
        if (segment[0].toString() != current) {
            flush();
            current = segment[0].toString();
            fields.clear();
            options = segment[3].toString() == "PRIMARY KEY" ? "P"
                      : segment[2].toInt() == 1              ? "U"
                                                             : " ";
        }
        fields << segment[1].toString();
    }
    flush();
    Index.clear();
    for (const QString& e : entries)
        Index += e + QChar(0);
    return true;
}

bool TServerMethods1::FindNumDocument(const QString& tbname, const QString& NumDoc,
                                      const QString& /*Alias*/, const QString& /*Sm*/) {
    requireFirm();
    // Only MPre is searched, matched in any letter case.
    if (tbname.compare("MPre", Qt::CaseInsensitive) != 0)
        throw ServerMethodError("Unknown table " + tbname);
    try {
        return !owner().read("SELECT 1 FROM MPRE WHERE DocNo = ?", {NumDoc}).rows.isEmpty();
    } catch (const ValueDoesNotFit&) {
        return false; // longer than any document number
    }
}

bool TServerMethods1::RemoteLogMessage(const QString& MsgType, const QString& Msg) {
    // Logging needs no firm. The type and text are cut to 40 and maxLogMessage characters and
    // inserted without an explicit transaction, then echoed to the server log through
    // rpc::logText.
    const QString type = MsgType.left(40);
    const QString text = Msg.left(maxLogMessage);
    QSqlQuery q(owner().sql());
    q.prepare("INSERT INTO SRV_LOG (Stamp, UserId, MsgType, Msg) VALUES (?, ?, ?, ?)");
    q.addBindValue(QDateTime::currentDateTime());
    q.addBindValue(session_.userId);
    q.addBindValue(type);
    q.addBindValue(text);
    execOrThrow(q);
    qInfo("%s user %d %s: %s", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
          session_.userId, qPrintable(rpc::logText(type)), qPrintable(rpc::logText(text)));
    return true;
}
