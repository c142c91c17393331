#include "appserver/ClientSql.h"

#include "appserver/AppDatabase.h"
#include "appserver/FirebirdApi.h"
#include "appserver/ServerErrors.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <chrono>
#include <cstdlib>
#include <ibase.h>
#include <set>

namespace {

// The engine takes a statement's length as a 16-bit number.
constexpr qsizetype MaxStatementBytes = 65535;
constexpr int ShortStringBytes = 8; // what a number or a date counts for in the result size
constexpr unsigned char UTF8CharsetId = 4;

void appendParameter(QByteArray& dpb, char item, const QByteArray& value) {
    dpb += item;
    dpb += char(value.size());
    dpb += value;
}

struct LiveAttachments {
    std::mutex mutex;
    std::set<QueryAttachment*> all;
    bool stopping = false;
};

LiveAttachments& live() {
    static LiveAttachments attachments;
    return attachments;
}

} // namespace

QueryAttachment::QueryAttachment(const DbSettings& settings) {
    {
        std::lock_guard lock(live().mutex);
        if (live().stopping)
            throw ServerMethodError("The server is stopping");
    }
    QByteArray dpb(1, char(isc_dpb_version1));
    appendParameter(dpb, isc_dpb_user_name, settings.queryUser.toUtf8());
    if (!settings.queryPassword.isEmpty())
        appendParameter(dpb, isc_dpb_password, settings.queryPassword.toUtf8());
    appendParameter(dpb, isc_dpb_lc_ctype, "UTF8");
    const QByteArray location = settings.location.toUtf8();
    ISC_STATUS_ARRAY status{};
    if (isc_attach_database(status, 0, location.constData(), &handle_, short(dpb.size()),
                            dpb.constData()))
        throw DatabaseError("Cannot open the database for client statements: " +
                            statusText(status).toStdString());
    std::lock_guard lock(live().mutex);
    live().all.insert(this);
}

QueryAttachment::~QueryAttachment() {
    {
        std::lock_guard lock(live().mutex);
        live().all.erase(this);
    }
    std::lock_guard lock(mutex_);
    ISC_STATUS_ARRAY status{};
    isc_detach_database(status, &handle_);
}

void QueryAttachment::cancel() {
    std::lock_guard lock(mutex_);
    if (!handle_)
        return;
    ISC_STATUS_ARRAY status{};
    fb_cancel_operation(status, &handle_, fb_cancel_raise);
}

void QueryAttachment::cancelAll() {
    std::lock_guard lock(live().mutex);
    live().stopping = true;
    for (QueryAttachment* attachment : live().all)
        attachment->cancel();
}

// A prepared statement with its described output row.
struct ClientSelect::Statement {
    isc_stmt_handle handle = 0;
    XSQLDA* out = nullptr;
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls;

    ~Statement() {
        ISC_STATUS_ARRAY status{};
        if (handle)
            isc_dsql_free_statement(status, &handle, DSQL_drop);
        std::free(out);
    }

    int columnCount() const { return out->sqld; }
    const XSQLVAR& column(int i) const { return out->sqlvar[i]; }

    QString alias(int i) const {
        return QString::fromUtf8(column(i).aliasname, column(i).aliasname_length);
    }

    // Room for every column's value, as the engine describes it.
    void bind() {
        buffers.resize(out->sqld);
        nulls.resize(out->sqld);
        for (int i = 0; i < out->sqld; ++i) {
            XSQLVAR& var = out->sqlvar[i];
            const int type = var.sqltype & ~1;
            const size_t size = type == SQL_VARYING ? var.sqllen + sizeof(short) : var.sqllen;
            buffers[i].assign(std::max<size_t>(size, 1), '\0');
            var.sqldata = buffers[i].data();
            var.sqlind = &nulls[i];
        }
    }
};

bool ClientSelect::looksLikeSelect(const QString& sql) {
    // Blanks, "-- line" and "/* block */" comments may precede the first word; the engine
    // ends a line comment at a carriage return as well as at a line feed.
    static const QRegularExpression lead(R"(^(?:\s+|--[^\r\n]*(?:[\r\n]|$)|/\*.*?\*/)*(\w+))",
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = lead.match(sql);
    if (!m.hasMatch())
        return false;
    const QString word = m.captured(1);
    return word.compare("SELECT", Qt::CaseInsensitive) == 0 ||
           word.compare("WITH", Qt::CaseInsensitive) == 0;
}

namespace {

QString quotedName(QString name) {
    name.replace('"', "\"\"");
    return '"' + name + '"';
}

// Names for the derived table's columns: as the engine named them, unique, never empty.
QStringList derivedColumnNames(const QStringList& aliases) {
    QStringList names;
    for (const QString& alias : aliases) {
        const QString base = alias.isEmpty() ? QString("F") : alias.left(28);
        QString name = alias.isEmpty() ? base : alias;
        for (int n = 1; names.contains(name, Qt::CaseInsensitive); ++n)
            name = QString("%1_%2").arg(base).arg(n);
        names << name;
    }
    return names;
}

FieldType fieldType(const XSQLVAR& var) {
    switch (var.sqltype & ~1) {
    case SQL_SHORT:
    case SQL_LONG:
        return var.sqlscale < 0 ? FieldType::Float : FieldType::Integer;
    case SQL_INT64:
        return var.sqlscale < 0 ? FieldType::Float : FieldType::LargeInt;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        return FieldType::Float;
    case SQL_BOOLEAN:
        return FieldType::Boolean;
    case SQL_TYPE_DATE:
        return FieldType::Date;
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
        return FieldType::DateTime;
    default:
        return FieldType::Memo;
    }
}

int bytesPerCharacter(const XSQLVAR& var) {
    return (var.sqlsubtype & 0xFF) == UTF8CharsetId ? 4 : 1;
}

bool isText(const XSQLVAR& var) {
    const int type = var.sqltype & ~1;
    return type == SQL_TEXT || type == SQL_VARYING;
}

QDate dateOf(ISC_DATE days) {
    return QDate(1858, 11, 17).addDays(days);
}

QTime timeOf(ISC_TIME units) {
    return QTime::fromMSecsSinceStartOfDay(int(units / (ISC_TIME_SECONDS_PRECISION / 1000)));
}

double scaled(qint64 value, int scale) {
    double v = double(value);
    for (int i = 0; i < -scale; ++i)
        v /= 10;
    return v;
}

} // namespace

ClientSelect::ClientSelect(QueryAttachment& attachment, const QString& sql,
                           const ClientSqlLimits& limits)
    : attachment_(attachment)
    , limits_(limits) {
    if (sql.contains(QChar(0)))
        throw ServerMethodError("The SQL text holds a NUL character");
    if (!looksLikeSelect(sql))
        throw ServerMethodError("Only a single SELECT statement may be run");
    watchdog_ = std::thread([this] { watch(); });
    try {
        ISC_STATUS_ARRAY status{};
        static const char readOnly[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                        isc_tpb_rec_version, isc_tpb_nowait};
        if (isc_start_transaction(status, &transaction_, 1, attachment_.handle(),
                                  short(sizeof readOnly), readOnly))
            throw ServerMethodError("Cannot start a transaction: " + statusText(status));

        // The engine must see the text as one select before it is run as a derived table.
        QStringList aliases;
        {
            const std::unique_ptr<Statement> probe = prepare(sql);
            for (int i = 0; i < probe->columnCount(); ++i)
                aliases << probe->alias(i);
        }
        QStringList names = derivedColumnNames(aliases);
        for (QString& name : names)
            name = quotedName(name);
        statement_ =
            prepare("SELECT * FROM (\n" + sql + "\n) CLIENT_SELECT (" + names.join(", ") + ")");
        statement_->bind();
        const QStringList plainNames = derivedColumnNames(aliases);
        for (int i = 0; i < statement_->columnCount(); ++i) {
            const XSQLVAR& var = statement_->column(i);
            const FieldType type = isText(var) ? FieldType::String : fieldType(var);
            const int size = isText(var) ? std::max(1, var.sqllen / bytesPerCharacter(var)) : 0;
            columns_.append({plainNames.value(i), size > 8000 ? FieldType::Memo : type, size});
        }
        if (isc_dsql_execute(status, &transaction_, &statement_->handle, SQL_DIALECT_V6, nullptr))
            fail("SQL error", status);
        row_.resize(columns_.size());
    } catch (...) {
        close();
        throw;
    }
}

ClientSelect::~ClientSelect() {
    close();
}

std::unique_ptr<ClientSelect::Statement> ClientSelect::prepare(const QString& sql) {
    const QByteArray text = sql.toUtf8();
    if (text.size() > MaxStatementBytes)
        throw ServerMethodError(
            QString("The SQL text is longer than %1 bytes").arg(MaxStatementBytes - 100));
    ISC_STATUS_ARRAY status{};
    auto statement = std::make_unique<Statement>();
    if (isc_dsql_allocate_statement(status, attachment_.handle(), &statement->handle))
        fail("SQL error", status);
    statement->out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
    statement->out->version = SQLDA_VERSION1;
    statement->out->sqln = 1;
    if (isc_dsql_prepare(status, &transaction_, &statement->handle, ISC_USHORT(text.size()),
                         text.constData(), SQL_DIALECT_V6, statement->out))
        fail("SQL error", status);

    static const char typeItem[] = {isc_info_sql_stmt_type};
    char info[16] = {};
    if (isc_dsql_sql_info(status, &statement->handle, sizeof typeItem, typeItem, sizeof info, info))
        fail("SQL error", status);
    const short length = short(isc_vax_integer(info + 1, 2));
    if (info[0] != isc_info_sql_stmt_type ||
        isc_vax_integer(info + 3, length) != isc_info_sql_stmt_select)
        throw ServerMethodError("Only a single SELECT statement may be run");

    const short count = statement->out->sqld;
    if (count > statement->out->sqln) {
        std::free(statement->out);
        statement->out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(count)));
        statement->out->version = SQLDA_VERSION1;
        statement->out->sqln = count;
        if (isc_dsql_describe(status, &statement->handle, SQL_DIALECT_V6, statement->out))
            fail("SQL error", status);
    }
    return statement;
}

bool ClientSelect::next() {
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS fetched =
        isc_dsql_fetch(status, &statement_->handle, SQL_DIALECT_V6, statement_->out);
    if (fetched == 100)
        return false;
    if (fetched)
        fail("SQL error while fetching", status);
    for (int i = 0; i < columns_.size(); ++i)
        row_[i] = readColumn(i);
    if (++rows_ > limits_.maxRows)
        throw ServerMethodError(
            QString("The result has more than %1 rows; narrow the query").arg(limits_.maxRows));
    return true;
}

void ClientSelect::countBytes(qint64 bytes) {
    bytes_ += bytes;
    if (bytes_ > limits_.maxBytes)
        throw ServerMethodError(QString("The result is larger than %1 MB; narrow the query")
                                    .arg(limits_.maxBytes / (1024 * 1024)));
}

QVariant ClientSelect::readColumn(int column) {
    const XSQLVAR& var = statement_->column(column);
    if ((var.sqltype & 1) && *var.sqlind < 0) {
        countBytes(ShortStringBytes);
        return QVariant();
    }
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING: {
        const bool varying = (var.sqltype & ~1) == SQL_VARYING;
        const int length = varying ? *reinterpret_cast<const short*>(data) : var.sqllen;
        const QByteArray bytes(data + (varying ? sizeof(short) : 0), length);
        countBytes(bytes.size());
        QString text =
            bytesPerCharacter(var) == 4 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        // A fixed-length column comes padded to its size in bytes, not in characters.
        if (!varying)
            text.truncate(columns_[column].size);
        return text;
    }
    case SQL_SHORT:
        countBytes(ShortStringBytes);
        return var.sqlscale < 0
                   ? QVariant(scaled(*reinterpret_cast<const short*>(data), var.sqlscale))
                   : QVariant(int(*reinterpret_cast<const short*>(data)));
    case SQL_LONG:
        countBytes(ShortStringBytes);
        return var.sqlscale < 0
                   ? QVariant(scaled(*reinterpret_cast<const ISC_LONG*>(data), var.sqlscale))
                   : QVariant(int(*reinterpret_cast<const ISC_LONG*>(data)));
    case SQL_INT64:
        countBytes(ShortStringBytes);
        return var.sqlscale < 0
                   ? QVariant(scaled(*reinterpret_cast<const ISC_INT64*>(data), var.sqlscale))
                   : QVariant(qint64(*reinterpret_cast<const ISC_INT64*>(data)));
    case SQL_FLOAT:
        countBytes(ShortStringBytes);
        return double(*reinterpret_cast<const float*>(data));
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        countBytes(ShortStringBytes);
        return *reinterpret_cast<const double*>(data);
    case SQL_BOOLEAN:
        countBytes(ShortStringBytes);
        return *reinterpret_cast<const FB_BOOLEAN*>(data) != FB_FALSE;
    case SQL_TYPE_DATE:
        countBytes(ShortStringBytes);
        return dateOf(*reinterpret_cast<const ISC_DATE*>(data));
    case SQL_TYPE_TIME:
        countBytes(ShortStringBytes);
        return timeOf(*reinterpret_cast<const ISC_TIME*>(data));
    case SQL_TIMESTAMP: {
        countBytes(ShortStringBytes);
        const auto* stamp = reinterpret_cast<const ISC_TIMESTAMP*>(data);
        return QDateTime(dateOf(stamp->timestamp_date), timeOf(stamp->timestamp_time));
    }
    case SQL_BLOB:
        return readBlob(*reinterpret_cast<const ISC_QUAD*>(data), var.sqlsubtype == 1);
    case SQL_NULL:
        countBytes(ShortStringBytes);
        return QVariant();
    default:
        throw SqlStatementFailed(
            QString("A result column of type %1 cannot be sent").arg(var.sqltype & ~1));
    }
}

QVariant ClientSelect::readBlob(ISC_QUAD id, bool text) {
    ISC_STATUS_ARRAY status{};
    isc_blob_handle blob = 0;
    if (isc_open_blob2(status, attachment_.handle(), &transaction_, &blob, &id, 0, nullptr))
        fail("SQL error while fetching", status);
    QByteArray bytes;
    char segment[16384];
    for (;;) {
        unsigned short got = 0;
        const ISC_STATUS result = isc_get_segment(status, &blob, &got, sizeof segment, segment);
        if (result && result != isc_segment) {
            ISC_STATUS_ARRAY ignored{};
            isc_close_blob(ignored, &blob);
            if (result == isc_segstr_eof)
                break;
            fail("SQL error while fetching", status);
        }
        try {
            countBytes(got);
        } catch (...) {
            isc_close_blob(status, &blob);
            throw;
        }
        bytes.append(segment, got);
    }
    return text ? QVariant(QString::fromUtf8(bytes)) : QVariant(bytes);
}

void ClientSelect::fail(const QString& what, const ISC_STATUS* status) {
    if (timedOut_)
        throw ServerMethodError(QString("The statement ran longer than %1 s and was cancelled")
                                    .arg(limits_.timeLimitMs / 1000.0));
    throw SqlStatementFailed(what + ": " + statusText(status));
}

void ClientSelect::watch() {
    std::unique_lock lock(watchMutex_);
    if (watchWake_.wait_for(lock, std::chrono::milliseconds(limits_.timeLimitMs),
                            [this] { return finished_; }))
        return;
    timedOut_ = true;
    attachment_.cancel();
}

void ClientSelect::close() {
    {
        std::lock_guard lock(watchMutex_);
        finished_ = true;
    }
    watchWake_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
    statement_.reset();
    if (transaction_) {
        ISC_STATUS_ARRAY status{};
        isc_rollback_transaction(status, &transaction_);
    }
}
