/*
 * Stores and reads back documents as one DOCS row plus one DOC_RECS row per record, each record's
 * lines packed into one text by joinLines and unpacked by splitLines. store draws the id and first
 * archive number from sequences, counts the kind's documents in the year for the second archive
 * number, and writes everything through its own connection inside a transaction the caller owns.
 * find looks a document up by its archive numbers through an Attachment and rebuilds its records
 * in record-number order. requestDocument only builds records in memory and touches no database.
 */
#include "appserver/DocumentStore.h"

#include "appserver/AppDatabase.h"
#include "appserver/Attachment.h"
#include "appserver/ResultSets.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace {

// The sequence name is pasted into the SQL text, so it comes only from the constant names in
// store. Firebird does not undo sequence steps on rollback, so a failed or retried save leaves
// gaps in Id and ArhNo1.
int nextValue(QSqlDatabase& db, const char* sequence) {
    QSqlQuery q(db);
    execOrThrow(q, QString("SELECT NEXT VALUE FOR %1 FROM RDB$DATABASE").arg(sequence));
    q.next();
    return q.value(0).toInt();
}

} // namespace

QList<DocRecord> DocumentStore::requestDocument(const RequestHeaderText& header,
                                                const QList<RequestLineText>& lines) {
    QStringList head(24);
    head[0] = header.date.toString("dd.MM.yyyy");
    head[1] = header.number;
    head[16] = header.customer;
    head[17] = header.customerName;
    head[23] = header.customerMol;
    // The header is record 0 of kind 20 with 24 text slots, and slots left unset stay empty. Lines
    // follow as kind 22 records numbered from 2, because no is incremented before use, so two
    // lines become records 2 and 3.
    QList<DocRecord> records{{0, 20, head}};
    int no = 1;
    for (const RequestLineText& line : lines) {
        QStringList l(16);
        l[0] = line.warehouse;
        l[1] = line.material;
        l[5] = valueText(line.requested);
        l[10] = line.account;
        l[11] = line.warehouse;
        l[12] = line.material;
        records.append({++no, 22, l});
    }
    return records;
}

QString DocumentStore::joinLines(const QStringList& lines) {
    return lines.join("@@");
}

QStringList DocumentStore::splitLines(const QString& sud) {
    return sud.split("@@");
}

StoredDocument DocumentStore::store(int ned, const QDate& date, const QString& docNo, int userId,
                                    const QList<DocRecord>& records) {
    StoredDocument doc;
    doc.id = nextValue(db_, "SEQ_DOCS");
    doc.ned = ned;
    doc.arhNo1 = nextValue(db_, "SEQ_ARHIV");
    doc.userId = userId;
    doc.records = records;

    // Second archive number: the document's place among this year's documents of its kind.
    // Saves running at once count the same places; the unique key lets one of them have it
    // and sends the others round again (retryOnConflict), wherever they run.
    QSqlQuery q(db_);
    q.prepare("SELECT COUNT(*) FROM DOCS WHERE Ned = ? AND Godina = ?");
    q.addBindValue(ned);
    q.addBindValue(date.year());
    execOrThrow(q);
    q.next();
    // Example: with 4 documents of this kind already stored in the year, the new one gets 5.
    doc.arhNo2 = q.value(0).toInt() + 1;

    q.prepare("INSERT INTO DOCS (Id, Ned, Godina, Mesec, ArhNo1, ArhNo2, DocNo, Data, UsrId, "
              "Stored) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const QVariant& v :
         {QVariant(doc.id), QVariant(ned), QVariant(date.year()), QVariant(date.month()),
          QVariant(doc.arhNo1), QVariant(doc.arhNo2), QVariant(docNo), QVariant(date),
          QVariant(userId), QVariant(QDateTime::currentDateTime())})
        q.addBindValue(v);
    // Only a duplicate key turns into UpdateConflict, the signal for the caller to run the save
    // again. Any other failure propagates unchanged.
    try {
        execOrThrow(q);
    } catch (const DuplicateKey& e) {
        throw UpdateConflict(e.what());
    }

    q.prepare("INSERT INTO DOC_RECS (DocId, RecNo, BelR, Sud) VALUES (?, ?, ?, ?)");
    for (const DocRecord& r : records) {
        q.addBindValue(doc.id);
        q.addBindValue(r.no);
        q.addBindValue(r.belR);
        q.addBindValue(joinLines(r.lines));
        execOrThrow(q);
    }
    return doc;
}

std::optional<StoredDocument> DocumentStore::find(Attachment& db, int ned, int arhNo1, int arhNo2,
                                                  bool useNed) {
    QVariantList keys{arhNo1, arhNo2};
    if (useNed)
        keys << ned;
    // Without useNed, the same two archive numbers can match documents of several kinds, since
    // DOCS is unique only per Ned. ORDER BY Id then takes the lowest id.
    const ReadResult found =
        db.read(QString("SELECT Id, Ned, UsrId FROM DOCS WHERE ArhNo1 = ? AND ArhNo2 = ?%1 "
                        "ORDER BY Id")
                    .arg(useNed ? " AND Ned = ?" : ""),
                keys);
    if (found.rows.isEmpty())
        return std::nullopt;
    const QVariantList& row = found.rows.first();
    StoredDocument doc;
    doc.id = row[0].toInt();
    doc.ned = row[1].toInt();
    doc.arhNo1 = arhNo1;
    doc.arhNo2 = arhNo2;
    doc.userId = row[2].toInt();

    const ReadResult records =
        db.read("SELECT RecNo, BelR, Sud FROM DOC_RECS WHERE DocId = ? ORDER BY RecNo", {doc.id});
    for (const QVariantList& r : records.rows)
        doc.records.append({r[0].toInt(), r[1].toInt(), splitLines(r[2].toString())});
    return doc;
}
