/*
 * Converts values to exchange text and copies result rows into a client dataset packet. packRows
 * defines one field per column, in column order, so field i receives column i of each row.
 * ReadRows adapts an already fetched ReadResult to the same row interface, and packResult uses it
 * for that purpose.
 */
#include "appserver/ResultSets.h"

#include "appserver/Attachment.h"
#include "dataset/ClientDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <memory>

QString valueText(const QVariant& value) {
    if (value.isNull())
        return {};
    switch (value.typeId()) {
    // Example: 0.1 gives "0.1" and 1e20 gives "100000000000000000000". The C locale supplies "."
    // as the decimal point and no group separators.
    case QMetaType::Double:
    case QMetaType::Float:
        // The fewest digits that read back as the same number, never with an exponent.
        return QLocale::c().toString(value.toDouble(), 'f', QLocale::FloatingPointShortest);
    case QMetaType::Bool:
        return value.toBool() ? "True" : "False";
    case QMetaType::QDate:
        return value.toDate().toString("dd.MM.yyyy");
    case QMetaType::QDateTime:
        return value.toDateTime().toString("dd.MM.yyyy hh:mm:ss");
    default:
        return value.toString();
    }
}

namespace {

// Two result columns may share a name (A.Id, B.Id); a dataset may not.
QString uniqueName(const QString& name, const FieldDefList& defs) {
    QString candidate = name.isEmpty() ? QString("F") : name;
    // Example: columns Id, Id, Id become Id, Id_1, Id_2. A second unnamed column becomes "_1",
    // because the suffix is added to the original name rather than to "F".
    for (int n = 1; defs.IndexOf(candidate) >= 0; ++n)
        candidate = QString("%1_%2").arg(name).arg(n);
    return candidate;
}

class ReadRows : public ResultRows {
public:
    explicit ReadRows(const ReadResult& result)
        : result_(result) {}
    QList<ResultColumn> columns() const override { return result_.columns; }
    // row_ starts at -1, so the first next() lands on row 0 and returns false at once for an empty
    // result.
    bool next() override { return ++row_ < result_.rows.size(); }
    QVariant value(int column) const override { return result_.rows[row_][column]; }

private:
    // Holds a reference only, so the ReadResult must outlive these rows, as it does for the stack
    // object in packResult.
    const ReadResult& result_;
    qsizetype row_ = -1;
};

} // namespace

QByteArray packRows(ResultRows& rows, bool memTable, qint64* count) {
    std::unique_ptr<ClientDataSet> set =
        memTable ? std::make_unique<MemTable>() : std::make_unique<ClientDataSet>();
    const QList<ResultColumn> columns = rows.columns();
    for (const ResultColumn& c : columns)
        set->FieldDefs().Add(uniqueName(c.name, set->FieldDefs()), c.type, c.size);
    set->CreateDataSet();
    qint64 n = 0;
    while (rows.next()) {
        set->Append();
        for (int i = 0; i < columns.size(); ++i) {
            QVariant v = rows.value(i);
            // Byte arrays are taken as UTF-8 text. Null values are skipped, leaving that field
            // unset in the appended row.
            if (v.typeId() == QMetaType::QByteArray)
                v = QString::fromUtf8(v.toByteArray());
            if (v.isNull())
                continue;
            // A time alone is written as a date-time on 30 Dec 1899.
            if (v.typeId() == QMetaType::QTime)
                set->Fields(i)->SetAsDateTime(QDateTime(QDate(1899, 12, 30), v.toTime()));
            else
                set->Fields(i)->SetValue(v);
        }
        set->Post();
        ++n;
    }
    if (count)
        *count = n;
    return set->SaveToBytes();
}

QByteArray packResult(const ReadResult& result, bool memTable) {
    ReadRows rows(result);
    return packRows(rows, memTable);
}
