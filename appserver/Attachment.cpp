/*
 * Reads from Firebird through the native API over an attachment opened as a named QSqlDatabase,
 * inside one read-only read-committed transaction started in the constructor and committed in the
 * destructor. A Statement prepares a text once and owns the descriptor buffers the engine reads
 * parameters from and writes columns into. The attachment keeps up to eight statements by key and
 * evicts the least recently used. read takes a kept statement, opens a Cursor that binds
 * parameters and executes, then fetches each row and turns every column into a QVariant, charging
 * its bytes against a budget. Any failed status marks the attachment troubled until recover clears
 * its statements and checks the connection.
 */
#include "appserver/Attachment.h"

#include "appserver/FirebirdApi.h"

#include <QAtomicInteger>
#include <QDate>
#include <QDateTime>
#include <QSqlDriver>
#include <cstdlib>
#include <cstring>
#include <limits>

// Fails the build unless isc_db_handle is unsigned int, the type the constructor reads out of the
// driver's handle.
static_assert(std::is_same_v<isc_db_handle, unsigned int>);

namespace {

// Dates travel as days since 17 November 1858, times of day in 1/10000 s.
const QDate dayZero(1858, 11, 17);

// The engine takes a statement's length as a 16-bit number.
constexpr qsizetype maxStatementBytes = 65535;
// Kept statements per attachment: the server's own reads are a few dozen texts.
constexpr std::size_t maxKeptStatements = 8;
// What a number, a date or a null counts for in the bytes a cursor reads.
constexpr qint64 plainValueBytes = 8;
// Longer texts are memos in a dataset.
constexpr int maxStringCharacters = 8000;

// Unlike AppDatabase's error mapping, every engine failure here becomes a plain DatabaseError with
// the first 80 characters of the statement appended.
[[noreturn]] void throwStatus(const ISC_STATUS* status, const QString& context) {
    throw DatabaseError((statusText(status) + " [" + context.left(80) + "]").toStdString());
}

// A zero-initialised status vector counts as success, which is why every caller starts its status
// with {}.
bool failed(const ISC_STATUS* status) {
    return status[0] == 1 && status[1] != 0;
}

// A count of 0 still gets room for one variable; the block is zeroed by calloc and released with
// free by SqldaDeleter.
XSQLDA* allocSqlda(int count) {
    const int n = std::max(count, 1);
    auto* da = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(n)));
    da->version = SQLDA_VERSION1;
    da->sqln = short(n);
    return da;
}

bool isUtf8(short charset) {
    return (charset & 0xFF) == 4 || (charset & 0xFF) == 3; // UTF8, UNICODE_FSS
}

// Only the low byte of the subtype is compared. A UTF8 VARCHAR(40) has sqllen 160, and characters
// gives 160 / 4 = 40.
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

QString textOf(const char* data, int bytes, short charset) {
    return isUtf8(charset) ? QString::fromUtf8(data, bytes) : QString::fromLatin1(data, bytes);
}

// Every column starts as a Memo of size 0; text of up to 8000 characters becomes a String sized in
// characters, scaled integers become Float, blobs and SQL_NULL stay Memo, and any other type
// throws.
ResultColumn columnOf(const XSQLVAR& v) {
    ResultColumn c{QString::fromUtf8(v.aliasname, v.aliasname_length), FieldType::Memo, 0};
    switch (v.sqltype & ~1) {
    case SQL_TEXT:
    case SQL_VARYING:
        c.size = std::max(1, characters(v));
        if (c.size <= maxStringCharacters)
            c.type = FieldType::String;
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
    case SQL_NULL:
        break;
    default:
        throw DatabaseError("Unsupported column type " + std::to_string(v.sqltype & ~1) + " of " +
                            c.name.toStdString());
    }
    return c;
}

// 12345 with scale -2 is divided by 10 twice, giving 123.45; a positive scale multiplies instead.
double scaled(qint64 value, short scale) {
    double result = double(value);
    for (short s = scale; s < 0; ++s)
        result /= 10;
    for (short s = scale; s > 0; --s)
        result *= 10;
    return result;
}

} // namespace

void Attachment::Statement::SqldaDeleter::operator()(XSQLDA* da) const {
    std::free(da);
}

Attachment::Statement::Statement(Attachment& attachment, const QString& sql)
    : attachment_(attachment)
    , sql_(sql) {
    const QByteArray utf8 = sql.toUtf8();
    // The text is checked before any handle is allocated.
    if (utf8.size() > maxStatementBytes || utf8.contains('\0'))
        throw DatabaseError(QString("A statement of %1 bytes or with a NUL cannot be prepared")
                                .arg(utf8.size())
                                .toStdString());
    ISC_STATUS_ARRAY status{};
    isc_dsql_allocate_statement(status, &attachment_.handle_, &handle_);
    attachment_.check(status, sql);
    // Room for 20 columns first; when the prepare reports more (sqld above sqln), the descriptor
    // is reallocated to the exact count and described again.
    out_.reset(allocSqlda(20));
    isc_dsql_prepare(status, &attachment_.readTransaction_, &handle_, ISC_USHORT(utf8.size()),
                     utf8.constData(), SQL_DIALECT_V6, out_.get());
    attachment_.check(status, sql);

    // The reply is the item code, a two-byte length and the value; isSelect_ is true only when the
    // reply starts with the requested item and its value is the select type.
    static const char typeItem[] = {isc_info_sql_stmt_type};
    char info[16] = {};
    isc_dsql_sql_info(status, &handle_, sizeof typeItem, typeItem, sizeof info, info);
    attachment_.check(status, sql);
    isSelect_ =
        info[0] == isc_info_sql_stmt_type &&
        isc_vax_integer(info + 3, short(isc_vax_integer(info + 1, 2))) == isc_info_sql_stmt_select;

    if (out_->sqld > out_->sqln) {
        out_.reset(allocSqlda(out_->sqld));
        isc_dsql_describe(status, &handle_, SQL_DIALECT_V6, out_.get());
        attachment_.check(status, sql);
    }
    in_.reset(allocSqlda(10));
    isc_dsql_describe_bind(status, &handle_, SQL_DIALECT_V6, in_.get());
    attachment_.check(status, sql);
    if (in_->sqld > in_->sqln) {
        in_.reset(allocSqlda(in_->sqld));
        isc_dsql_describe_bind(status, &handle_, SQL_DIALECT_V6, in_.get());
        attachment_.check(status, sql);
    }
    // Setting sqln to sqld makes the descriptor cover exactly the described parameters.
    in_->sqln = in_->sqld;
    // bind overwrites each parameter's type, length and scale on every call, so it restores them
    // from this untouched copy first.
    described_.assign(in_->sqlvar, in_->sqlvar + in_->sqld);
    inData_.resize(in_->sqld);
    inNull_.resize(in_->sqld);

    outData_.resize(out_->sqld);
    outNull_.resize(out_->sqld);
    for (int i = 0; i < out_->sqld; ++i) {
        XSQLVAR& v = out_->sqlvar[i];
        columns_ << columnOf(v);
        // A VARYING value carries a two-byte length ahead of its bytes, so its buffer is two bytes
        // longer; every buffer has at least one byte. outNull_ must keep its size after this,
        // since each sqlind points into it.
        const int extra = (v.sqltype & ~1) == SQL_VARYING ? 2 : 0;
        outData_[i] = QByteArray(std::max(v.sqllen + extra, 1), '\0');
        v.sqldata = outData_[i].data();
        v.sqlind = &outNull_[i];
        v.sqltype |= 1; // nulls are reported through sqlind
    }
}

// DSQL_drop frees the statement handle itself, while a Cursor's DSQL_close only closes its result
// set and keeps the statement prepared.
Attachment::Statement::~Statement() {
    ISC_STATUS_ARRAY status{};
    if (handle_)
        isc_dsql_free_statement(status, &handle_, DSQL_drop);
}

// The value count must match the described parameters exactly; a null gets indicator -1 and no
// data.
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
        // Throws ValueDoesNotFit naming the first 40 characters of the value and the 1-based
        // parameter number.
        const auto doesNotFit = [&] {
            throw ValueDoesNotFit(QString("'%1' does not fit parameter %2 [%3]")
                                      .arg(p.toString().left(40))
                                      .arg(i + 1)
                                      .arg(sql_.left(80))
                                      .toStdString());
        };
        QByteArray& data = inData_[i];
        const short type = short(d.sqltype & ~1);
        // Checked both in characters and in bytes: for a UTF8 VARCHAR(10), sqllen is 40, so an
        // 11-letter text fails on the character count. It is sent as SQL_TEXT with its UTF-8
        // length.
        if (type == SQL_TEXT || type == SQL_VARYING) {
            const QString text = p.toString();
            data = text.toUtf8();
            if (text.toUcs4().size() > characters(d) || data.size() > d.sqllen)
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
            // Counted from dayZero, so 18 November 1858 becomes 1.
            const ISC_DATE days = ISC_DATE(dayZero.daysTo(date));
            data = QByteArray(reinterpret_cast<const char*>(&days), sizeof days);
        } else if (type == SQL_TIMESTAMP) {
            const QDateTime stamp = p.toDateTime();
            if (!stamp.isValid())
                doesNotFit();
            // Milliseconds times 10 give ten-thousandths: 00:00:01.500 becomes 15000.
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
        // The data stays in inData_[i] until the next bind replaces it.
        v.sqldata = data.data();
    }
}

// Binds, then executes in the attachment's read transaction; the byte budget starts at the largest
// qint64.
Attachment::Cursor::Cursor(Statement& statement, const QVariantList& params)
    : statement_(statement)
    , bytesLeft_(std::numeric_limits<qint64>::max()) {
    statement_.bind(params);
    Attachment& a = statement_.attachment_;
    ISC_STATUS_ARRAY status{};
    isc_dsql_execute(status, &a.readTransaction_, &statement_.handle_, SQL_DIALECT_V6,
                     statement_.in_.get());
    a.check(status, statement_.sql_);
}

// Only closes the result set so the kept statement can run again; a failed close marks the
// attachment troubled.
Attachment::Cursor::~Cursor() {
    ISC_STATUS_ARRAY status{};
    if (isc_dsql_free_statement(status, &statement_.handle_, DSQL_close) && failed(status))
        statement_.attachment_.troubled_ = true;
}

// Fills the statement's output buffers with the next row; a return code of 100 ends the rows and
// any other failure throws through check.
bool Attachment::Cursor::fetch() {
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS rc =
        isc_dsql_fetch(status, &statement_.handle_, SQL_DIALECT_V6, statement_.out_.get());
    if (rc == 100)
        return false;
    statement_.attachment_.check(status, statement_.sql_);
    return true;
}

// Throws once a value would exceed what is left; bytes of earlier values stay deducted.
void Attachment::Cursor::charge(qint64 bytes) {
    if (bytes > bytesLeft_)
        throw ResultTooLarge("The result is larger than allowed");
    bytesLeft_ -= bytes;
}

// The local Blob closes its handle on every exit, exceptions included. A segment is read in 16 KiB
// pieces, and isc_segment, a piece that did not hold the whole segment, just continues. Each piece
// is charged before it is appended; subtype 1 comes back as UTF-8 text, others as bytes.
QVariant Attachment::Cursor::readBlob(ISC_QUAD id, bool text) {
    Attachment& a = statement_.attachment_;
    struct Blob {
        isc_blob_handle handle = 0;
        ~Blob() {
            ISC_STATUS_ARRAY ignored{};
            if (handle)
                isc_close_blob(ignored, &handle);
        }
    } blob;
    ISC_STATUS_ARRAY status{};
    isc_open_blob2(status, &a.handle_, &a.readTransaction_, &blob.handle, &id, 0, nullptr);
    a.check(status, statement_.sql_);
    QByteArray data;
    char buffer[16384];
    for (;;) {
        unsigned short length = 0;
        const ISC_STATUS rc = isc_get_segment(status, &blob.handle, &length, sizeof buffer, buffer);
        if (rc == isc_segstr_eof)
            break;
        if (rc != 0 && rc != isc_segment)
            a.check(status, statement_.sql_);
        charge(length);
        data.append(buffer, length);
    }
    return text ? QVariant(QString::fromUtf8(data)) : QVariant(data);
}

QVariant Attachment::Cursor::value(int column) {
    const XSQLVAR& v = statement_.out_->sqlvar[column];
    // A null costs plainValueBytes and comes back as an invalid QVariant.
    if (statement_.outNull_[column] == -1) {
        charge(plainValueBytes);
        return {};
    }
    const char* data = v.sqldata;
    // memcpy through a sample of the wanted type reads the value without relying on the buffer's
    // alignment.
    const auto as = [data](auto sample) {
        decltype(sample) x;
        std::memcpy(&x, data, sizeof x);
        return x;
    };
    const short type = short(v.sqltype & ~1);
    if (type == SQL_TEXT || type == SQL_VARYING) {
        const bool varying = type == SQL_VARYING;
        // A VARYING value's length is its first two bytes and its text follows them.
        const int length = varying ? as(short{}) : v.sqllen;
        charge(length);
        const QString text = textOf(data + (varying ? 2 : 0), length, v.sqlsubtype);
        if (varying)
            return text;
        // A CHAR comes padded to its size in bytes; its value is its first characters.
        const QList<uint> ucs4 = text.toUcs4();
        return ucs4.size() > characters(v)
                   ? QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()),
                                       characters(v))
                   : text;
    }
    if (type == SQL_BLOB)
        return readBlob(as(ISC_QUAD{}), v.sqlsubtype == 1);
    // Every value other than text and blobs costs the same 8 bytes.
    charge(plainValueBytes);
    switch (type) {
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
        // Dividing ten-thousandths by 10 drops the last digit: 15009 becomes 1500 ms.
        return QTime::fromMSecsSinceStartOfDay(int(as(ISC_TIME{}) / 10));
    case SQL_BOOLEAN:
        return as(FB_BOOLEAN{}) != FB_FALSE;
    default:
        return {};
    }
}

// A process-wide atomic counter gives each attachment its own connection name, so attachments
// opened on different threads never share one.
Attachment::Attachment(const DbSettings& settings, const QString& user, const QString& password) {
    static QAtomicInteger<quint64> count;
    name_ = QString("appserver-attachment-%1").arg(++count);
    db_ = openDatabase(name_, settings, user, password);
    handle_ = db_.driver()->handle().value<isc_db_handle>();

    // Started once and used by every statement, cursor and blob of this attachment.
    static const char readCommitted[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                         isc_tpb_rec_version, isc_tpb_nowait};
    ISC_STATUS_ARRAY status{};
    isc_start_transaction(status, &readTransaction_, 1, &handle_, short(sizeof readCommitted),
                          readCommitted);
    // The QSqlDatabase copy is dropped before removeDatabase releases the name.
    if (failed(status)) {
        const QString error = statusText(status);
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(name_);
        throw DatabaseError("Cannot start the read transaction: " + error.toStdString());
    }
}

Attachment::~Attachment() {
    // Kept statements refer to this attachment and its handle, so they are dropped before the
    // transaction is committed and the connection closed.
    statements_.clear();
    ISC_STATUS_ARRAY status{};
    isc_commit_transaction(status, &readTransaction_);
    db_.close();
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(name_);
}

// Marks the attachment troubled before throwing, so recover is needed even if the caller catches
// the error.
void Attachment::check(const ISC_STATUS* status, const QString& context) {
    if (!failed(status))
        return;
    troubled_ = true;
    throwStatus(status, context);
}

// text is called only when the key is not kept. With eight kept, the one with the smallest lastUse
// goes; uses_ rises on every call, so a statement used at turn 3 is evicted before one used at
// turn 7.
Attachment::Statement& Attachment::prepared(const QString& key,
                                            const std::function<QString()>& text) {
    auto found = statements_.find(key);
    if (found == statements_.end()) {
        if (statements_.size() >= maxKeptStatements)
            statements_.erase(std::min_element(
                statements_.begin(), statements_.end(),
                [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; }));
        found = statements_.emplace(key, Kept{prepare(text()), 0}).first;
    }
    found->second.lastUse = ++uses_;
    return *found->second.statement;
}

std::unique_ptr<Attachment::Statement> Attachment::prepare(const QString& sql) {
    return std::make_unique<Statement>(*this, sql);
}

// The select text is its own key, so the same text reuses one prepared statement.
ReadResult Attachment::read(const QString& select, const QVariantList& params) {
    Statement& statement = prepared(select, [&] { return select; });
    Cursor cursor(statement, params);
    ReadResult result;
    result.columns = statement.columns();
    while (cursor.fetch()) {
        QVariantList row;
        row.reserve(result.columns.size());
        for (int i = 0; i < result.columns.size(); ++i)
            row << cursor.value(i);
        result.rows << row;
    }
    return result;
}

// Marks the attachment troubled first, then asks the engine to cancel the operation running on
// this handle.
void Attachment::cancel() {
    troubled_ = true;
    ISC_STATUS_ARRAY status{};
    fb_cancel_operation(status, &handle_, fb_cancel_raise);
}

// False when the ping fails; otherwise true only when the read transaction still answers an info
// request.
bool Attachment::recover() {
    // A statement whose run ended in the failure may still be open.
    statements_.clear();
    troubled_ = false;
    ISC_STATUS_ARRAY status{};
    if (fb_ping(status, &handle_))
        return false;
    static const char item[] = {isc_info_tra_id};
    char info[32] = {};
    return !isc_transaction_info(status, &readTransaction_, sizeof item, item, sizeof info, info);
}
