#include "appserver/DataGenerator.h"

#include "appserver/AppDatabase.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <stdexcept>

namespace {

constexpr int lotsPerMaterial = 10;
constexpr int warehouses = 2; // the demo's warehouses "1" and "2"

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
        const int material = r % o.materials;
        const int combination = r / o.materials;
        const int lot = combination % lotsPerMaterial;
        const int warehouse = combination / lotsPerMaterial % warehouses + 1;
        const int yearBack = combination / (lotsPerMaterial * warehouses);
        const double opening = 10 + (r % 97);
        exec(q, {year - yearBack, QString::number(warehouse),
                 generatedMaterial(material) + "." + lotOf(lot), opening, double(r % 13),
                 double(r % 7), double(r % 5)});
    }

    q.prepare("INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data) VALUES (?, ?, ?, ?, ?)");
    QSqlQuery line(db);
    line.prepare("INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol) "
                 "VALUES (?, ?, ?, ?, ?, '1', '302', ?)");
    const QDate& d = o.requestDate;
    static const char* const customers[] = {"100", "101", "200"};
    for (int r = 0; r < o.requests; ++r) {
        const QString number = QString::number(500000 + r);
        exec(q, {d.year(), d.month(), number, customers[r % 3], d});
        for (int l = 0; l < o.linesPerRequest; ++l) {
            exec(line, {d.year(), d.month(), number, l + 1,
                        generatedMaterial((r * o.linesPerRequest + l) % o.materials),
                        double(1 + (r + l) % 50)});
        }
    }
    if (!db.commit())
        throw DatabaseError("Cannot commit generated data");
}
