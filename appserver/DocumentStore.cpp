#include "appserver/DocumentStore.h"

#include "appserver/AppDatabase.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QVariant>

namespace {

int nextValue(QSqlDatabase& db, const char* sequence) {
    QSqlQuery q(db);
    execOrThrow(q, QString("SELECT NEXT VALUE FOR %1 FROM RDB$DATABASE").arg(sequence));
    q.next();
    return q.value(0).toInt();
}

} // namespace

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
    QSqlQuery q(db_);
    q.prepare("SELECT COUNT(*) FROM DOCS WHERE Ned = ? AND Godina = ?");
    q.addBindValue(ned);
    q.addBindValue(date.year());
    execOrThrow(q);
    q.next();
    doc.arhNo2 = q.value(0).toInt() + 1;

    q.prepare("INSERT INTO DOCS (Id, Ned, Godina, Mesec, ArhNo1, ArhNo2, DocNo, Data, UsrId, "
              "Stored) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const QVariant& v :
         {QVariant(doc.id), QVariant(ned), QVariant(date.year()), QVariant(date.month()),
          QVariant(doc.arhNo1), QVariant(doc.arhNo2), QVariant(docNo), QVariant(date),
          QVariant(userId), QVariant(QDateTime::currentDateTime())})
        q.addBindValue(v);
    execOrThrow(q);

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

std::optional<StoredDocument> DocumentStore::find(int ned, int arhNo1, int arhNo2, bool useNed) {
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(QString("SELECT Id, Ned, UsrId FROM DOCS WHERE ArhNo1 = ? AND ArhNo2 = ?%1 "
                      "ORDER BY Id")
                  .arg(useNed ? " AND Ned = ?" : ""));
    q.addBindValue(arhNo1);
    q.addBindValue(arhNo2);
    if (useNed)
        q.addBindValue(ned);
    execOrThrow(q);
    if (!q.next())
        return std::nullopt;
    StoredDocument doc;
    doc.id = q.value(0).toInt();
    doc.ned = q.value(1).toInt();
    doc.arhNo1 = arhNo1;
    doc.arhNo2 = arhNo2;
    doc.userId = q.value(2).toInt();

    q.prepare("SELECT RecNo, BelR, Sud FROM DOC_RECS WHERE DocId = ? ORDER BY RecNo");
    q.addBindValue(doc.id);
    execOrThrow(q);
    while (q.next())
        doc.records.append(
            {q.value(0).toInt(), q.value(1).toInt(), splitLines(q.value(2).toString())});
    return doc;
}
