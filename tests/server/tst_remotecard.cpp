/*
 * Tests the remote-card client helpers through the real client proxy, against an rpc server
 * running in the same process. CardServer registers three server methods whose handlers answer
 * from its Script and record what the client sent, locking the script's mutex on each access; it
 * listens on a free local port and connects as user "1". The cases cover how a borrowed table's
 * index list text becomes index definitions, how key values are encoded for FindKey, and how a
 * setting's text is read as a boolean. initTestCase makes receive pauses no-ops, so failing
 * borrows do not wait.
 */
#include "app/PickError.h"
#include "app/TextHelpers.h"
#include "dataset/DataSetError.h"
#include "rpc/Server.h"
#include "server/ClientProxy_Un.h"
#include "server/DatasetTransfer.h"
#include "server/RemoteCard.h"

#include <QTest>
#include <mutex>

using namespace rpc;

namespace {

// What the fake server answers, and what it was sent.
struct Script {
    std::mutex mutex;
    bool borrowResult = true;
    QString index;
    QByteArray packet;
    qint64 announcedSize = -1; // -1: the packet's size
    QString nastr;
    QString sentKey;
    int sentCount = -1;
    bool sentNearest = true;
    QString sentReturnField;
    // Starts as "unset" so a test can tell that the handler ran and received an empty index text.
    QString sentBorrowIndex = "unset";
};

QByteArray samplePacket() {
    ClientDataSet ds;
    ds.FieldDefs().Add("Id", FieldType::Integer);
    ds.FieldDefs().Add("Name", FieldType::String, 20);
    ds.CreateDataSet();
    // Rows go in as Id 2 then Id 1, so an index on Id visibly reorders them.
    for (auto [id, name] : {std::pair{2, "b"}, std::pair{1, "a"}}) {
        ds.Append();
        ds.FieldByName("Id")->SetAsInteger(id);
        ds.FieldByName("Name")->SetAsString(name);
        ds.Post();
    }
    return ds.SaveToBytes();
}

struct CardServer {
    CardServer() {
        auto credentials = std::make_shared<MemoryCredentialStore>();
        // Matches the user and password the connection sends below.
        credentials->set("1", makeVerifier("p"));
        auto methods = std::make_shared<MethodTable>();
        using P = ParamType;
        // In parameters only go to the server; Var ones are also handed back to the caller after
        // the handler sets them.
        const auto in = [](P t) { return Param{t, Direction::In, {}}; };
        const auto var = [](P t) { return Param{t, Direction::Var, {}}; };
        // The result slot follows the parameters: five parameters put the boolean result at index
        // 5, just as the FindKey and GetNastrX handlers use slots 6 and 4.
        methods->add(
            "TServerMethods1.RemoteBorrowTable",
            {{in(P::Text), var(P::Text), var(P::Stream), var(P::Int64), var(P::Int64)}, P::Boolean},
            [this](Call& call) {
                std::lock_guard lock(script.mutex);
                // Records the index text the client sent in the Var parameter, then replaces it
                // with the scripted list.
                script.sentBorrowIndex = call.text(1);
                call.setText(1, script.index);
                auto stream = std::make_unique<QBuffer>();
                stream->setData(script.packet);
                call.setStream(2, std::move(stream));
                // announcedSize lets a test claim more bytes than the stream holds.
                call.setInt64(3, script.announcedSize < 0 ? script.packet.size()
                                                          : script.announcedSize);
                call.setBoolean(5, script.borrowResult);
            });
        methods->add(
            "TServerMethods1.RemKartArray_FindKey",
            {{in(P::Int32), in(P::Text), in(P::Int32), in(P::Text), var(P::Text), in(P::Boolean)},
             P::Boolean},
            [this](Call& call) {
                std::lock_guard lock(script.mutex);
                script.sentKey = call.text(1);
                script.sentCount = call.int32(2);
                script.sentReturnField = call.text(3);
                script.sentNearest = call.boolean(5);
                // Answers with the first argument followed by "=1.25", so 7 gives "7=1.25".
                call.setText(4, QString::number(call.int32(0)) + "=1.25");
                call.setBoolean(6, true);
            });
        methods->add("TServerMethods1.GetNastrX",
                     {{in(P::Int32), in(P::Int32), in(P::Int32), in(P::Int32)}, P::Text},
                     [this](Call& call) {
                         std::lock_guard lock(script.mutex);
                         call.setText(4, script.nastr);
                     });
        server = std::make_unique<Server>(credentials, methods);
        // Port 0 lets the system choose a free port, which is read back for the connection.
        if (!server->listen(QHostAddress::LocalHost, 0))
            qFatal("cannot listen");
        connection.setParam("HostName", "127.0.0.1");
        connection.setParam("Port", QString::number(server->serverPort()));
        connection.setParam("DSAuthenticationUser", "1");
        connection.setParam("DSAuthenticationPassword", "p");
        connection.open();
        proxy = std::make_unique<TServerMethods1Client>(connection.dbxConnection(), false);
    }

    Script script;
    std::unique_ptr<Server> server;
    SqlConnection connection;
    std::unique_ptr<TServerMethods1Client> proxy;
};

// Renders each index as name(fields) followed by P, U and C for primary, unique and
// case-insensitive, joined by spaces, e.g. "PK(Id)P ByName(Name;Id)U".
QString indexText(const ClientDataSet& ds) {
    QStringList parts;
    for (const IndexDef& def : ds.IndexDefs())
        parts << QStringLiteral("%1(%2)%3%4%5")
                     .arg(def.Name, def.Fields,
                          def.Options.testFlag(IndexOption::Primary) ? "P" : "",
                          def.Options.testFlag(IndexOption::Unique) ? "U" : "",
                          def.Options.testFlag(IndexOption::CaseInsensitive) ? "C" : "");
    return parts.join(' ');
}

} // namespace

class RemoteCardTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        setReceivePause([](int) {});
    }
    void borrowTableIndexList_data();
    void borrowTableIndexList();
    void borrowRefusedOrShort();
    void borrowIntoExistingDataset();
    void cardKey_data();
    void cardKey();
    void findKeySendsKeyAndCount();
    void readBoolNastr_data();
    void readBoolNastr();
};

// The index text lists name@fields@options entries, each followed by NUL except that the last may
// omit it. A blank or empty name becomes Primary only with P among the options, otherwise the call
// raises DataSetError. Each entry's options stand alone; the letters P, U and C count in either
// case and others are skipped, so "uxCU" gives UC. A missing or empty option part raises
// PickError. The first entry becomes the active index.
void RemoteCardTest::borrowTableIndexList_data() {
    QTest::addColumn<QString>("index");
    QTest::addColumn<QString>("indexes"); // empty with an error expected
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty list") << ""
                                << ""
                                << ""
                                << "";
    QTest::newRow("nameless primary") << "@Id@P" + QString(NUL) << "Primary(Id)P"
                                      << "Primary"
                                      << "";
    QTest::newRow("blank name primary") << " @Id@P"
                                        << "Primary(Id)P"
                                        << "Primary"
                                        << "";
    QTest::newRow("options do not carry over")
        << "PK@Id@P" + QString(NUL) + "ByName@Name;Id@U" + QString(NUL)
        << "PK(Id)P ByName(Name;Id)U"
        << "PK"
        << "";
    QTest::newRow("letters in any order, others skipped")
        << "ix@Name@uxCU" + QString(NUL) << "ix(Name)UC"
        << "ix"
        << "";
    QTest::newRow("blank options") << "ix@Name@ " + QString(NUL) << "ix(Name)"
                                   << "ix"
                                   << "";
    QTest::newRow("option part missing") << "ix@Name" + QString(NUL) << ""
                                         << ""
                                         << "List index out of bounds (2)";
    QTest::newRow("option part empty") << "ix@Name@" + QString(NUL) << ""
                                       << ""
                                       << "List index out of bounds (2)";
    QTest::newRow("nameless, not primary") << "@Id@U"
                                           << ""
                                           << ""
                                           << "DataSetError";
}

void RemoteCardTest::borrowTableIndexList() {
    QFETCH(QString, index);
    QFETCH(QString, indexes);
    QFETCH(QString, active);
    QFETCH(QString, error);
    CardServer server;
    server.script.index = index;
    server.script.packet = samplePacket();
    std::unique_ptr<ClientDataSet> ds;
    try {
        // true asks for a new dataset; PickError and DataSetError escape the call and are matched
        // against the expected error.
        QVERIFY(CreateCDS_ANDRemoteBorrowTable(*server.proxy, ds, "Sprem", true));
        QVERIFY2(error.isEmpty(), "no error raised");
    } catch (const PickError& e) {
        QCOMPARE(e.message(), error);
        return;
    } catch (const DataSetError&) {
        QCOMPARE(QStringLiteral("DataSetError"), error);
        return;
    }
    // The client sends an empty index text and takes the list from the reply.
    QCOMPARE(server.script.sentBorrowIndex, "");
    QVERIFY(ds && ds->Active());
    QCOMPARE(ds->RecordCount(), 2);
    QCOMPARE(indexText(*ds), indexes);
    QCOMPARE(ds->IndexName(), active);
    if (active == "PK") { // the active index orders the rows
        ds->First();
        QCOMPARE(ds->FieldByName("Id")->AsInteger(), 1);
    }
}

// A refused borrow leaves no dataset; an announced size 10 bytes above the packet creates a
// dataset that stays inactive.
void RemoteCardTest::borrowRefusedOrShort() {
    CardServer server;
    server.script.packet = samplePacket();
    server.script.borrowResult = false;
    std::unique_ptr<ClientDataSet> ds;
    QVERIFY(!CreateCDS_ANDRemoteBorrowTable(*server.proxy, ds, "Sprem", true));
    QVERIFY(!ds);

    server.script.borrowResult = true;
    server.script.announcedSize = server.script.packet.size() + 10;
    QVERIFY(!CreateCDS_ANDRemoteBorrowTable(*server.proxy, ds, "Sprem", true));
    QVERIFY(ds && !ds->Active());
}

void RemoteCardTest::borrowIntoExistingDataset() {
    CardServer server;
    server.script.packet = samplePacket();
    server.script.index = "PK@Id@P";
    auto ds = std::make_unique<ClientDataSet>();
    ClientDataSet* const original = ds.get();
    // With false, the existing dataset is filled in place and keeps its address.
    QVERIFY(CreateCDS_ANDRemoteBorrowTable(*server.proxy, ds, "Sprem", false));
    QCOMPARE(ds.get(), original);
    QCOMPARE(ds->RecordCount(), 2);

    ClientDataSet held;
    // The reference overload fills a dataset held by value and applies the scripted index.
    QVERIFY(CreateCDS_ANDRemoteBorrowTable(*server.proxy, held, "SprintIsk"));
    QCOMPARE(held.RecordCount(), 2);
    QCOMPARE(held.IndexName(), "PK");
}

// Each value is followed by NUL. Texts are prefixed by QChar(18), integers are written in decimal,
// booleans as True or False, doubles with the current decimal separator, characters and byte
// arrays as plain text, and an object pointer as its class name. A null or unsupported value
// contributes nothing. 1 << 40 is 1099511627776.
void RemoteCardTest::cardKey_data() {
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("key");
    const QString n(NUL);
    const QString t(QChar(18));
    static QObject object; // outlives the data table
    QTest::newRow("two texts") << QVariantList{"M1", "Метро"} << t + "M1" + n + t + "Метро" + n;
    QTest::newRow("empty text") << QVariantList{""} << t + n;
    QTest::newRow("none") << QVariantList{} << "";
    QTest::newRow("integers") << QVariantList{-5, qint64(1) << 40}
                              << "-5" + n + "1099511627776" + n;
    QTest::newRow("booleans") << QVariantList{true, false} << "True" + n + "False" + n;
    QTest::newRow("double") << QVariantList{2.5} << "2,5" + n;
    QTest::newRow("character") << QVariantList{QVariant(QChar(u'Ж'))} << "Ж" + n;
    QTest::newRow("8-bit text") << QVariantList{QByteArray("ab")} << "ab" + n;
    QTest::newRow("object") << QVariantList{QVariant::fromValue<QObject*>(&object)}
                            << "QObject" + n;
    QTest::newRow("null and others") << QVariantList{QVariant(), QVariant(QPoint(1, 2))} << n + n;
}

void RemoteCardTest::cardKey() {
    QFETCH(QVariantList, values);
    QFETCH(QString, key);
    // The separator is set to a comma so 2.5 reads "2,5", and it is restored before comparing, so
    // a failed row leaves it unchanged.
    const QChar saved = decimalSeparator();
    setDecimalSeparator(u',');
    const QString got = ::cardKey(std::vector<QVariant>(values.begin(), values.end()));
    setDecimalSeparator(saved);
    QCOMPARE(got, key);
}

void RemoteCardTest::findKeySendsKeyAndCount() {
    CardServer server;
    QString res = "old";
    // The key sent is cardKey of the two texts and the count is the number of values; nearest goes
    // as false, and res takes the server's reply.
    QVERIFY(RKArr_FindKey(*server.proxy, 7, {QString("M1"), QString("L2")}, "K", res));
    QCOMPARE(res, "7=1.25");
    QCOMPARE(server.script.sentKey, QChar(18) + QString("M1") + NUL + QChar(18) + "L2" + NUL);
    QCOMPARE(server.script.sentCount, 2);
    QCOMPARE(server.script.sentReturnField, "K");
    QCOMPARE(server.script.sentNearest, false);

    // No values send an empty key and a count of 0.
    QVERIFY(RKArr_FindKey(*server.proxy, 7, {}, "K", res));
    QCOMPARE(server.script.sentKey, "");
    QCOMPARE(server.script.sentCount, 0);
}

// Accepted texts are empty, "0" or "1", true or false in any case, and numbers with surrounding
// spaces, which are true when nonzero: " -2 " is true, while "0.000" and a lone separator are
// false. Anything else, including a padded word or a number with an inner space, raises PickError
// "'text' is not a valid boolean value".
void RemoteCardTest::readBoolNastr_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("raises");
    QTest::newRow("1") << "1" << true << false;
    QTest::newRow("0") << "0" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("true") << "true" << true << false;
    QTest::newRow("TRUE") << "TRUE" << true << false;
    QTest::newRow("False") << "False" << false << false;
    QTest::newRow("spaced number") << " -2 " << true << false;
    QTest::newRow("zero with decimals") << "0.000" << false << false;
    QTest::newRow("lone separator") << "." << false << false;
    QTest::newRow("yes") << "yes" << false << true;
    QTest::newRow("space inside number") << "1 0" << false << true;
    QTest::newRow("padded word") << " True" << false << true;
}

void RemoteCardTest::readBoolNastr() {
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QFETCH(bool, raises);
    CardServer server;
    server.script.nastr = text;
    const QChar saved = decimalSeparator();
    // A dot as separator makes "0.000" read as a number.
    setDecimalSeparator(u'.');
    try {
        const bool value = ReadBoolNastr(*server.proxy, 1, 2, 3, 4, false);
        QVERIFY(!raises);
        QCOMPARE(value, expected);
    } catch (const PickError& e) {
        QVERIFY(raises);
        QCOMPARE(e.message(), QStringLiteral("'%1' is not a valid boolean value").arg(text));
    }
    setDecimalSeparator(saved);
}

QTEST_GUILESS_MAIN(RemoteCardTest)
#include "tst_remotecard.moc"
