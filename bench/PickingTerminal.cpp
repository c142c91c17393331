/*
 * Drives one simulated picking terminal through the calls a real client makes: logging on and into
 * a firm, loading demo request 1001, scanning three lots and saving an issue document, each step
 * checked through expect. logOn must come first, since every other step goes through client(),
 * which throws while no client is held. storedTotals opens the database directly and counts, for
 * document numbers matching a LIKE pattern, the documents, the partial ones, the MPRE and DOCS
 * rows without a partner, the duplicate numbers, and the Godina and ArhNo2 pairs held by more than
 * one document.
 */
#include "bench/PickingTerminal.h"

#include "appserver/AppDatabase.h"
#include "dataset/ClientDataSet.h"

#include <QSqlQuery>
#include <stdexcept>

namespace {

struct PickedLot {
    const char* material;
    const char* lot;
};
// Lines of demo request 1001, one piece of a lot in stock in warehouse 1 each.
constexpr PickedLot picked[] = {{"0001", "240110"}, {"0003", "240115"}, {"0005", "240501"}};

// User 2 takes the third entry and every other user the second; the first is never chosen.
const char* const passwords[] = {"", "1111", "2222"};

void expect(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

// Builds the stock query as literal SQL. For each lot of the material under account '302' and An1
// '1' in today's year, the balance is the opening value plus the monthly debits up to today's
// month, minus the same for credits, summed over S_AMK_A and S_AMK_D. Only lots with FinPartida 0
// and a positive balance are kept. In March, for example, the debit part is
// (DtNach+DtM1+DtM2+DtM3).
QString stockSql(const QString& material, const QDate& today) {
    QString dt = "(DtNach";
    QString kt = "(KtNach";
    for (int i = 1; i <= today.month(); ++i) {
        dt += "+DtM" + QString::number(i);
        kt += "+KtM" + QString::number(i);
    }
    dt += ") ";
    kt += ") ";
    const QString y = QString::number(today.year());
    const QString like = "'" + material + ".%'";
    return "Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_A A Where (A.Godina=" + y +
           ")And(A.Smetka='302')And(A.An1='1')And(A.An2 like " + like +
           ")And(A.BelK=0)Union All Select An2," + dt + "-" + kt +
           " As NalKol From S_AMK_D D Where (D.Godina=" + y +
           ")And(D.Smetka='302')And(D.An1='1')And(D.An2 like " + like +
           ")And(D.BelK=0)) Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 Group "
           "By AN2 having Sum(NalKol)>0";
}

} // namespace

PickingTerminal::PickingTerminal(quint16 port, int user, const QDate& requestDate)
    : port_(port)
    , user_(user)
    , requestDate_(requestDate) {}

AppServerClient& PickingTerminal::client() {
    if (!client_)
        throw std::runtime_error("not logged on");
    return *client_;
}

void PickingTerminal::logOn() {
    // The old client goes first, and the new one is kept only after every step succeeds, so a
    // failed log-on leaves the terminal logged off.
    client_.reset();
    auto c = std::make_unique<AppServerClient>(port_, QString::number(user_),
                                               passwords[user_ == 2 ? 2 : 1]);
    c->proxy->GetServerVersion(true);
    QString session;
    int lang = 0;
    int lastFid = 0;
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    c->proxy->UserInit(QString::number(user_), session, lang, lastFid, stream, size);
    // The firm is the one UserInit reports as last used.
    expect(c->logIntoFirm(lastFid), "firm log-in refused");
    QString text;
    expect(c->proxy->NoToName("@DBOrvan", "Firma", "F_Text,F_Tel,VetNom", "", text), "no firm");
    for (const char* card : {"MS", "MA", "MAN"})
        c->proxy->RemKartArray_OpenKart("@DbOrvan", card, false);
    c->proxy->RemKartArray_OpenKart("@DbKart", "Mat", false);
    client_ = std::move(c);
}

void PickingTerminal::logOff() {
    client_.reset();
}

void PickingTerminal::loadRequest() {
    AppServerClient& c = client();
    c.proxy->FindNumDocument("MPre", "1001", "@DbSys", "");
    QString request;
    expect(c.proxy->NoToName("FBDATA", "F_ZAIAVKI", "Godina,Mesec,Sar1,Sar2,Data", "1001", request),
           "request 1001 not found");
    // NoToName joins the requested fields with NUL characters: Godina, Mesec, Sar1, Sar2, Data. A
    // missing field gives an empty string through value and reads as 0.
    const QStringList keys = request.split(QChar(0));
    QString sums;
    expect(c.proxy->GetSQLResultFields(
               "Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left join "
               "\"MAT\" mat on (mat.id=zk.st)  Where (God=" +
                   keys.value(0) + ")And(Mes=" + keys.value(1) +
                   ")And(NDoc='1001')And (Mat.Gr in ('01','02'))",
               "ZKol,DKol", sums, 1),
           "request sums refused");
    int user = 0;
    std::unique_ptr<QIODevice> document;
    qint64 size = 0;
    qint64 idx = 0;
    expect(c.proxy->ExtractDocument(keys.value(0).toInt(), keys.value(1).toInt(), 610,
                                    keys.value(2).toInt(), keys.value(3).toInt(), true, user,
                                    document, size, idx, true, "", ""),
           "request document not found");
    ClientDataSet set;
    set.LoadFromStream(*document);
    // More than one record means a header plus at least one line.
    expect(set.RecordCount() > 1, "request document without lines");
}

void PickingTerminal::scanAll() {
    AppServerClient& c = client();
    const QDate today = QDate::currentDate();
    // For each lot the terminal looks up the card, asks for its balance, and runs the stock query
    // for its material.
    for (const PickedLot& p : picked) {
        const QString key = QString(p.material) + "." + p.lot;
        QString text;
        expect(c.proxy->NoToName("FBDATA", "MAT", "Text_AltText,FirstMr,StekMr,Gr", key, text),
               "lot card not found");
        c.saldo(key);
        expect(c.stock(stockSql(p.material, today)) != nullptr, "stock query refused");
    }
}

bool PickingTerminal::save(const QString& number) {
    QList<DocLine> lines;
    for (const PickedLot& p : picked)
        lines.append({p.material, p.lot, 1, "1001"});
    qint64 sar1 = 0;
    qint64 sar2 = 0;
    AppServerClient& c = client();
    // A save the server refuses returns false, and nothing is read back.
    if (!c.sobra(issueDocument(number, lines, requestDate_), sar1, sar2, user_))
        return false;
    // Read back as the printed report reads it.
    const QDate today = QDate::currentDate();
    int user = 0;
    std::unique_ptr<QIODevice> document;
    qint64 size = 0;
    qint64 idx = 0;
    // Reads the document back through the Sar1 and Sar2 that sobra filled, in the current year and
    // month. It must hold the header plus LinesPerDocument lines.
    expect(c.proxy->ExtractDocument(today.year(), today.month(), 301, int(sar1), int(sar2), true,
                                    user, document, size, idx, true, "", ""),
           "saved document not found");
    ClientDataSet set;
    set.LoadFromStream(*document);
    expect(set.RecordCount() == LinesPerDocument + 1, "saved document not whole");
    return true;
}

bool PickingTerminal::stored(const QString& number) {
    return client().proxy->FindNumDocument("MPre", number, "@DbSys", "");
}

StoredTotals storedTotals(const DbSettings& settings, const QString& numbers) {
    AppDatabase db(settings);
    StoredTotals t;
    {
        QSqlQuery q(db.owner());
        // Each count binds numbers as the LIKE pattern and reads the single result row; the one
        // query object is reused for each statement.
        const auto count = [&](const QString& sql) {
            q.prepare(sql);
            q.addBindValue(numbers);
            execOrThrow(q);
            q.next();
            return q.value(0).toLongLong();
        };
        t.documents = count("SELECT COUNT(*) FROM DOCS WHERE Ned = 301 AND DocNo LIKE ?");
        // A document counts as partial when its DOC_RECS rows differ from the header plus
        // LinesPerDocument.
        t.partial = count(QString("SELECT COUNT(*) FROM DOCS D WHERE Ned = 301 AND DocNo LIKE ? "
                                  "AND (SELECT COUNT(*) FROM DOC_RECS R WHERE R.DocId = D.Id) "
                                  "<> %1")
                              .arg(PickingTerminal::LinesPerDocument + 1));
        // Adds both directions: MPRE rows with no DocId or one that points at no document, and
        // documents with no MPRE row pointing at them.
        t.unpaired = count("SELECT COUNT(*) FROM MPRE M WHERE DocNo LIKE ? AND (DocId IS NULL OR "
                           "NOT EXISTS (SELECT 1 FROM DOCS D WHERE D.Id = M.DocId))") +
                     count("SELECT COUNT(*) FROM DOCS D WHERE Ned = 301 AND DocNo LIKE ? AND NOT "
                           "EXISTS (SELECT 1 FROM MPRE M WHERE M.DocId = D.Id)");
        t.duplicates = count("SELECT COUNT(*) FROM (SELECT DocNo FROM DOCS WHERE Ned = 301 AND "
                             "DocNo LIKE ? GROUP BY DocNo HAVING COUNT(*) > 1)");
        t.sharedPlaces = count("SELECT COUNT(*) FROM (SELECT Godina, ArhNo2 FROM DOCS WHERE Ned = "
                               "301 AND DocNo LIKE ? GROUP BY Godina, ArhNo2 HAVING COUNT(*) > 1)");
    }
    // The inner block has already destroyed the query, so the thread's connections close with no
    // query still using them.
    db.closeThreadConnections();
    return t;
}
