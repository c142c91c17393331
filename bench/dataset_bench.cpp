// Dataset engine figures: appending pick-list rows with the index and both totals kept,
// FindKey, and stream save/load against a plain copy of the same bytes.
#include "dataset/ClientDataSet.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// One stream for all output, flushed once at the end of main.
QTextStream out(stdout);

// Every Post on this dataset updates the IsPrice2;MatNo;Part index and both SUM totals, and that
// upkeep is what the append and edit timings measure.
std::unique_ptr<ClientDataSet> pickList() {
    auto ds = std::make_unique<ClientDataSet>();
    auto& defs = ds->FieldDefs();
    defs.Add("MatNo", FieldType::String, 20);
    defs.Add("MatDesc", FieldType::String, 80);
    defs.Add("Amount", FieldType::Float);
    defs.Add("ProdSum", FieldType::Float);
    defs.Add("Value", FieldType::Float);
    defs.Add("Part", FieldType::String, 20);
    defs.Add("Smetka", FieldType::String, 20);
    defs.Add("An1", FieldType::String, 20);
    defs.Add("An2", FieldType::String, 20);
    defs.Add("MatOrStok", FieldType::Integer);
    defs.Add("VidPrice2", FieldType::String, 20);
    defs.Add("IsPrice2", FieldType::Boolean);
    defs.Add("ZGod", FieldType::Integer);
    defs.Add("ZMes", FieldType::Integer);
    defs.Add("ZNom", FieldType::String, 20);
    ds->CreateDataSet();
    ds->SetIndexFieldNames("IsPrice2;MatNo;Part");
    ds->AddAggregate("TotalZKol", "SUM(Amount)");
    ds->AddAggregate("TotalMKol", "SUM(ProdSum)");
    ds->SetAggregatesActive(true);
    return ds;
}

// Pads to six digits: 42 becomes "000042". Values come from rng.bounded(1000000), so they never
// exceed six digits.
QString matNo(int i) {
    return QString("%1").arg(i, 6, 10, QChar('0'));
}

// The texts and numbers of one row, made before timing so that only the dataset is measured.
struct RowData {
    QString MatNo, MatDesc, Part;
    double Amount;
    bool Complete;
};

// MatNo is random, so equal keys can occur in the index. Part is empty when i % 3 == 0 and
// otherwise i % 997 padded; for i = 5 it is "000005". Amount lies in 1..500, since bounded(500)
// gives 0..499. Complete holds for every fourth row.
RowData makeRow(int i, QRandomGenerator& rng) {
    return {matNo(int(rng.bounded(1000000))), QStringLiteral("Материал номер %1").arg(i),
            i % 3 ? QString("%1").arg(i % 997, 6, 10, QChar('0')) : QString(),
            double(1 + rng.bounded(500)), i % 4 == 0};
}

// Field objects fetched once, as a form keeps its persistent fields.
struct PickFields {
    // Each field is looked up by name here once, so the timed loops use pointers and never look
    // names up.
    explicit PickFields(ClientDataSet& ds)
        : MatNo(ds.FieldByName("MatNo"))
        , MatDesc(ds.FieldByName("MatDesc"))
        , Amount(ds.FieldByName("Amount"))
        , ProdSum(ds.FieldByName("ProdSum"))
        , Value(ds.FieldByName("Value"))
        , Part(ds.FieldByName("Part"))
        , Smetka(ds.FieldByName("Smetka"))
        , An1(ds.FieldByName("An1"))
        , MatOrStok(ds.FieldByName("MatOrStok"))
        , VidPrice2(ds.FieldByName("VidPrice2"))
        , IsPrice2(ds.FieldByName("IsPrice2"))
        , ZGod(ds.FieldByName("ZGod"))
        , ZMes(ds.FieldByName("ZMes"))
        , ZNom(ds.FieldByName("ZNom")) {}
    Field *MatNo, *MatDesc, *Amount, *ProdSum, *Value, *Part, *Smetka, *An1, *MatOrStok, *VidPrice2,
        *IsPrice2, *ZGod, *ZMes, *ZNom;
};

// Fills every field except An2 and posts once. The constant texts are static so that no string is
// built per row.
void appendRow(ClientDataSet& ds, const PickFields& f, const RowData& r) {
    static const QString smetka("3021"), an1("12"), stack("3/5"), nom("4711");
    ds.Append();
    f.MatNo->SetAsString(r.MatNo);
    f.MatDesc->SetAsString(r.MatDesc);
    f.Amount->SetAsFloat(r.Amount);
    f.ProdSum->SetAsFloat(0);
    f.Value->SetAsFloat(0);
    f.Part->SetAsString(r.Part);
    f.Smetka->SetAsString(smetka);
    f.An1->SetAsString(an1);
    f.MatOrStok->SetAsInteger(0);
    f.VidPrice2->SetAsString(stack);
    f.IsPrice2->SetAsBoolean(r.Complete);
    f.ZGod->SetAsInteger(2026);
    f.ZMes->SetAsInteger(12);
    f.ZNom->SetAsString(nom);
    ds.Post();
}

double ms(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// Best of several runs, in milliseconds.
template <typename F> double best(int runs, F f) {
    // Starting at 1e300 makes the first run always the best so far. Taking the minimum discards
    // runs slowed by other work.
    double b = 1e300;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        f();
        b = std::min(b, ms(t));
    }
    return b;
}

} // namespace

int main() {
    constexpr int Rows = 100000;
    // The fixed seed gives the same rows and keys on every run, so the figures can be compared
    // across builds.
    QRandomGenerator rng(42);

    // Appending, timed per block of 10,000 rows: flat block times mean O(log n) per row.
    std::vector<RowData> rows;
    for (int i = 0; i < Rows; ++i)
        rows.push_back(makeRow(i, rng));
    auto ds = pickList();
    const PickFields fields(*ds);
    QElapsedTimer total;
    total.start();
    out << "append " << Rows << " pick-list rows (index IsPrice2;MatNo;Part, 2 SUM aggregates)\n";
    // Ten blocks of 10,000 rows each. The per-row figure is ms * 1000 / 10000, so a 25 ms block
    // prints 2.50 us/row.
    for (int block = 0; block < Rows / 10000; ++block) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < 10000; ++i)
            appendRow(*ds, fields, rows[size_t(block * 10000 + i)]);
        out << QString("  rows %1-%2: %3 us/row\n")
                   .arg(block * 10000 + 1, 6)
                   .arg((block + 1) * 10000, 6)
                   .arg(ms(t) * 1000 / 10000, 0, 'f', 2);
    }
    // Printing TotalZKol uses the maintained total, so it can be checked against the appended
    // Amounts.
    out << QString("  total %1 ms; TotalZKol %2\n")
               .arg(ms(total), 0, 'f', 1)
               .arg(ds->AggregateByName("TotalZKol")->AsFloat(), 0, 'f', 0);

    // Aggregate upkeep: one edit+post and a read of both totals, on a small and the big table.
    auto editPost = [](ClientDataSet& set, int n) {
        // Edits the current record n times, posting each change and reading both totals. sink is
        // returned so that the reads count as used. The result is microseconds per edit from the
        // best of three runs.
        Field* amount = set.FieldByName("Amount");
        Aggregate* z = set.AggregateByName("TotalZKol");
        Aggregate* m = set.AggregateByName("TotalMKol");
        double sink = 0;
        const double t = best(3, [&] {
            for (int i = 0; i < n; ++i) {
                set.Edit();
                amount->SetAsFloat(i % 7);
                set.Post();
                sink += z->AsFloat() + m->AsFloat();
            }
        });
        return std::make_pair(t * 1000 / n, sink);
    };
    // Built from the first 1,000 of the same rows, so the two tables differ only in size.
    auto small = pickList();
    const PickFields smallFields(*small);
    for (int i = 0; i < 1000; ++i)
        appendRow(*small, smallFields, rows[size_t(i)]);
    // Both datasets are positioned on a record, so the Edit calls have a current record to change.
    small->First();
    ds->First();
    const auto smallCost = editPost(*small, 10000);
    const auto bigCost = editPost(*ds, 10000);
    out << QString("edit+post+read totals: %1 us on 1,000 rows, %2 us on 100,000 rows\n")
               .arg(smallCost.first, 0, 'f', 2)
               .arg(bigCost.first, 0, 'f', 2);

    // FindKey
    QList<QVariantList> keys;
    // Keys follow the index order IsPrice2;MatNo;Part, with false and an empty Part. Random
    // numbers miss most stored rows, and a miss still costs a full search.
    for (int i = 0; i < 10000; ++i)
        keys << QVariantList{false, matNo(int(rng.bounded(1000000))), QString()};
    int found = 0;
    const double findMs = best(3, [&] {
        // found is reset each run, so the printed count is that of a single run.
        found = 0;
        for (const QVariantList& k : keys)
            found += ds->FindKey(k) ? 1 : 0;
    });
    out << QString("10,000 FindKey: %1 ms (%2 us each, %3 found)\n")
               .arg(findMs, 0, 'f', 1)
               .arg(findMs * 1000 / 10000, 0, 'f', 2)
               .arg(found);

    // Streams against a plain copy of the same bytes.
    QByteArray bytes;
    // Each run saves into a fresh buffer. bytes keeps the last result, which the load and copy
    // timings then use.
    const double saveMs = best(3, [&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ds->SaveToStream(buffer);
        bytes = buffer.data();
    });
    // The loaded datasets are freed after timing: freeing is not loading.
    std::vector<std::unique_ptr<ClientDataSet>> loaded;
    // Each run loads into a new dataset kept in loaded. A row count other than Rows aborts, so a
    // faster but lossy load cannot pass.
    const double loadMs = best(3, [&] {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        loaded.push_back(std::make_unique<ClientDataSet>());
        loaded.back()->LoadFromStream(buffer);
        if (loaded.back()->RecordCount() != Rows)
            qFatal("load lost rows");
    });
    loaded.clear();
    // The baseline copies the same number of bytes. The last-byte check uses the copy, and the
    // best of five runs is taken.
    const double copyMs = best(5, [&] {
        QByteArray copy(bytes.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), bytes.constData(), size_t(bytes.size()));
        if (copy.back() != bytes.back())
            qFatal("copy failed");
    });
    // Megabytes here are 1e6 bytes. The rate is mb / ms * 1000, so 20 MB in 10 ms prints 2000
    // MB/s.
    const double mb = double(bytes.size()) / 1e6;
    out << QString("stream of %1 rows: %2 MB\n").arg(Rows).arg(mb, 0, 'f', 1);
    out << QString("  plain copy: %1 ms (%2 MB/s)\n")
               .arg(copyMs, 0, 'f', 2)
               .arg(mb / copyMs * 1000, 0, 'f', 0);
    // The ratio is how many copies' time the save takes: 40 ms against a 4 ms copy prints 10.0.
    out << QString("  save:       %1 ms (%2 MB/s), ratio to copy %3\n")
               .arg(saveMs, 0, 'f', 2)
               .arg(mb / saveMs * 1000, 0, 'f', 0)
               .arg(saveMs / copyMs, 0, 'f', 1);
    out << QString("  load:       %1 ms (%2 MB/s), ratio to copy %3\n")
               .arg(loadMs, 0, 'f', 2)
               .arg(mb / loadMs * 1000, 0, 'f', 0)
               .arg(loadMs / copyMs, 0, 'f', 1);
    out.flush();
    return 0;
}
