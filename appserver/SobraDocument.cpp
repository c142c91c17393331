/*
 * Parses the issue document that the client sends to SOBRA and posts its lines to the stock and
 * request tables. parse loads the dataset packet, keeps each record's No, TipRec and SUD text
 * split into lines, and sorts by No. It then checks that record 0 is the header and every later
 * record is a distinct line record with enough lines and a readable quantity, before it takes the
 * number and date from the header. post walks the line records only: it adds each issued quantity
 * to the current month's credit column in S_AMK_D and spreads it over the open quantities of the
 * request named on the line. post reads line fields up to index 22 without checking the count, so
 * it relies on the 28-line minimum that parse enforces.
 */
#include "appserver/SobraDocument.h"

#include "appserver/AppDatabase.h"
#include "appserver/ServerErrors.h"
#include "dataset/ClientDataSet.h"

#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace {

constexpr int headerKind = 3011;
constexpr int lineKind = 3014;
// Minimum SUD line counts. parse refuses fewer, which lets post index a line up to 22 without a
// check.
constexpr int headerLines = 25;
constexpr int lineLines = 28;

// CR LF becomes LF before the split, so "a\r\nb\r\n" gives a and b: the last terminator leaves one
// empty trailing entry, and that entry is dropped. Only one entry is removed, so "a\r\n\r\n" still
// gives a and an empty line.
QStringList sudLines(QString text) {
    text.replace("\r\n", "\n");
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

double quantity(const QString& text, int no) {
    QString t = text.trimmed();
    t.replace(',', '.');
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok)
        throw ServerMethodError(QString("Record %1: bad quantity '%2'").arg(no).arg(text));
    return value;
}

// Material code of "<material>.<lot>".
QString materialOf(const QString& key) {
    // The last dot splits the key, so "0001.240110" gives "0001". A key with no dot comes back
    // whole.
    const qsizetype dot = key.lastIndexOf('.');
    return dot < 0 ? key : key.left(dot);
}

// Adds issued to the column KtM1..KtM12 for today's month, in the S_AMK_D row for the year,
// account, warehouse and key with BelK 0. The column name goes into the SQL text because an
// identifier cannot be a bound value.
void addToStock(QSqlDatabase& db, const QDate& today, const QString& account,
                const QString& warehouse, const QString& key, double issued) {
    const QString column = QString("KtM%1").arg(today.month());
    QSqlQuery q(db);
    q.prepare(QString("UPDATE S_AMK_D SET %1 = %1 + ? WHERE Godina = ? AND Smetka = ? AND "
                      "An1 = ? AND An2 = ? AND BelK = 0")
                  .arg(column));
    for (const QVariant& v : {QVariant(issued), QVariant(today.year()), QVariant(account),
                              QVariant(warehouse), QVariant(key)})
        q.addBindValue(v);
    execOrThrow(q);
    // No row matched, so this lot has no ledger row for the year yet. The insert creates one with
    // only this month's column set.
    if (q.numRowsAffected() > 0)
        return;
    q.prepare(QString("INSERT INTO S_AMK_D (Godina, Smetka, An1, An2, %1) VALUES (?, ?, ?, ?, ?)")
                  .arg(column));
    for (const QVariant& v : {QVariant(today.year()), QVariant(account), QVariant(warehouse),
                              QVariant(key), QVariant(issued)})
        q.addBindValue(v);
    execOrThrow(q);
}

// Fills the open quantities of the request's lines of this material in line
// order; what is left goes to the last line.
void addDelivered(QSqlDatabase& db, int year, int month, const QString& request,
                  const QString& material, double delivered) {
    QSqlQuery q(db);
    // The open quantity of a line is ZKol - DKol. It may be zero, or negative once the line is
    // over-delivered.
    q.prepare("SELECT Rd, ZKol - DKol FROM ZAIAVENIKOL WHERE God = ? AND Mes = ? AND NDoc = ? "
              "AND St = ? ORDER BY Rd");
    for (const QVariant& v :
         {QVariant(year), QVariant(month), QVariant(request), QVariant(material)})
        q.addBindValue(v);
    execOrThrow(q);
    QList<std::pair<int, double>> lines;
    while (q.next())
        lines.append({q.value(0).toInt(), q.value(1).toDouble()});
    QSqlQuery update(db);
    update.prepare("UPDATE ZAIAVENIKOL SET DKol = DKol + ? WHERE God = ? AND Mes = ? AND "
                   "NDoc = ? AND Rd = ?");
    double left = delivered;
    // With no matching request lines, or with delivered at or below zero, nothing is written.
    for (qsizetype i = 0; i < lines.size() && left > 0; ++i) {
        const bool last = i + 1 == lines.size();
        // A line that is not last takes at most its open quantity, floored at zero; the last line
        // takes all that remains. Example: lines open 3 and 2 with delivered 7 give 3 and then 4.
        // With delivered 4 they give 3 and then 1, and the loop stops once left reaches 0.
        const double part = last ? left : std::min(left, std::max(0.0, lines[i].second));
        // A line with nothing open, other than the last, is skipped without an update.
        if (part <= 0)
            continue;
        for (const QVariant& v : {QVariant(part), QVariant(year), QVariant(month),
                                  QVariant(request), QVariant(lines[i].first)})
            update.addBindValue(v);
        execOrThrow(update);
        left -= part;
    }
}

} // namespace

SobraDocument SobraDocument::parse(const QByteArray& stream, const QString& fallbackDate) {
    ClientDataSet set;
    // Read errors become ServerMethodError carrying the dataset's message. Fields other than No,
    // TipRec and SUD are ignored.
    try {
        set.LoadFromBytes(stream);
    } catch (const DataSetError& e) {
        throw ServerMethodError("The document stream cannot be read: " + e.message());
    }
    const Field* no = set.FindField("No");
    const Field* kind = set.FindField("TipRec");
    const Field* sud = set.FindField("SUD");
    if (!no || !kind || !sud)
        throw ServerMethodError("The document stream lacks the fields No, TipRec and SUD");

    SobraDocument doc;
    for (set.First(); !set.Eof(); set.Next())
        doc.records.append({no->AsInteger(), kind->AsInteger(), sudLines(sud->AsString())});
    // Sorting puts the record with the lowest No first whatever the stream order. A negative No
    // therefore lands ahead of the header and fails the check below.
    std::sort(doc.records.begin(), doc.records.end(),
              [](const DocRecord& a, const DocRecord& b) { return a.no < b.no; });

    if (doc.records.isEmpty() || doc.records.first().belR != headerKind ||
        doc.records.first().no != 0)
        throw ServerMethodError("The document has no header record");
    for (qsizetype i = 0; i < doc.records.size(); ++i) {
        const DocRecord& r = doc.records[i];
        // Once the records are sorted, equal No values sit next to each other, so comparing
        // neighbours rejects every duplicate, including a second record 0.
        if (i > 0 && (r.belR != lineKind || r.no == doc.records[i - 1].no))
            throw ServerMethodError(QString("Record %1 is not a document line").arg(r.no));
        const int needed = i == 0 ? headerLines : lineLines;
        if (r.lines.size() < needed)
            throw ServerMethodError(QString("Record %1 has %2 lines, %3 expected")
                                        .arg(r.no)
                                        .arg(r.lines.size())
                                        .arg(needed));
        // Quantities are checked here, so a bad quantity is refused before post writes anything.
        if (i > 0)
            quantity(r.lines[4], r.no);
    }
    // A header with no line records is refused.
    if (doc.records.size() < 2)
        throw ServerMethodError("The document has no lines");
    const QStringList& header = doc.records.first().lines;
    doc.number = header[1].trimmed();
    if (doc.number.isEmpty())
        throw ServerMethodError("The document has no number");
    doc.date = QDate::fromString(header[0].trimmed(), "dd.MM.yyyy");
    if (!doc.date.isValid())
        doc.date = QDate::fromString(fallbackDate.trimmed(), "dd.MM.yyyy");
    if (!doc.date.isValid())
        doc.date = QDate::currentDate();
    return doc;
}

void SobraDocument::post(QSqlDatabase db, const QDate& today) const {
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& l = records[i].lines;
        const double issued = quantity(l[4], records[i].no);
        const QString key = l[8].isEmpty() ? l[0] : l[8];
        addToStock(db, today, l[6], l[7], key, issued);
        bool yearOk = false;
        bool monthOk = false;
        const int year = l[20].toInt(&yearOk);
        const int month = l[21].toInt(&monthOk);
        if (yearOk && monthOk && !l[22].isEmpty())
            addDelivered(db, year, month, l[22], materialOf(l[0]), issued);
    }
}
