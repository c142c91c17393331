#include "appserver/ResultSets.h"

#include "appserver/Attachment.h"
#include "dataset/ClientDataSet.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <memory>

QString valueText(const QVariant& value) {
    if (value.isNull())
        return {};
    switch (value.typeId()) {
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

FieldType fieldType(const QSqlField& field) {
    switch (field.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
        return FieldType::Integer;
    case QMetaType::LongLong:
        return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QDateTime:
    case QMetaType::QTime:
        return FieldType::DateTime;
    case QMetaType::QString:
        return field.length() > 0 && field.length() <= 8000 ? FieldType::String : FieldType::Memo;
    default:
        return FieldType::Memo;
    }
}

// Two result columns may share a name (A.Id, B.Id); a dataset may not.
QString uniqueName(const QString& name, const FieldDefList& defs) {
    QString candidate = name.isEmpty() ? QString("F") : name;
    for (int n = 1; defs.IndexOf(candidate) >= 0; ++n)
        candidate = QString("%1_%2").arg(name).arg(n);
    return candidate;
}

// An executed query as rows to pack.
class QueryRows : public ResultRows {
public:
    explicit QueryRows(QSqlQuery& query)
        : query_(query) {}
    QList<ResultColumn> columns() const override {
        QList<ResultColumn> list;
        const QSqlRecord record = query_.record();
        for (int i = 0; i < record.count(); ++i) {
            const QSqlField f = record.field(i);
            const FieldType type = fieldType(f);
            // The driver reports bytes; the connection speaks UTF-8, up to four bytes a character.
            const int size = type == FieldType::String ? std::max(1, int(f.length()) / 4) : 0;
            list.append({f.name(), type, size});
        }
        return list;
    }
    bool next() override { return query_.next(); }
    QVariant value(int column) const override { return query_.value(column); }

private:
    QSqlQuery& query_;
};

class ReadRows : public ResultRows {
public:
    explicit ReadRows(const ReadResult& result)
        : result_(result) {}
    QList<ResultColumn> columns() const override { return result_.columns; }
    bool next() override { return ++row_ < result_.rows.size(); }
    QVariant value(int column) const override { return result_.rows[row_][column]; }

private:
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
            if (v.typeId() == QMetaType::QByteArray)
                v = QString::fromUtf8(v.toByteArray());
            if (v.isNull())
                continue;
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

QByteArray packQuery(QSqlQuery& query, bool memTable, qint64* rows) {
    QueryRows source(query);
    return packRows(source, memTable, rows);
}
