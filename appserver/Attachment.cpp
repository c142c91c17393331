#include "appserver/Attachment.h"

#include "appserver/FirebirdApi.h"

#include <QAtomicInteger>
#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <cstdlib>
#include <cstring>
#include <ibase.h>
#include <limits>
#include <vector>

static_assert(std::is_same_v<isc_db_handle, unsigned int>);

namespace {

// Dates travel as days since 17 November 1858, times of day in 1/10000 s.
const QDate dayZero(1858, 11, 17);

[[noreturn]] void throwStatus(const ISC_STATUS* status, const QString& context) {
    throw DatabaseError((statusText(status) + " [" + context.left(80) + "]").toStdString());
}

void check(const ISC_STATUS* status, const QString& context) {
    if (status[0] == 1 && status[1] != 0)
        throwStatus(status, context);
}

struct SqldaDeleter {
    void operator()(XSQLDA* da) const { std::free(da); }
};
using Sqlda = std::unique_ptr<XSQLDA, SqldaDeleter>;

Sqlda allocSqlda(int count) {
    const int n = std::max(count, 1);
    Sqlda da(static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n))));
    da->version = SQLDA_VERSION1;
    da->sqln = short(n);
    return da;
}

int bytesPerCharacter(short charset) {
    switch (charset & 0xFF) {
    case 4: // UTF8
        return 4;
    case 3: // UNICODE_FSS
        return 3;
    default:
        return 1;
    }
}

int characters(const XSQLVAR& v) {
    return v.sqllen / bytesPerCharacter(v.sqlsubtype);
}

ResultColumn columnOf(const XSQLVAR& v) {
    ResultColumn c{QString::fromUtf8(v.aliasname, v.aliasname_length), FieldType::Memo, 0};
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
        if (characters(v) > 0 && characters(v) <= 2000) {
            c.type = FieldType::String;
            c.size = characters(v);
        }
        break;
    case SQL_SHORT:
    case SQL_LONG:
        c.type = v.sqlscale == 0 ? FieldType::Integer : FieldType::Float;
        break;
    case SQL_INT64:
        c.type = v.sqlscale == 0 ? FieldType::LargeInt : FieldType::Float;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        c.type = FieldType::Float;
        break;
    case SQL_TYPE_DATE:
        c.type = FieldType::Date;
        break;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
        c.type = FieldType::DateTime;
        break;
    case SQL_BOOLEAN:
        c.type = FieldType::Boolean;
        break;
    case SQL_BLOB:
        break;
    default:
        throw DatabaseError("Unsupported column type " + std::to_string(v.sqltype) + " of " +
                            c.name.toStdString());
    }
    return c;
}

double scaled(qint64 value, short scale) {
    double result = double(value);
    for (short s = scale; s < 0; ++s)
        result /= 10;
    for (short s = scale; s > 0; --s)
        result *= 10;
    return result;
}

} // namespace

class Attachment::Statement {
public:
    Statement(isc_db_handle* db, isc_tr_handle* tr, const QString& sql);
    ~Statement();
    ReadResult run(isc_db_handle* db, isc_tr_handle* tr, const QVariantList& params);

private:
    void bind(const QVariantList& params);
    QVariant value(isc_db_handle* db, isc_tr_handle* tr, int column);
    QString readBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id, bool text,
                     QByteArray* bytes);

    QString sql_;
    isc_stmt_handle handle_ = 0;
    Sqlda in_;
    Sqlda out_;
    std::vector<QByteArray> inData_;
    std::vector<short> inNull_;
    std::vector<XSQLVAR> described_; // the parameters as the engine described them
    std::vector<QByteArray> outData_;
    std::vector<short> outNull_;
    QList<ResultColumn> columns_;
};

Attachment::Statement::Statement(isc_db_handle* db, isc_tr_handle* tr, const QString& sql)
    : sql_(sql) {
    ISC_STATUS_ARRAY status{};
    isc_dsql_allocate_statement(status, db, &handle_);
    check(status, sql);
    const QByteArray utf8 = sql.toUtf8();
    out_ = allocSqlda(20);
    isc_dsql_prepare(status, tr, &handle_, 0, utf8.constData(), SQL_DIALECT_V6, out_.get());
    check(status, sql);
    if (out_->sqld > out_->sqln) {
        out_ = allocSqlda(out_->sqld);
        isc_dsql_describe(status, &handle_, SQL_DIALECT_V6, out_.get());
        check(status, sql);
    }
    in_ = allocSqlda(10);
    isc_dsql_describe_bind(status, &handle_, SQL_DIALECT_V6, in_.get());
    check(status, sql);
    if (in_->sqld > in_->sqln) {
        in_ = allocSqlda(in_->sqld);
        isc_dsql_describe_bind(status, &handle_, SQL_DIALECT_V6, in_.get());
        check(status, sql);
    }
    in_->sqln = in_->sqld;
    described_.assign(in_->sqlvar, in_->sqlvar + in_->sqld);
    inData_.resize(in_->sqld);
    inNull_.resize(in_->sqld);

    outData_.resize(out_->sqld);
    outNull_.resize(out_->sqld);
    for (int i = 0; i < out_->sqld; ++i) {
        XSQLVAR& v = out_->sqlvar[i];
        columns_ << columnOf(v);
        const int extra = (v.sqltype & ~1) == SQL_VARYING ? 2 : 0;
        outData_[i] = QByteArray(v.sqllen + extra, '\0');
        v.sqldata = outData_[i].data();
        v.sqlind = &outNull_[i];
        v.sqltype |= 1; // nulls are reported through sqlind
    }
}

Attachment::Statement::~Statement() {
    ISC_STATUS_ARRAY status{};
    isc_dsql_free_statement(status, &handle_, DSQL_drop);
}

void Attachment::Statement::bind(const QVariantList& params) {
    if (params.size() != qsizetype(described_.size()))
        throw DatabaseError(QString("%1 values for %2 parameters [%3]")
                                .arg(params.size())
                                .arg(described_.size())
                                .arg(sql_.left(80))
                                .toStdString());
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant& p = params[i];
        const XSQLVAR& d = described_[i];
        XSQLVAR& v = in_->sqlvar[i];
        v = d;
        v.sqlind = &inNull_[i];
        inNull_[i] = p.isNull() ? -1 : 0;
        v.sqltype = short(d.sqltype | 1);
        if (p.isNull()) {
            v.sqldata = nullptr;
            continue;
        }
        const auto doesNotFit = [&] {
            throw ValueDoesNotFit(QString("'%1' does not fit parameter %2 [%3]")
                                      .arg(p.toString().left(40))
                                      .arg(i + 1)
                                      .arg(sql_.left(80))
                                      .toStdString());
        };
        QByteArray& data = inData_[i];
        const short type = short(d.sqltype & ~1);
        if (type == SQL_TEXT || type == SQL_VARYING) {
            const QString text = p.toString();
            data = text.toUtf8();
            const int characters = d.sqllen / bytesPerCharacter(d.sqlsubtype);
            if (text.toUcs4().size() > characters || data.size() > d.sqllen)
                doesNotFit();
            v.sqltype = SQL_TEXT | 1;
            v.sqllen = short(data.size());
        } else if ((type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) &&
                   d.sqlscale == 0) {
            bool ok = false;
            const qlonglong n = p.typeId() == QMetaType::QString
                                    ? p.toString().trimmed().toLongLong(&ok)
                                    : p.toLongLong(&ok);
            const bool exact = ok && (p.typeId() != QMetaType::Double || double(n) == p.toDouble());
            const qlonglong limit = type == SQL_SHORT  ? std::numeric_limits<short>::max()
                                    : type == SQL_LONG ? std::numeric_limits<int>::max()
                                                       : std::numeric_limits<qlonglong>::max();
            if (!exact || n > limit || n < -limit - 1)
                doesNotFit();
            data = QByteArray(reinterpret_cast<const char*>(&n), sizeof n);
            v.sqltype = SQL_INT64 | 1;
            v.sqllen = sizeof n;
        } else if (type == SQL_TYPE_DATE) {
            const QDate date = p.toDate();
            if (!date.isValid())
                doesNotFit();
            const ISC_DATE days = ISC_DATE(dayZero.daysTo(date));
            data = QByteArray(reinterpret_cast<const char*>(&days), sizeof days);
        } else if (type == SQL_TIMESTAMP) {
            const QDateTime stamp = p.toDateTime();
            if (!stamp.isValid())
                doesNotFit();
            ISC_TIMESTAMP ts{ISC_DATE(dayZero.daysTo(stamp.date())),
                             ISC_TIME(stamp.time().msecsSinceStartOfDay() * 10)};
            data = QByteArray(reinterpret_cast<const char*>(&ts), sizeof ts);
        } else if (type == SQL_BOOLEAN) {
            const FB_BOOLEAN b = p.toBool() ? FB_TRUE : FB_FALSE;
            data = QByteArray(reinterpret_cast<const char*>(&b), sizeof b);
        } else if (type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT ||
                   type == SQL_SHORT || type == SQL_LONG || type == SQL_INT64) {
            bool ok = false;
            const double x = p.toDouble(&ok);
            if (!ok)
                doesNotFit();
            data = QByteArray(reinterpret_cast<const char*>(&x), sizeof x);
            v.sqltype = SQL_DOUBLE | 1;
            v.sqllen = sizeof x;
            v.sqlscale = 0;
        } else {
            throw DatabaseError(QString("Unsupported parameter type %1 [%2]")
                                    .arg(d.sqltype)
                                    .arg(sql_.left(80))
                                    .toStdString());
        }
        v.sqldata = data.data();
    }
}

QString Attachment::Statement::readBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD* id,
                                        bool text, QByteArray* bytes) {
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db, tr, &blob, id, 0, nullptr);
    check(status, sql_);
    QByteArray data;
    char buffer[16384];
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob, &length, sizeof buffer, buffer);
        if (rc != 0 && rc != isc_segment) {
            if (rc == isc_segstr_eof)
                break;
            ISC_STATUS_ARRAY ignored{};
            isc_close_blob(ignored, &blob);
            throwStatus(status, sql_);
        }
        data.append(buffer, length);
    }
    isc_close_blob(status, &blob);
    if (text)
        return QString::fromUtf8(data);
    *bytes = data;
    return {};
}

QVariant Attachment::Statement::value(isc_db_handle* db, isc_tr_handle* tr, int column) {
    const XSQLVAR& v = out_->sqlvar[column];
    if (outNull_[column] == -1)
        return {};
    const char* data = v.sqldata;
    const auto as = [data](auto sample) {
        decltype(sample) x;
        std::memcpy(&x, data, sizeof x);
        return x;
    };
    switch (v.sqltype & ~1) {
    case SQL_TEXT: {
        // A CHAR comes padded to its size in bytes; its value is its first characters.
        const QString text = QString::fromUtf8(data, v.sqllen);
        const QList<uint> ucs4 = text.toUcs4();
        return ucs4.size() > characters(v)
                   ? QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()),
                                       characters(v))
                   : text;
    }
    case SQL_VARYING: {
        const auto length = as(short{});
        return QString::fromUtf8(data + 2, length);
    }
    case SQL_SHORT:
        return v.sqlscale == 0 ? QVariant(int(as(short{})))
                               : QVariant(scaled(as(short{}), v.sqlscale));
    case SQL_LONG:
        return v.sqlscale == 0 ? QVariant(int(as(ISC_LONG{})))
                               : QVariant(scaled(as(ISC_LONG{}), v.sqlscale));
    case SQL_INT64:
        return v.sqlscale == 0 ? QVariant(qlonglong(as(ISC_INT64{})))
                               : QVariant(scaled(as(ISC_INT64{}), v.sqlscale));
    case SQL_FLOAT:
        return double(as(float{}));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return as(double{});
    case SQL_TYPE_DATE:
        return dayZero.addDays(as(ISC_DATE{}));
    case SQL_TIMESTAMP: {
        const auto ts = as(ISC_TIMESTAMP{});
        return QDateTime(dayZero.addDays(ts.timestamp_date),
                         QTime::fromMSecsSinceStartOfDay(int(ts.timestamp_time / 10)));
    }
    case SQL_TYPE_TIME:
        return QTime::fromMSecsSinceStartOfDay(int(as(ISC_TIME{}) / 10));
    case SQL_BOOLEAN:
        return as(FB_BOOLEAN{}) != FB_FALSE;
    case SQL_BLOB: {
        auto id = as(ISC_QUAD{});
        QByteArray bytes;
        const QString text = readBlob(db, tr, &id, v.sqlsubtype == 1, &bytes);
        return v.sqlsubtype == 1 ? QVariant(text) : QVariant(bytes);
    }
    default:
        return {};
    }
}

ReadResult Attachment::Statement::run(isc_db_handle* db, isc_tr_handle* tr,
                                      const QVariantList& params) {
    bind(params);
    ISC_STATUS_ARRAY status{};
    isc_dsql_execute(status, tr, &handle_, SQL_DIALECT_V6, in_.get());
    check(status, sql_);
    ReadResult result;
    result.columns = columns_;
    try {
        for (;;) {
            const ISC_STATUS rc = isc_dsql_fetch(status, &handle_, SQL_DIALECT_V6, out_.get());
            if (rc == 100)
                break;
            check(status, sql_);
            QVariantList row;
            row.reserve(columns_.size());
            for (int i = 0; i < columns_.size(); ++i)
                row << value(db, tr, i);
            result.rows << row;
        }
    } catch (...) {
        isc_dsql_free_statement(status, &handle_, DSQL_close);
        throw;
    }
    isc_dsql_free_statement(status, &handle_, DSQL_close);
    check(status, sql_);
    return result;
}

Attachment::Attachment(const DbSettings& settings, const QString& user, const QString& password) {
    static QAtomicInteger<quint64> count;
    name_ = QString("appserver-attachment-%1").arg(++count);
    db_ = openDatabase(name_, settings, user, password);
    handle_ = db_.driver()->handle().value<isc_db_handle>();

    static const char readCommitted[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                         isc_tpb_rec_version, isc_tpb_nowait};
    ISC_STATUS_ARRAY status{};
    isc_start_transaction(status, &readTransaction_, 1, &handle_, short(sizeof readCommitted),
                          readCommitted);
    if (status[0] == 1 && status[1] != 0) {
        const QString error = statusText(status);
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        throw DatabaseError("Cannot start the read transaction: " + error.toStdString());
    }
}

Attachment::~Attachment() {
    statements_.clear();
    ISC_STATUS_ARRAY status{};
    isc_commit_transaction(status, &readTransaction_);
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

Attachment::Statement& Attachment::prepared(const QString& select) {
    auto found = statements_.find(select);
    if (found != statements_.end())
        return *found->second;
    // The statements come from the server's own code, a bounded set; the bound is a guard.
    constexpr std::size_t maxStatements = 500;
    if (statements_.size() >= maxStatements)
        statements_.clear();
    auto statement = std::make_unique<Statement>(&handle_, &readTransaction_, select);
    return *statements_.emplace(select, std::move(statement)).first->second;
}

ReadResult Attachment::read(const QString& select, const QVariantList& params) {
    return prepared(select).run(&handle_, &readTransaction_, params);
}
