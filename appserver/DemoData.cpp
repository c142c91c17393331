/*
 * Fills a freshly created database with a small, fixed demo data set in one owner transaction. The
 * set covers the firm, users, accounts, warehouses, measures, materials with lot cards and ledger
 * balances, customers, requests with their stored documents, and settings. The tables near the top
 * hold the rows, and insertDemoData walks them in a fixed order. User verifiers are written
 * through storeVerifier, which opens its own connection to the credentials database, so they are
 * not part of this transaction.
 */
#include "appserver/DemoData.h"

#include "appserver/AppDatabase.h"
#include "appserver/CredentialsDb.h"
#include "appserver/DocumentStore.h"
#include "rpc/Scram.h"

#include <QSqlQuery>
#include <QVariant>

namespace {

struct Material {
    const char* id;
    const char* name;
    const char* group;
    int firstMr;
    // firstMr and stekMr are ids from measures.
    int stekMr; // 0: no stack measure
};

// Lot cards are materials keyed "<material>.<lot>"; the stock lies in the
// opening balance of the current year, minus what was taken in January.
struct Lot {
    // material is a Material id; the lot card is keyed material.lot, e.g. 0001.240110.
    const char* material;
    const char* lot;
    const char* warehouse;
    double opening;
    // Written to the ledger's KtM1, beside the opening balance in DtNach.
    double issuedInJanuary;
    // 1 marks the lot closed.
    int finPartida;
};

const char* const demoAccount = "302";
const char* const requestWarehouse = "1";

struct RequestLine {
    const char* material;
    double requested;
    double delivered;
    // Lines take warehouse 1 and account 302 unless they name others, as request 3003's lines do
    // with 12 and 304.
    const char* warehouse = requestWarehouse;
    const char* account = demoAccount;
};

struct Request {
    const char* number;
    const char* customer;
    QList<RequestLine> lines;
    int daysBefore = 0; // dated this many days before the request date
};

// Inserted after the firm id into FIRMA_ORV, whose insert names no columns, so this order must
// follow the table's columns.
const char* const firmValues[] = {"Демо Търговия ООД",
                                  "203040506",
                                  "BG203040506",
                                  "Демо Търговия ООД",
                                  "София",
                                  "София, ул. Складова 7",
                                  "Георги Георгиев",
                                  "управител",
                                  "02 9876 543",
                                  "02 9876 544",
                                  "0001",
                                  "Банка Демо",
                                  "BG00DEMO12345678",
                                  "office@demo.example",
                                  "demo.example",
                                  ""};

const QList<QStringList> warehouses = {
    {"1", "Основен склад", "11", "Иван Петров"},
    {"2", "Склад Север", "12", "Мария Иванова"},
};

// Each row is an id, a name and a short name.
const QList<QVariantList> measures = {
    {1, "брой", "бр"}, {2, "стек", "стк"}, {3, "кашон", "каш"}, {4, "килограм", "кг"}};

// Pieces per stack are 1 / K.
const QList<QVariantList> coefficients = {{1, 2, 0.05}, {1, 3, 0.1}, {4, 3, 0.25}};

const QList<Material> materials = {
    {"0001", "Вода минерална 1,5 л", "01", 1, 2}, {"0002", "Сок портокал 1 л", "01", 1, 3},
    {"0003", "Бисквити какаови", "02", 1, 2},     {"0004", "Захар кристална", "02", 4, 0},
    {"0005", "Препарат за съдове", "03", 1, 3},
};

// The stock of each row is opening minus issuedInJanuary: lot 240305 of 0002 has 30 − 30 = 0.
const QList<Lot> lots = {
    {"0001", "240110", "1", 50, 0, 0}, // two lots of one material
    {"0001", "240220", "1", 80, 0, 0},
    {"0001", "240110", "2", 15, 0, 0},
    {"0002", "240305", "1", 30, 30, 0}, // used up
    {"0002", "240415", "1", 60, 0, 0},
    {"0003", "231201", "1", 10, 0, 1}, // lot closed (FinPartida)
    {"0003", "240115", "1", 40, 0, 0},
    {"0004", "240401", "1", 100, 0, 0},
    {"0005", "240501", "1", 25, 0, 0},
};

const QList<QStringList> customers = {
    // id, name, responsible person, group, subgroup
    {"100", "Магазин Изток", "Петър Петров", "7", "1"},
    {"101", "Магазин Запад", "Стоян Стоянов", "7", "2"},
    {"200", "Ресторант Център", "Елена Николова", "12", "1"},
};

const QList<Request> requests = {
    {"1001", "100", {{"0001", 47, 0}, {"0003", 15, 0}, {"0005", 12, 0}}},
    {"1002", "101", {{"0002", 20, 20}, {"0001", 10, 10}}}, // fulfilled
    {"1003", "200", {{"0005", 5, 0}}},                     // group 03 only
    {"1004", "101", {{"0004", 30, 0}, {"0003", 40, 0}}},
    // The day before, for loading a whole day: customer groups 7 (subgroups 1 and 2) and 12,
    // warehouses 1 and 12, material 0001 asked for twice, 0005 of a group nobody picks.
    {"3001", "100", {{"0001", 30, 0}, {"0003", 25, 0}}, 1},
    {"3002", "101", {{"0001", 17, 0}, {"0005", 8, 0}}, 1},
    {"3003", "200", {{"0002", 12, 0, "12", "304"}, {"0004", 6, 0, "12", "304"}}, 1},
};

// (VidRab, SubRab, Nomer, VidNastr) -> text; the client reads them where they act.
const QList<QVariantList> settings = {
    {1, 705, 301, 326, "1"},  // day load: one row per request
    {1, 705, 303, 71, "0"},   // day load: fixed account off
    {1, 705, 303, 72, "302"}, // the fixed account
    {750, 0, 0, 1, "0"},      // saved document dated today
    {1, 703, 789, 302, "0"},  // report: prices shown
    {1, 703, 789, 3037, "0"}, // report: quantity in the first measure
    {1, 703, 789, 801, "0"},  // report: own codes, not alternative numbers
    {1, 703, 789, 3051, "Превоз:"},
    {900, 789, 1, 1, ""},  // no ISO mark
    {1, 703, 788, 59, ""}, // no extra title
    {1, 705, 302, 1, "ИСКАНЕ ЗА РАЗХОД#ИСКАНЕ ЗА ВРЪЩАНЕ"},
    {1, 703, 789, 303, "0"},
    {1, 703, 789, 3025, "0"},
};

// Prepares anew on each call, so one query object serves statements of different texts.
void insert(QSqlQuery& q, const QString& sql, const QVariantList& values) {
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    execOrThrow(q);
}

QVariant nullIfZero(int value) {
    // A null typed as int, so the parameter is bound as null rather than 0. stekMr 0 for material
    // 0004 gives a null StekMr and SecondMr.
    return value ? QVariant(value) : QVariant(QMetaType::fromType<int>());
}

// The request document (kind 610) that ExtractDocument hands to the client.
QList<DocRecord> requestDocument(const Request& r, const QDate& date) {
    RequestHeaderText header{date, r.number, r.customer, {}, {}};
    // The name and responsible person come from the matching customers row; with no match they
    // stay empty.
    for (const QStringList& c : customers)
        if (c[0] == r.customer) {
            header.customerName = c[1];
            header.customerMol = c[2];
        }
    QList<RequestLineText> lines;
    for (const RequestLine& line : r.lines)
        lines.append({line.warehouse, line.material, line.requested, line.account});
    return DocumentStore::requestDocument(header, lines);
}

} // namespace

void insertDemoData(const AppDatabase& database, const QDate& requestDate) {
    QSqlDatabase db = database.owner();
    if (!db.transaction())
        throw DatabaseError("Cannot start a transaction");
    QSqlQuery q(db);
    const int year = QDate::currentDate().year();

    QVariantList firm{demo::firmId};
    for (const char* v : firmValues)
        firm << QString::fromUtf8(v);
    insert(q, "INSERT INTO FIRMA_ORV VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           firm);
    insert(q, "INSERT INTO FIRMA (ST_KEY, ST_VALUE) VALUES (?, ?)", {"VetNom", ""});

    for (const DemoUser& u : demo::users) {
        insert(q, "INSERT INTO SPOTR (Id, SPotrNm_Text, LastFid, UsrLang) VALUES (?, ?, ?, 0)",
               {u.number, QString::fromUtf8(u.name), demo::firmId});
        storeVerifier(database.settings(), u.number,
                      rpc::makeVerifier(QString::fromUtf8(u.password)));
        insert(q, "INSERT INTO SPOTR_FIRMI (UserId, FirmId) VALUES (?, ?)",
               {u.number, demo::firmId});
    }
    insert(q, "INSERT INTO ZVENA VALUES (?, ?)", {1, "Склад"});
    insert(q, "INSERT INTO SMETKI VALUES (?, ?)", {"302", "Материали"});
    insert(q, "INSERT INTO SMETKI VALUES (?, ?)", {"304", "Стоки"});
    for (const QStringList& w : warehouses)
        insert(q, "INSERT INTO SKLD (Id, Text_Text, IdMol, Mol) VALUES (?, ?, ?, ?)",
               {w[0], w[1], w[2], w[3]});
    for (const QVariantList& m : measures)
        insert(q, "INSERT INTO MRKA (Id, Text_Text, TextS_Text) VALUES (?, ?, ?)", m);
    for (const QVariantList& k : coefficients)
        insert(q, "INSERT INTO MRKA_METRO (FirstMr, StekMr, K) VALUES (?, ?, ?)", k);

    // One statement serves both plain materials and lot cards. Plain ones have an empty Partida
    // and no best-before date, while lot cards carry the lot code, the best-before date and
    // FinPartida.
    const QString matSql = "INSERT INTO MAT (Id, Text_Text, Text_AltText, FirstMr, StekMr, "
                           "SecondMr, Gr, Partida, AltNum, Koef, GarPer, Color, FIxGodnost, "
                           "FinPartida) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    for (const Material& m : materials) {
        const QString name = QString::fromUtf8(m.name);
        insert(q, matSql,
               {m.id, name, name, m.firstMr, nullIfZero(m.stekMr), nullIfZero(m.stekMr), m.group,
                "", QString("A") + m.id, 1.0, 12, "", "", 0});
    }
    for (const Lot& l : lots) {
        const QString id = QString("%1.%2").arg(l.material, l.lot);
        const Material* m = nullptr;
        // Each lot's material is in materials, which m-> below relies on.
        for (const Material& candidate : materials)
            if (qstrcmp(candidate.id, l.material) == 0)
                m = &candidate;
        // Lot 240110 of 0001 lies in two warehouses. Its card is inserted once, while each lots
        // row still gets its own ledger row.
        QSqlQuery exists(db);
        exists.prepare("SELECT 1 FROM MAT WHERE Id = ?");
        exists.addBindValue(id);
        execOrThrow(exists);
        if (!exists.next()) {
            const QString name = QString::fromUtf8(m->name);
            // Best before: two years after the lot date (YYMMDD).
            const QDate lotDate = QDate::fromString(QString("20") + l.lot, "yyyyMMdd");
            insert(q, matSql,
                   {id, name, name, m->firstMr, nullIfZero(m->stekMr), nullIfZero(m->stekMr),
                    m->group, l.lot, QString("A") + m->id, 1.0, 12, "",
                    lotDate.addYears(2).toString("dd.MM.yyyy"), l.finPartida});
        }
        // Ledger rows fall in the current year, whatever requestDate is.
        insert(q,
               "INSERT INTO S_AMK_A (Godina, Smetka, An1, An2, DtNach, KtM1) "
               "VALUES (?, ?, ?, ?, ?, ?)",
               {year, demoAccount, l.warehouse, id, l.opening, l.issuedInJanuary});
    }

    for (const QStringList& c : customers)
        insert(q,
               "INSERT INTO KLIENTY (Id, Text_Text, Mol, grupa, podgrupa) VALUES (?, ?, ?, ?, ?)",
               {c[0], c[1], c[2], c[3], c[4]});

    DocumentStore documents(db);
    for (const Request& r : requests) {
        // daysBefore 1 dates requests 3001–3003 on the day before requestDate.
        const QDate date = requestDate.addDays(-r.daysBefore);
        // The document is stored first, so that the header row can carry its archive numbers
        // arhNo1 and arhNo2.
        const StoredDocument doc =
            documents.store(610, date, r.number, 0, requestDocument(r, date));
        insert(q,
               "INSERT INTO F_ZAIAVKI (Godina, Mesec, NDoc, NCust, Data, Sar1, Sar2) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {date.year(), date.month(), r.number, r.customer, date, doc.arhNo1, doc.arhNo2});
        // Rd numbers the lines from 1 within each request.
        int rd = 0;
        for (const RequestLine& line : r.lines)
            insert(q,
                   "INSERT INTO ZAIAVENIKOL (God, Mes, NDoc, Rd, St, Skl, Sm, ZKol, DKol) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {date.year(), date.month(), r.number, ++rd, line.material, line.warehouse,
                    line.account, line.requested, line.delivered});
    }

    for (const QVariantList& s : settings)
        insert(q, "INSERT INTO NASTR (VidRab, SubRab, Nomer, VidNastr, Val) VALUES (?, ?, ?, ?, ?)",
               s);
    if (!db.commit())
        throw DatabaseError("Cannot commit the demo data");
}
