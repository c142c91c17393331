/*
 * Holds the whole database layout and the fixed name lists from which request handling may build
 * SQL. schemaStatements returns the data tables, then the structure templates, then SELECT grants
 * for the client query user, in an order where every referenced table and sequence already exists.
 * The lookup lists map a client's alias and name to a physical table, its key columns and its
 * readable fields. findLookupTable, findCardArray, findBorrowTable and allowedField answer only
 * from these lists, and quotedIdentifier quotes the names taken from them.
 */
#include "appserver/Schema.h"

namespace {

// Both ledger tables share this layout: seven fixed columns, then a debit and credit pair for each
// month from DtM1/KtM1 to DtM12/KtM12, 31 columns in all.
QString ledgerTable(const QString& name) {
    QString columns = "Godina INTEGER NOT NULL, Smetka VARCHAR(20) NOT NULL, "
                      "An1 VARCHAR(20) NOT NULL, An2 VARCHAR(30) NOT NULL, "
                      "BelK SMALLINT DEFAULT 0 NOT NULL, "
                      "DtNach DOUBLE PRECISION DEFAULT 0 NOT NULL, "
                      "KtNach DOUBLE PRECISION DEFAULT 0 NOT NULL";
    for (int month = 1; month <= 12; ++month)
        columns += QString(", DtM%1 DOUBLE PRECISION DEFAULT 0 NOT NULL, "
                           "KtM%1 DOUBLE PRECISION DEFAULT 0 NOT NULL")
                       .arg(month);
    return "CREATE TABLE " + name + " (" + columns + ")";
}

// Templates keep the letter case of their field names: the client sees them as written.
const QStringList templateStatements = {
    R"(CREATE TABLE SPREM ("MatNo" VARCHAR(20), "MatDesc" VARCHAR(80),
        "Amount" DOUBLE PRECISION, "ProdSum" DOUBLE PRECISION, "Value" DOUBLE PRECISION,
        "Part" VARCHAR(20), "Smetka" VARCHAR(20), "An1" VARCHAR(20), "An2" VARCHAR(20),
        "An3" VARCHAR(20), "An4" VARCHAR(20), "An5" VARCHAR(20), "Mesure" VARCHAR(10),
        "MatOrStok" INTEGER, "VidPrice2" VARCHAR(20), "IsPrice2" BOOLEAN, "ZGod" INTEGER,
        "ZMes" INTEGER, "ZNom" VARCHAR(20), "ZCust" VARCHAR(20), "ZSkl" VARCHAR(20),
        "Price2" INTEGER))",
    R"(CREATE INDEX "ByMatPart" ON SPREM ("IsPrice2", "MatNo", "Part"))",
    R"(CREATE TABLE SPRINTISK ("PrNoSkl" VARCHAR(10), "NoMat" VARCHAR(30),
        "NameMat" VARCHAR(200), "Amount" DOUBLE PRECISION, "Mesure" VARCHAR(10),
        "Res1" VARCHAR(40), "Res2" VARCHAR(40), "Res3" VARCHAR(40),
        "Value" DOUBLE PRECISION, "Price" DOUBLE PRECISION))",
    R"(CREATE INDEX "BySklad" ON SPRINTISK ("PrNoSkl"))",
    R"(CREATE TABLE SPRINTISKOB ("date" DATE, "NomDoc" VARCHAR(60), "PolMol" VARCHAR(80),
        "Firma" VARCHAR(200), "KrPol" VARCHAR(80), "PolNameZve" VARCHAR(80),
        "PrNoSkl" VARCHAR(10) NOT NULL, "PrNameSkl" VARCHAR(120), "PrMol" VARCHAR(80),
        CONSTRAINT PK_SPRINTISKOB PRIMARY KEY ("PrNoSkl")))",
};

// Order matters here: FIRMA_ORV and SPOTR come before SPOTR_FIRMI, and DOCS comes before DOC_RECS
// and MPRE, which reference them. The sequences feed DocumentStore::store. The UNIQUE key on (Ned,
// Godina, ArhNo2) is what rejects a second document given the same yearly archive number of a
// kind.
const QStringList dataStatements = {
    // firm record (@DbOrvan) and the firm's key/value settings (FBDATA)
    "CREATE TABLE FIRMA_ORV (Id INTEGER NOT NULL PRIMARY KEY, F_Text VARCHAR(120), "
    "F_BULSTAT VARCHAR(20), F_DN VARCHAR(20), FSchet_Text VARCHAR(120), City VARCHAR(60), "
    "FAddr_Text VARCHAR(120), FBoss_Text VARCHAR(80), FBOss_prof VARCHAR(80), "
    "F_Tel VARCHAR(40), F_Fax VARCHAR(40), IzhNum VARCHAR(20), F_Banka VARCHAR(80), "
    "F_BKodSm VARCHAR(40), F_email VARCHAR(80), F_http VARCHAR(80), VetNom VARCHAR(40))",
    "CREATE TABLE FIRMA (ST_KEY VARCHAR(40) NOT NULL PRIMARY KEY, ST_VALUE VARCHAR(200))",
    // users; their verifiers live in the credentials database
    "CREATE TABLE SPOTR (Id INTEGER NOT NULL PRIMARY KEY, SPotrNm_Text VARCHAR(80), "
    "LastFid INTEGER DEFAULT -1 NOT NULL, UsrLang INTEGER DEFAULT 0 NOT NULL)",
    "CREATE TABLE SPOTR_FIRMI (UserId INTEGER NOT NULL REFERENCES SPOTR(Id), "
    "FirmId INTEGER NOT NULL REFERENCES FIRMA_ORV(Id), PRIMARY KEY (UserId, FirmId))",
    "CREATE TABLE ZVENA (Id INTEGER NOT NULL PRIMARY KEY, Text_Text VARCHAR(80))",
    "CREATE TABLE SMETKI (Smetka VARCHAR(20) NOT NULL PRIMARY KEY, Text_Text VARCHAR(80))",
    "CREATE TABLE SKLD (Id VARCHAR(10) NOT NULL PRIMARY KEY, Text_Text VARCHAR(80), "
    "IdMol VARCHAR(20), Mol VARCHAR(80))",
    "CREATE TABLE MRKA (Id INTEGER NOT NULL PRIMARY KEY, Text_Text VARCHAR(40), "
    "TextS_Text VARCHAR(10))",
    "CREATE TABLE MRKA_METRO (FirstMr INTEGER NOT NULL, StekMr INTEGER NOT NULL, "
    "K DOUBLE PRECISION NOT NULL, PRIMARY KEY (FirstMr, StekMr))",
    // materials and, keyed "<material>.<lot>", their lots
    "CREATE TABLE MAT (Id VARCHAR(30) NOT NULL PRIMARY KEY, Text_Text VARCHAR(80), "
    "Text_AltText VARCHAR(80), FirstMr INTEGER, StekMr INTEGER, SecondMr INTEGER, "
    "Gr VARCHAR(5), Partida VARCHAR(10), AltNum VARCHAR(20), Koef DOUBLE PRECISION, "
    "GarPer INTEGER, Color VARCHAR(20), FIxGodnost VARCHAR(20), "
    "FinPartida SMALLINT DEFAULT 0 NOT NULL)",
    "CREATE TABLE KLIENTY (Id VARCHAR(20) NOT NULL PRIMARY KEY, Text_Text VARCHAR(120), "
    "Mol VARCHAR(80), grupa VARCHAR(5), podgrupa VARCHAR(5))",
    // requests
    "CREATE TABLE F_ZAIAVKI (Godina INTEGER NOT NULL, Mesec INTEGER NOT NULL, "
    "NDoc VARCHAR(20) NOT NULL, NCust VARCHAR(20), Data DATE, Sar1 INTEGER, Sar2 INTEGER, "
    "PRIMARY KEY (Godina, Mesec, NDoc))",
    "CREATE INDEX F_ZAIAVKI_NDOC ON F_ZAIAVKI (NDoc)",
    "CREATE INDEX F_ZAIAVKI_DATA ON F_ZAIAVKI (Data)",
    "CREATE TABLE ZAIAVENIKOL (God INTEGER NOT NULL, Mes INTEGER NOT NULL, "
    "NDoc VARCHAR(20) NOT NULL, Rd INTEGER NOT NULL, St VARCHAR(20) NOT NULL, "
    "Skl VARCHAR(10), Sm VARCHAR(20), ZKol DOUBLE PRECISION DEFAULT 0 NOT NULL, "
    "ZSt DOUBLE PRECISION DEFAULT 0 NOT NULL, DKol DOUBLE PRECISION DEFAULT 0 NOT NULL, "
    "DSt DOUBLE PRECISION DEFAULT 0 NOT NULL, PoFakt SMALLINT DEFAULT 0 NOT NULL, "
    "PRIMARY KEY (God, Mes, NDoc, Rd))",
    // ledger: opening balances and history (A) and this system's postings (D)
    ledgerTable("S_AMK_A"),
    ledgerTable("S_AMK_D"),
    "CREATE INDEX S_AMK_A_KEY ON S_AMK_A (Godina, Smetka, An1, An2)",
    "CREATE INDEX S_AMK_D_KEY ON S_AMK_D (Godina, Smetka, An1, An2)",
    // numbered settings
    "CREATE TABLE NASTR (VidRab INTEGER NOT NULL, SubRab INTEGER NOT NULL, "
    "Nomer INTEGER NOT NULL, VidNastr INTEGER NOT NULL, Val VARCHAR(400), "
    "PRIMARY KEY (VidRab, SubRab, Nomer, VidNastr))",
    // stored documents: one row per document, one per record
    "CREATE SEQUENCE SEQ_ARHIV",
    "CREATE SEQUENCE SEQ_DOCS",
    "CREATE TABLE DOCS (Id INTEGER NOT NULL PRIMARY KEY, Ned INTEGER NOT NULL, "
    "Godina INTEGER NOT NULL, Mesec INTEGER NOT NULL, ArhNo1 INTEGER NOT NULL, "
    "ArhNo2 INTEGER NOT NULL, DocNo VARCHAR(40), Data DATE, UsrId INTEGER, "
    "Stored TIMESTAMP, UNIQUE (Ned, ArhNo1, ArhNo2), UNIQUE (Ned, Godina, ArhNo2))",
    "CREATE TABLE DOC_RECS (DocId INTEGER NOT NULL REFERENCES DOCS(Id), RecNo INTEGER NOT NULL, "
    "BelR INTEGER NOT NULL, Sud BLOB SUB_TYPE TEXT, PRIMARY KEY (DocId, RecNo))",
    "CREATE TABLE MPRE (DocNo VARCHAR(40) NOT NULL PRIMARY KEY, \"YEAR\" INTEGER, "
    "\"MONTH\" INTEGER, ArhNo1 INTEGER, ArhNo2 INTEGER, Data DATE, Ned INTEGER, "
    "DocId INTEGER REFERENCES DOCS(Id))",
    "CREATE TABLE SRV_LOG (Stamp TIMESTAMP NOT NULL, UserId INTEGER, MsgType VARCHAR(40), "
    "Msg VARCHAR(2000))",
};

// Tables the clients' own SQL may read (no users, no log, no documents).
const QStringList queryableTables = {"F_ZAIAVKI",  "ZAIAVENIKOL", "KLIENTY", "MAT",     "MRKA",
                                     "MRKA_METRO", "SKLD",        "S_AMK_A", "S_AMK_D", "NASTR",
                                     "ZVENA",      "SMETKI",      "FIRMA",   "MPRE"};

// Alias lists: an entry matches when the requested alias is in its list, compared without regard
// to case.
const QStringList fbdata = {"FBDATA"};
const QStringList orvan = {"@DbOrvan"};
const QStringList sys = {"@DbSys"};
const QStringList kart = {"@DbKart"};

// Shared by the Mat look-up and the Mat card array, written in the upper case that allowedField
// compares against.
const QStringList matFields = {"TEXT_TEXT", "TEXT_ALTTEXT", "FIRSTMR",   "STEKMR", "SECONDMR",
                               "GR",        "PARTIDA",      "ALTNUM",    "KOEF",   "GARPER",
                               "COLOR",     "FIXGODNOST",   "FINPARTIDA"};

// The same name can mean different tables under different aliases, for example Firma reads FIRMA
// under FBDATA and FIRMA_ORV under @DbOrvan. F_ZAIAVKI is keyed by NDOC alone, while its primary
// key also holds year and month, so its orderBy picks the latest year and month first. Mpre's YEAR
// and MONTH match the quoted upper-case columns of MPRE.
const QList<LookupTable> lookupTables = {
    {fbdata, "Firma", "FIRMA", {"ST_KEY"}, {"text"}, {"ST_VALUE"}, {}},
    {fbdata, "Skld", "SKLD", {"ID"}, {"text"}, {"TEXT_TEXT", "IDMOL", "MOL"}, {}},
    {fbdata, "Mat", "MAT", {"ID"}, {"text"}, matFields, {}},
    {fbdata, "Mrka", "MRKA", {"ID"}, {"int"}, {"TEXT_TEXT", "TEXTS_TEXT"}, {}},
    {fbdata, "Zvena", "ZVENA", {"ID"}, {"int"}, {"TEXT_TEXT"}, {}},
    {fbdata, "SPotr", "SPOTR", {"ID"}, {"int"}, {"SPOTRNM_TEXT"}, {}},
    {fbdata,
     "F_ZAIAVKI",
     "F_ZAIAVKI",
     {"NDOC"},
     {"text"},
     {"GODINA", "MESEC", "NDOC", "NCUST", "DATA", "SAR1", "SAR2"},
     "GODINA DESC, MESEC DESC"},
    {orvan,
     "Firma",
     "FIRMA_ORV",
     {"ID"},
     {"int"},
     {"F_TEXT", "F_BULSTAT", "F_DN", "FSCHET_TEXT", "CITY", "FADDR_TEXT", "FBOSS_TEXT",
      "FBOSS_PROF", "F_TEL", "F_FAX", "IZHNUM", "F_BANKA", "F_BKODSM", "F_EMAIL", "F_HTTP",
      "VETNOM"},
     {}},
    {sys,
     "Mpre",
     "MPRE",
     {"DOCNO"},
     {"text"},
     {"YEAR", "MONTH", "ARHNO1", "ARHNO2", "DATA", "NED"},
     {}},
};

// Card arrays use the same entry layout. Mrka_Metro has a two-column integer key in the order of
// the MRKA_METRO primary key.
const QList<LookupTable> cardArrays = {
    {orvan, "MS", "SMETKI", {"SMETKA"}, {"text"}, {"TEXT_TEXT"}, {}},
    {orvan, "MA", "SKLD", {"ID"}, {"text"}, {"TEXT_TEXT", "IDMOL", "MOL"}, {}},
    {orvan, "MAN", "KLIENTY", {"ID"}, {"text"}, {"TEXT_TEXT", "MOL", "GRUPA", "PODGRUPA"}, {}},
    {kart, "Mat", "MAT", {"ID"}, {"text"}, matFields, {}},
    {kart, "Mrka_Metro", "MRKA_METRO", {"FIRSTMR", "STEKMR"}, {"int", "int"}, {"K"}, {}},
};

// Only these three template tables, created by templateStatements, are handed out.
const QStringList borrowTables = {"SPREM", "SPRINTISK", "SPRINTISKOB"};

// Name and alias are both compared without regard to case, and the first matching entry in list
// order is returned.
std::optional<LookupTable> find(const QList<LookupTable>& list, const QString& alias,
                                const QString& name) {
    for (const LookupTable& t : list)
        if (t.name.compare(name, Qt::CaseInsensitive) == 0 &&
            t.aliases.contains(alias, Qt::CaseInsensitive))
            return t;
    return std::nullopt;
}

} // namespace

QStringList schemaStatements(const QString& queryUser) {
    // Data tables come before templates, and the grants come last, so every granted table already
    // exists.
    QStringList statements = dataStatements + templateStatements;
    // The user name is upper-cased before quoting because a quoted identifier keeps its case, so
    // "reader" is granted as "READER", the form an unquoted user name takes in Firebird.
    for (const QString& table : queryableTables)
        statements << "GRANT SELECT ON " + table + " TO USER " +
                          quotedIdentifier(queryUser.toUpper());
    return statements;
}

std::optional<LookupTable> findLookupTable(const QString& alias, const QString& name) {
    return find(lookupTables, alias, name);
}

std::optional<LookupTable> findCardArray(const QString& alias, const QString& name) {
    return find(cardArrays, alias, name);
}

std::optional<QString> findBorrowTable(const QString& name) {
    // Returns the list's own spelling, so "sprem" yields "SPREM" and the request's text never
    // reaches the SQL.
    for (const QString& table : borrowTables)
        if (table.compare(name, Qt::CaseInsensitive) == 0)
            return table;
    return std::nullopt;
}

std::optional<QString> allowedField(const LookupTable& table, const QString& field) {
    // The name is trimmed and upper-cased to match the upper-case field lists, so " text_text "
    // gives TEXT_TEXT, and a name outside the list gives nothing.
    const QString upper = field.trimmed().toUpper();
    if (table.fields.contains(upper))
        return upper;
    return std::nullopt;
}

QString quotedIdentifier(const QString& name) {
    QString quoted = name;
    // Embedded double quotes are doubled, so a"b becomes "a""b".
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}
