/*
 * Helpers that define and check the pick list's persistent fields against PickListFields and give
 * it two sum totals. They also turn request quantities and measure coefficients into stack/piece
 * text, classify accounts, and turn the totals into the bottom panel's status. DetailRef holds
 * either a plain pointer to the pick list or an owned detail dataset, never both, so that freeing
 * through it can only ever free the detail.
 */
#include "picking/PickList.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"

#include <cmath>

namespace {

// Names are compared without regard to case, so an aggregate that arrived with the template under
// a different case is not added a second time.
bool hasAggregate(const ClientDataSet& cds, const QString& name) {
    for (int i = 0; i < cds.AggregateCount(); ++i)
        if (cds.Aggregates(i)->AggregateName().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Only missing totals are added, so definePickList and preparePickList can both run on the same
// dataset. Aggregates are switched on every time.
void addTotals(ClientDataSet& cds) {
    if (!hasAggregate(cds, QStringLiteral("TotalZKol")))
        cds.AddAggregate(QStringLiteral("TotalZKol"), QStringLiteral("SUM(Amount)"));
    if (!hasAggregate(cds, QStringLiteral("TotalMKol")))
        cds.AddAggregate(QStringLiteral("TotalMKol"), QStringLiteral("SUM(ProdSum)"));
    cds.SetAggregatesActive(true);
}

const QColor StatusShort(0, 0, 255);
const QColor StatusDone(0, 128, 0);

} // namespace

void definePickList(ClientDataSet& TempCDS) {
    // Old field definitions are cleared first, so defining again does not duplicate fields.
    TempCDS.FieldDefs().Clear();
    for (const PickField& f : PickListFields)
        TempCDS.FieldDefs().Add(QLatin1String(f.Name), f.Type, f.Size);
    addTotals(TempCDS);
}

void preparePickList(ClientDataSet& TempCDS) {
    for (const PickField& f : PickListFields) {
        const QString name = QLatin1String(f.Name);
        const Field* field = TempCDS.FindField(name);
        if (!field)
            throw PickError(QStringLiteral("Field '%1' not found").arg(name));
        // Size is compared only for String fields; every other field in the table has size 0.
        if (field->DataType() != f.Type || (f.Type == FieldType::String && field->Size() != f.Size))
            throw PickError(
                QStringLiteral("Type mismatch for field '%1', expecting: %2(%3) actual: %4(%5)")
                    .arg(name, FieldTypeName(f.Type))
                    .arg(f.Size)
                    .arg(FieldTypeName(field->DataType()))
                    .arg(field->Size()));
    }
    TempCDS.SetIndexFieldNames(QLatin1String(PickListIndex));
    addTotals(TempCDS);
}

// For example, Q=35 and N=10 give S=3 and R=5, so the text is "3/5". Q=30 gives "3", and Q=7 gives
// "", since S is below 1.
QString stackPieceText(qint64 Q, qint64 N) {
    const qint64 S = Q / N;
    const qint64 R = Q % N;
    if (S < 1)
        return {};
    if (R == 0)
        return QString::number(S);
    return QStringLiteral("%1/%2").arg(S).arg(R);
}

qint64 packSize(const QString& K) {
    const long double k = StrToValue(K);
    // The negated test also turns NaN, as well as zero and negative values, into 0.
    if (!(k > 0))
        return 0;
    // With K=0.1 the inverse is 10, and truncating it gives a pack size of 10.
    const long double n = BestRound(1 / k, QStringLiteral("0."));
    // A pack beyond any quantity is as good as none, and would not fit the integer.
    if (!(n < 1e18L))
        return 0;
    return qint64(std::trunc(n));
}

QVariant MatOrStok(const QString& Smetka) {
    if (Smetka.startsWith(QLatin1String("302")))
        return 0;
    if (Smetka.startsWith(QLatin1String("304")))
        return 1;
    if (Smetka.startsWith(QLatin1String("303")))
        return 2;
    return {};
}

// TotalZKol 10 and TotalMKol 7 give a shortage of 3, and saving stays disabled. Only an exact
// match enables saving. A surplus shows the negative difference.
PickStatus pickStatus(double TotalZKol, double TotalMKol) {
    const double difference = TotalZKol - TotalMKol;
    if (difference > 0)
        return {QStringLiteral("НЕДОСТИГ: ") + FloatToStr(difference), StatusShort, false};
    if (difference == 0)
        return {QStringLiteral("ПРИКЛЮЧЕНА"), StatusDone, true};
    return {QStringLiteral("ИЗЛИШЪК: ") + FloatToStr(difference), StatusDone, false};
}

// Any owned detail is freed first, so Get() then returns the pick list.
void DetailRef::Refer(ClientDataSet& pickList) {
    Detail.reset();
    PickList = &pickList;
}

// The pick list pointer is cleared, so Get() returns the new detail. Moving in a new detail frees
// the old one.
void DetailRef::Own(std::unique_ptr<ClientDataSet> detail) {
    PickList = nullptr;
    Detail = std::move(detail);
}

void DetailRef::Release() {
    PickList = nullptr;
    Detail.reset();
}

void DetailRef::releaseDetail() {
    Detail.reset();
}
