/*
 * Fills a demo database with a large generated data set in one owner transaction: materials with
 * ten lot cards each, ledger rows spread over lots, warehouses and years, and requests with their
 * stored documents. Row counts follow the options, and material codes, lots, quantities and
 * customers are computed from loop counters.
 */
#include "appserver/DataGenerator.h"

#include "appserver/AppDatabase.h"
#include "appserver/DocumentStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <stdexcept>

namespace {

constexpr int lotsPerMaterial = 10;
constexpr int warehouses = 2; // the demo's warehouses "1" and "2"

// Produces six digits: "24", a month 01–12 and a day 01–28. For example, lot 37 gives month
// 37/28%12+1 = 02 and day 37%28+1 = 10.
QString lotOf(int lot) {
    return QString("24%1%2")
        .arg(lot / 28 % 12 + 1, 2, 10, QChar('0'))
        .arg(lot % 28 + 1, 2, 10, QChar('0'));
}

void exec(QSqlQuery& q, const QVariantList& values) {
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

} // namespace

void addGeneratedRequest(QSqlDatabase& db, const GeneratedRequest& request, int lines,
                         int firstMaterial, int materials) {
    QSqlQuery q(db);
    q.prepare("SELECT Text_Text, Mol FROM KLIENTY WHERE Id = ?");
    exec(q, {request.customer});
    RequestHeaderText header{request.date, request.number, request.customer, {}, {}};
    // A customer id with no KLIENTY row leaves the name and responsible person empty.
    if (q.next()) {
        header.customerName = q.value(0).toString();
        header.customerMol = q.value(1).toString();
    }
    QList<RequestLineText> lineTexts;
    for (int l = 0; l < lines; ++l)
        lineTexts.append({"1", generatedMaterial((firstMaterial + l) % materials),
                          double(1 + (firstMaterial + l) % 50), "302"});
    const StoredDocument doc = DocumentStore(db).store(
        610, request.date, request.number, 0, DocumentStore::requestDocument(header, lineTexts));

    const QDate& d = request.date;
    q.prepare("INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data, Sar1, Sar2) "
              "VALUES (?, ?, ?, ?, ?, ?, ?)");
    exec(q, {d.year(), d.month(), request.number, request.customer, d, doc.arhNo1, doc.arhNo2});
    q.prepare("INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    int rd = 0;
    // Rd numbers the lines from 1 in document order.
    for (const RequestLineText& line : lineTexts)
        exec(q, {d.year(), d.month(), request.number, ++rd, line.material, line.warehouse,
                 line.account, line.requested});
}

QString generatedMaterial(int index) {
    return QString("%1").arg(index, 4, 10, QChar('0'));
}

void generateData(const AppDatabase& database, const GeneratorOptions& o) {
    if (o.materials < 1 || o.materials > 10000)
        throw std::invalid_argument("materials must be between 1 and 10000");
    QSqlDatabase db = database.owner();
    if (!db.transaction())
        throw DatabaseError("Cannot start a transaction");
    QSqlQuery q(db);
    // The demo's own materials give way to the generated ones.
    for (const char* sql : {"DELETE FROM ZAIAVENIKOL", "DELETE FROM F_ZAIAVKI",
                            "DELETE FROM S_AMK_A", "DELETE FROM S_AMK_D", "DELETE FROM MAT"})
        execOrThrow(q, sql);

    q.prepare("INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, Gr, Partida, "
              "FinPartida) VALUES (?, ?, ?, 1, 2, ?, ?, ?)");
    for (int m = 0; m < o.materials; ++m) {
        const QString code = generatedMaterial(m);
        const QString name = "Материал " + code;
        const QString group = QString("%1").arg(m % 20 + 1, 2, 10, QChar('0'));
        exec(q, {code, name, name, group, "", 0});
        for (int l = 0; l < lotsPerMaterial; ++l) {
            // Every tenth lot is closed.
            exec(q, {code + "." + lotOf(l), name, name, group, lotOf(l), l == 9 ? 1 : 0});
        }
    }

    // Ledger: per material, lots x warehouses x years (the current one first).
    const int year = QDate::currentDate().year();
    q.prepare("INSERT INTO S_AMK_A (Godina, Smetka, An1, An2, DtNach, DtM1, KtM1, KtM2) "
              "VALUES (?, '302', ?, ?, ?, ?, ?, ?)");
    for (int r = 0; r < o.ledgerRows; ++r) {
        // Example with 10000 materials and r = 123456: material 3456, combination 12, lot 2,
        // warehouse 12/10%2+1 = 2, and yearBack 12/20 = 0, the current year. Earlier years start
        // only after 200000 rows.
        const int material = r % o.materials;
        const int combination = r / o.materials;
        const int lot = combination % lotsPerMaterial;
        const int warehouse = combination / lotsPerMaterial % warehouses + 1;
        const int yearBack = combination / (lotsPerMaterial * warehouses);
        // Opening balances run from 10 to 106.
        const double opening = 10 + (r % 97);
        exec(q, {year - yearBack, QString::number(warehouse),
                 generatedMaterial(material) + "." + lotOf(lot), opening, double(r % 13),
                 double(r % 7), double(r % 5)});
    }

    static const char* const customers[] = {"100", "101", "200"};
    for (int r = 0; r < o.requests; ++r)
        addGeneratedRequest(db, {o.requestDate, QString::number(500000 + r), customers[r % 3]},
                            o.linesPerRequest, r * o.linesPerRequest, o.materials);
    if (!db.commit())
        throw DatabaseError("Cannot commit generated data");
}
