/*
 * Runs the application server. It either creates a database with the demo data, optionally plus a
 * large generated set, or serves an existing one through the RPC server until SIGINT or SIGTERM
 * arrives. Settings come from an INI file and are overridden by command-line options; the
 * APPSERVER_DB_PASSWORD variable overrides the file's password. main blocks the stop signals
 * before the application or any thread starts. While serving, a 200 ms timer takes a pending stop
 * signal and quits the event loop, after which running queries are cancelled and the server
 * closes. Serving needs a certificate unless plain TCP is asked for.
 */
#include "appserver/AppDatabase.h"
#include "appserver/AttachmentPool.h"
#include "appserver/DataGenerator.h"
#include "appserver/DemoData.h"
#include "appserver/ServerBinding.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// SIGINT and SIGTERM stay blocked in every thread and the event loop takes them from the
// pending set: no handler runs. The embedded engine installs handlers of its own for them;
// after a handler of ours had replaced its one and taken the signal, the engine's detach at
// the end spun for ever.
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// A zero timeout makes sigtimedwait a non-blocking check that also consumes one pending stop
// signal. It returns the signal number, so a value above zero means a signal was taken. The check
// works only because the signals stay blocked and therefore remain pending.
bool stopSignalPending() {
    const sigset_t set = stopSignals();
    const timespec now{0, 0};
    return sigtimedwait(&set, nullptr, &now) > 0;
}

// Writes the message to stderr with the program prefix and returns exit code 1, so callers can
// write return fail(...).
int fail(const QString& message) {
    std::fprintf(stderr, "appserver: %s\n", qPrintable(message));
    return 1;
}

// The server's certificate and key, read from PEM files; nothing with a message when they fail.
std::optional<QSslConfiguration> tlsIdentity(const QString& certificateFile, const QString& keyFile,
                                             QString* error) {
    QFile certificate(certificateFile);
    QFile key(keyFile);
    // Both files must open; either failing gives the same message naming both.
    if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
        *error = "cannot read the certificate " + certificateFile + " or the key " + keyFile;
        return std::nullopt;
    }
    // Starting from the default configuration keeps Qt's other TLS defaults; only the chain and
    // the key are set.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    // Every PEM certificate in the file, in file order, becomes the local chain.
    const QList<QSslCertificate> chain = QSslCertificate::fromDevice(&certificate);
    // The key is tried as RSA first. A null result rewinds the file, because the first attempt
    // consumed it, and the key is then read as EC. No passphrase is given.
    QSslKey privateKey(&key, QSsl::Rsa);
    if (privateKey.isNull()) {
        key.seek(0);
        privateKey = QSslKey(&key, QSsl::Ec);
    }
    if (chain.isEmpty() || privateKey.isNull()) {
        *error = "no PEM certificate in " + certificateFile + " or no PEM key in " + keyFile;
        return std::nullopt;
    }
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(privateKey);
    return config;
}

int runServer(const DbSettings& settings, const QString& listen, quint16 port,
              std::optional<QSslConfiguration> tls) {
    // Credentials are loaded from the database before the server exists, so the server starts with
    // them in place.
    auto db = std::make_shared<AppDatabase>(settings);
    std::shared_ptr<rpc::MemoryCredentialStore> credentials = loadCredentials(*db);
    // Opened now, so that no terminal's first call waits for an attachment to open.
    db->ownerAttachments();
    db->queryAttachments();
    rpc::ServerOptions options;
    options.tls = std::move(tls);
    rpc::Server server(credentials, makeMethodTable(db), options);
    // listen must be a literal IP address. A host name gives a null QHostAddress and exit code 1.
    const QHostAddress address(listen);
    if (address.isNull())
        return fail("not an address: " + listen);
    if (!server.listen(address, port))
        return fail(server.errorString());
    qInfo("appserver %s listening on %s:%u (%s), database %s", APPSERVER_VERSION,
          qPrintable(listen), server.serverPort(), options.tls ? "TLS" : "plain TCP",
          qPrintable(settings.location));

    // Checked every 200 ms, so a stop takes effect within about that time, or later if the event
    // loop is busy.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (stopSignalPending())
            QCoreApplication::quit();
    });
    poll.start(200);
    QCoreApplication::exec();
    // What runs is cancelled rather than waited for.
    db->queryAttachments().cancelAll();
    server.close();
    qInfo("appserver stopped");
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before any thread starts, so that every thread inherits the mask.
    const sigset_t blocked = stopSignals();
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("appserver");
    QCoreApplication::setApplicationVersion(APPSERVER_VERSION);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Application server of the picking client.\n"
        "Commands:\n"
        "  create-demo  create a new database with the demo data set\n"
        "  generate     create a new database with a large generated data set\n"
        "  run          serve the database (the default)");
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("command", "create-demo, generate or run");
    const QCommandLineOption settingsOption(
        "settings",
        "Settings file ([database] location, user, password, queryUser, "
        "queryPassword, credentials; [server] listen, port, certificate, key, plainTcp).",
        "file");
    const QCommandLineOption databaseOption(
        {"d", "database"}, "Database: a file path (embedded) or host:path (a Firebird server).",
        "location");
    const QCommandLineOption listenOption("listen", "Address to listen on (127.0.0.1).", "address");
    const QCommandLineOption portOption("port", "TCP port (211).", "port");
    const QCommandLineOption certificateOption(
        "certificate", "The server's certificate (PEM); the connections run over TLS.", "file");
    const QCommandLineOption keyOption("key", "The certificate's private key (PEM).", "file");
    const QCommandLineOption plainOption("plain-tcp",
                                         "Serve plain TCP without TLS (tests, trusted wires).");
    const QCommandLineOption dateOption("request-date", "Date of the demo requests (today).",
                                        "dd.MM.yyyy");
    const QCommandLineOption materialsOption("materials", "Generated materials (10000).", "n");
    const QCommandLineOption ledgerOption("ledger-rows", "Generated ledger rows (1000000).", "n");
    const QCommandLineOption requestsOption("requests", "Generated requests (1000).", "n");
    const QCommandLineOption linesOption("lines", "Lines per generated request (10).", "n");
    parser.addOptions({settingsOption, databaseOption, listenOption, portOption, certificateOption,
                       keyOption, plainOption, dateOption, materialsOption, ledgerOption,
                       requestsOption, linesOption});
    parser.process(app);

    // The command defaults to run; positional arguments after the first are ignored.
    const QString command = parser.positionalArguments().value(0, "run");
    QSettings settingsFile(parser.value(settingsOption), QSettings::IniFormat);
    // A named settings file must exist, since QSettings would otherwise read an empty set without
    // an error.
    if (parser.isSet(settingsOption) && !QFileInfo::exists(parser.value(settingsOption)))
        return fail("no settings file " + parser.value(settingsOption));
    DbSettings db = DbSettings::fromSettings(settingsFile);
    // The precedence is option over file for the location, and the environment variable over file
    // for the password.
    if (parser.isSet(databaseOption))
        db.location = parser.value(databaseOption);
    if (qEnvironmentVariableIsSet("APPSERVER_DB_PASSWORD"))
        db.password = qEnvironmentVariable("APPSERVER_DB_PASSWORD");
    if (db.location.isEmpty())
        return fail("no database given (--database or [database] location)");

    try {
        // Both commands create a new database and insert the demo data; generate then adds the
        // generated set on top. The request date defaults to today.
        if (command == "create-demo" || command == "generate") {
            QDate date = QDate::currentDate();
            if (parser.isSet(dateOption)) {
                date = QDate::fromString(parser.value(dateOption), "dd.MM.yyyy");
                if (!date.isValid())
                    return fail("bad date " + parser.value(dateOption));
            }
            AppDatabase::create(db);
            AppDatabase database(db);
            insertDemoData(database, date);
            if (command == "generate") {
                GeneratorOptions o;
                o.requestDate = date;
                // A set option that is not an integer gives 0 through toInt, not the fallback.
                auto number = [&](const QCommandLineOption& option, int fallback) {
                    return parser.isSet(option) ? parser.value(option).toInt() : fallback;
                };
                o.materials = number(materialsOption, o.materials);
                o.ledgerRows = number(ledgerOption, o.ledgerRows);
                o.requests = number(requestsOption, o.requests);
                o.linesPerRequest = number(linesOption, o.linesPerRequest);
                generateData(database, o);
            }
            // Closes this thread's database connections before reporting success.
            database.closeThreadConnections();
            qInfo("created %s", qPrintable(db.location));
            return 0;
        }
        if (command != "run")
            return fail("unknown command " + command);
        // An empty --listen value also falls back to the settings file, whereas the other options
        // fall back only when they are not set.
        const QString listen = parser.value(listenOption).isEmpty()
                                   ? settingsFile.value("server/listen", "127.0.0.1").toString()
                                   : parser.value(listenOption);
        bool ok = true;
        // Either source must parse as an unsigned number no greater than 65535, defaulting to 211.
        // For example, 70000 or "abc" exits with "bad port".
        const uint port = parser.isSet(portOption)
                              ? parser.value(portOption).toUInt(&ok)
                              : settingsFile.value("server/port", 211).toUInt(&ok);
        if (!ok || port > 65535)
            return fail("bad port");
        const auto option = [&](const QCommandLineOption& o, const char* key) {
            return parser.isSet(o) ? parser.value(o) : settingsFile.value(key).toString();
        };
        const QString certificate = option(certificateOption, "server/certificate");
        // TLS is the default: with no certificate the server starts only when plain TCP is asked
        // for. A certificate together with plain TCP still gives TLS, because tls is built
        // whenever a certificate is named.
        const bool plain =
            parser.isSet(plainOption) || settingsFile.value("server/plainTcp", false).toBool();
        if (certificate.isEmpty() && !plain)
            return fail("no certificate (--certificate and --key, or [server] certificate and "
                        "key); plain TCP only with --plain-tcp or [server] plainTcp=true");
        std::optional<QSslConfiguration> tls;
        if (!certificate.isEmpty()) {
            QString error;
            // The key comes from --key or from [server] key, with the same precedence as the
            // certificate.
            tls = tlsIdentity(certificate, option(keyOption, "server/key"), &error);
            if (!tls)
                return fail(error);
        }
        return runServer(db, listen, quint16(port), std::move(tls));
    } catch (const std::exception& e) {
        return fail(QString::fromUtf8(e.what()));
    }
}
