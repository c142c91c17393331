#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>

class AppDatabase;

// Sizes of a generated data set for benchmarks. Materials get the codes
// 0000..9999 that scanned codes can carry, so at most 10,000 of them.
struct GeneratorOptions {
    int materials = 10000;
    int ledgerRows = 1000000;
    int requests = 1000;
    int linesPerRequest = 10;
    QDate requestDate = QDate::currentDate();
};

// Adds the generated data to a freshly created database that holds the demo
// data (users, firm, warehouses, measures and settings come from there).
void generateData(const AppDatabase& db, const GeneratorOptions& options);

struct GeneratedRequest {
    QDate date;
    QString number;
    QString customer; // one of the demo customers
};

// Adds a request of `lines` lines with its document, inside the caller's transaction. Line i
// asks for material (firstMaterial + i) modulo `materials` from warehouse 1, account 302.
void addGeneratedRequest(QSqlDatabase& db, const GeneratedRequest& request, int lines,
                         int firstMaterial, int materials);

// Material code of a generated material: four digits.
QString generatedMaterial(int index);
