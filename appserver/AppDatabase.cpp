#include "appserver/AppDatabase.h"

#include "appserver/AttachmentPool.h"
#include "appserver/CredentialsDb.h"
#include "appserver/FirebirdApi.h"
#include "appserver/Schema.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

namespace {

// QSqlDatabase wants host and path apart; "host:path" names a server, a
// plain path (or a drive letter path) the embedded engine.
void setLocation(QSqlDatabase& db, const QString& location) {
    const qsizetype colon = location.indexOf(':');
    if (colon > 1 && !location.startsWith('/')) {
        db.setHostName(location.left(colon));
        db.setDatabaseName(location.mid(colon + 1));
    } else {
        db.setDatabaseName(location);
    }
}

} // namespace

QSqlDatabase openDatabase(const QString& name, const DbSettings& settings, const QString& user,
                          const QString& password) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QIBASE", name);
    setLocation(db, settings.location);
    db.setUserName(user);
    db.setPassword(password);
    db.setConnectOptions("ISC_DPB_LC_CTYPE=UTF8");
    if (!db.open()) {
        const QString error = db.lastError().text();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DatabaseError("Cannot open the database " + settings.location.toStdString() + ": " +
                            error.toStdString());
    }
    return db;
}

AppDatabase::AppDatabase(DbSettings settings)
    : settings_(std::move(settings)) {}

AppDatabase::~AppDatabase() = default;

namespace {

// Calls are short: a few attachments per processor serve many terminals.
std::unique_ptr<AttachmentPool> sharedPool(const DbSettings& settings, const QString& user,
                                           const QString& password) {
    const int processors = std::max(1, QThread::idealThreadCount());
    return std::make_unique<AttachmentPool>(settings, user, password, processors, 2 * processors);
}

} // namespace

AttachmentPool& AppDatabase::ownerAttachments() const {
    std::call_once(ownerPoolOpened_, [this] {
        ownerPool_ = sharedPool(settings_, settings_.user, settings_.password);
    });
    return *ownerPool_;
}

AttachmentPool& AppDatabase::queryAttachments() const {
    std::call_once(queryPoolOpened_, [this] {
        queryPool_ = sharedPool(settings_, settings_.queryUser, settings_.queryPassword);
    });
    return *queryPool_;
}

void AppDatabase::create(const DbSettings& settings) {
    createDatabaseFile(settings.location, settings.user, settings.password);
    createCredentialsDatabase(settings);

    AppDatabase database(settings);
    {
        QSqlQuery query(database.owner());
        for (const QString& statement : schemaStatements(settings.queryUser))
            execOrThrow(query, statement);
    }
    database.closeThreadConnections();
}

QSqlDatabase AppDatabase::owner() const {
    return connection("owner", settings_.user, settings_.password);
}

QString AppDatabase::connectionName(const QString& role) const {
    return QString("appserver-%1-%2-%3")
        .arg(role)
        .arg(quintptr(this))
        .arg(quintptr(QThread::currentThreadId()));
}

QSqlDatabase AppDatabase::connection(const QString& role, const QString& user,
                                     const QString& password) const {
    const QString name = connectionName(role);
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    return openDatabase(name, settings_, user, password);
}

void AppDatabase::closeThreadConnections() const {
    const QString name = connectionName("owner");
    if (!QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

namespace {

// The engine's SQL codes for "deadlock / update conflicts with concurrent update"
// and for "violation of PRIMARY or UNIQUE KEY constraint".
constexpr const char* updateConflictCode = "-913";
constexpr const char* duplicateKeyCode = "-803";

[[noreturn]] void throwError(const QSqlError& error, const std::string& context = {}) {
    const std::string text = error.text().toStdString() + context;
    if (error.nativeErrorCode() == updateConflictCode)
        throw UpdateConflict(text);
    if (error.nativeErrorCode() == duplicateKeyCode)
        throw DuplicateKey(text);
    throw DatabaseError(text);
}

} // namespace

void execOrThrow(QSqlQuery& query) {
    if (!query.exec())
        throwError(query.lastError());
}

void execOrThrow(QSqlQuery& query, const QString& sql) {
    if (!query.exec(sql))
        throwError(query.lastError(), " [" + sql.left(80).toStdString() + "]");
}

void runInTransaction(QSqlDatabase& db, const std::function<bool()>& work) {
    if (!db.transaction())
        throw DatabaseError("Cannot start a transaction: " + db.lastError().text().toStdString());
    try {
        if (!work()) {
            db.rollback();
            return;
        }
        if (!db.commit())
            throwError(db.lastError());
    } catch (...) {
        db.rollback();
        throw;
    }
}

void retryOnConflict(const std::function<void()>& write) {
    // Saves from many terminals, on any number of servers, queue on the same rows (the place in
    // the year, a lot's stock). A loser has already waited for the winner to commit, so it tries
    // again at once, after a short random pause that keeps two losers apart; it gives up only when
    // a busy database has kept it waiting too long, not after a fixed number of turns.
    constexpr qint64 patienceMs = 30000;
    QElapsedTimer waited;
    waited.start();
    for (int attempt = 1;; ++attempt) {
        try {
            write();
            return;
        } catch (const UpdateConflict& e) {
            if (waited.elapsed() > patienceMs)
                throw UpdateConflict(std::string(e.what()) + " (given up after " +
                                     std::to_string(attempt) + " tries in " +
                                     std::to_string(waited.elapsed()) + " ms)");
            QThread::msleep(QRandomGenerator::global()->bounded(1, 10));
        }
    }
}
