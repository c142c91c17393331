/*
 * Tests readSettingsFile against files written byte for byte into a temporary directory, and tests
 * settingsFilePath against executable paths. Outcome flattens each read's effect on the returned
 * SettingsResult and on the SessionState into a map of texts. Expect builds that map for a fresh
 * session with only the named fields changed, so each row lists only what it expects to differ.
 * The rows cover section selection, key case rules, value parsing, group lists, line endings and
 * encodings. The remaining tests cover repeated reads, keys absent from the file, and the two
 * kinds of error.
 */
#include "app/SettingsFile.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

using Fields = QMap<QString, QString>;

namespace {

// Everything a read can change, as text, so one comparison shows every difference.
Fields Outcome(const SettingsResult& result, const SessionState& s) {
    return {
        {u"HostName"_s, result.HostName.value_or(u"<none>"_s)},
        {u"Port"_s, result.Port.value_or(u"<none>"_s)},
        {u"FirmID"_s, QString::number(result.FirmID)},
        {u"FromSkl"_s, s.FromSkl},
        {u"DocPrefix"_s, s.DocPrefix},
        {u"MiastoNaTovarene"_s, s.MiastoNaTovarene},
        {u"TestMode"_s, s.TestMode ? u"true"_s : u"false"_s},
        {u"PrintCopy"_s, QString::number(s.PrintCopy)},
        {u"CheckNal"_s, s.CheckNal ? u"true"_s : u"false"_s},
        {u"GRFilt"_s, QString::number(s.GRFilt.size()) + u':' + s.GRFilt.join(u'|')},
        {u"GrSQLFilt"_s, s.GrSQLFilt},
        {u"ReportPrinter"_s, s.ReportPrinter},
        {u"ScanPause"_s, QString::number(s.ScanPause)},
    };
}

// The outcome of a fresh session, with the given changes; later changes override earlier.
Fields Expect(const Fields& changes, const Fields& more = {}) {
    // Defaults come from a default-constructed SettingsResult and SessionState, so a change to
    // either default changes every expectation at once.
    Fields fields = Outcome(SettingsResult(), SessionState());
    // The entries of changes are applied first and then those of more, so a key present in both
    // takes its value from more.
    for (const Fields* part : {&changes, &more})
        for (auto it = part->begin(); it != part->end(); ++it)
            fields[it.key()] = it.value();
    return fields;
}

QByteArray Utf16(const QString& text, QStringConverter::Encoding encoding) {
    // WriteBom puts the byte order mark before the text, which the UTF-16 rows depend on.
    return QStringEncoder(encoding, QStringConverter::Flag::WriteBom).encode(text);
}

// Global server keys come first, followed by two user sections: user 7 sets most keys, while user
// 8 sets only Sklad.
const QString Example = u"ServerHost=192.0.2.10\n"
                        "ServerPort=211\n"
                        "[OrvanUser=7]\n"
                        "FirmID=1\n"
                        "Sklad=12\n"
                        "NumPrefix=7\n"
                        "MiastoNaTovarene=Склад 1\n"
                        "TestMode=False\n"
                        "PrintCopy=2\n"
                        "CheckNAL=True\n"
                        "Grupi=01,02,15\n"
                        "[OrvanUser=8]\n"
                        "Sklad=14\n"_s;

// TestMode=False leaves the fresh-session value unchanged, so it is not listed. CheckNAL in the
// file appears here as CheckNal.
const Fields ExampleUser7 = {
    {u"HostName"_s, u"192.0.2.10"_s},
    {u"Port"_s, u"211"_s},
    {u"FirmID"_s, u"1"_s},
    {u"FromSkl"_s, u"12"_s},
    {u"DocPrefix"_s, u"7"_s},
    {u"MiastoNaTovarene"_s, u"Склад 1"_s},
    {u"PrintCopy"_s, u"2"_s},
    {u"CheckNal"_s, u"true"_s},
    {u"GRFilt"_s, u"3:01|02|15"_s},
    {u"GrSQLFilt"_s, u"'01','02','15'"_s},
};

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

private:
    // One directory serves every test, and writeFile overwrites the same pick.ini each time.
    QTemporaryDir dir;

    QString writeFile(const QByteArray& bytes) {
        const QString path = dir.filePath(u"pick.ini"_s);
        QFile file(path);
        // A short write aborts the run just like a failed open, so a partly written file is never
        // tested.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            qFatal("cannot write the test file");
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void read_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("user");
        QTest::addColumn<Fields>("expected");
        const auto utf8 = [](const QString& text) { return text.toUtf8(); };
        const auto section = [](const QString& body) {
            return (u"[OrvanUser=7]\n"_s + body).toUtf8();
        };
        const auto sklad = [](const QString& value) { return Expect({{u"FromSkl"_s, value}}); };
        const Fields server = {{u"HostName"_s, u"192.0.2.10"_s}, {u"Port"_s, u"211"_s}};

        QTest::newRow("example, user 7") << utf8(Example) << u"7"_s << Expect(ExampleUser7);
        QTest::newRow("example, user 8")
            << utf8(Example) << u"8"_s << Expect(server, {{u"FromSkl"_s, u"14"_s}});
        // A user with no section still gets the global server keys and nothing else.
        QTest::newRow("no section for the user") << utf8(Example) << u"9"_s << Expect(server);
        QTest::newRow("empty file") << QByteArray() << u"7"_s << Expect({});

        // The header is matched as a whole line, so user 7 does not match [OrvanUser=70], and user
        // 7's section ends at that line.
        const QByteArray sevenAndSeventy = "[OrvanUser=7]\nSklad=1\n[OrvanUser=70]\nSklad=70\n";
        QTest::newRow("user 7 stops at [OrvanUser=70]")
            << sevenAndSeventy << u"7"_s << sklad(u"1"_s);
        QTest::newRow("user 70") << sevenAndSeventy << u"70"_s << sklad(u"70"_s);
        // Only a bracketed line containing = ends a section. [Other] is passed over like any other
        // line, so the later Sklad=9 still belongs to user 7.
        QTest::newRow("[Other] does not end the section")
            << section(u"Sklad=1\n[Other]\nSklad=9"_s) << u"7"_s << sklad(u"9"_s);
        QTest::newRow("a [name=value line ends it")
            << section(u"Sklad=1\n[Other=1]\nSklad=9"_s) << u"7"_s << sklad(u"1"_s);
        // Once the section has ended, a repeated header for the same user is not read again.
        QTest::newRow("only the first header counts")
            << QByteArray("[OrvanUser=7]\nSklad=1\n[OrvanUser=8]\n[OrvanUser=7]\nSklad=2\n")
            << u"7"_s << sklad(u"1"_s);
        QTest::newRow("header letter case ignored")
            << QByteArray("[ORVANUSER=7]\nSklad=1\n") << u"7"_s << sklad(u"1"_s);
        // A trailing space makes the header differ from the wanted one, so nothing is read for
        // user 7.
        QTest::newRow("header compared whole")
            << QByteArray("[OrvanUser=7] \nSklad=1\n") << u"7"_s << Expect({});
        // The user text is compared exactly as given, spaces included, so " 7" matches only
        // [OrvanUser= 7].
        QTest::newRow("typed number with its spaces")
            << QByteArray("[OrvanUser=7]\nSklad=1\n[OrvanUser= 7]\nSklad=2\n") << u" 7"_s
            << sklad(u"2"_s);
        // Keys inside a user section must match in case and have no space before =, so all three
        // lines are ignored.
        QTest::newRow("user keys are case-sensitive")
            << section(u"sklad=9\nSKLAD=8\nSklad =7"_s) << u"7"_s << Expect({});
        // Global keys are read from any line in any case, even inside other users' sections, and
        // the first occurrence is kept. User keys work the other way: the later value wins.
        QTest::newRow("global keys: any case, anywhere, first wins")
            << section(u"serverhost=x\nSERVERPORT=5\n[OrvanUser=8]\nServerHost=y"_s) << u"1"_s
            << Expect({{u"HostName"_s, u"x"_s}, {u"Port"_s, u"5"_s}});
        // The printer name keeps its leading space exactly as written.
        QTest::newRow("report printer: global, any case, first wins, kept as written")
            << section(u"reportprinter= Склад A4\n[OrvanUser=8]\nReportPrinter=other"_s) << u"7"_s
            << Expect({{u"ReportPrinter"_s, u" Склад A4"_s}});
        // The leading space before 800 is accepted, and the later 90 in another section is
        // ignored.
        QTest::newRow("scan pause: global, in milliseconds")
            << section(u"scanpause= 800\n[OrvanUser=8]\nScanPause=90"_s) << u"7"_s
            << Expect({{u"ScanPause"_s, u"800"_s}});
        // Zero, negative, non-integer and empty pause values are all ignored, leaving the default
        // in place.
        for (const QString& bad : {u"0"_s, u"-5"_s, u"1.5s"_s, u""_s})
            QTest::addRow("scan pause %s keeps the default", qPrintable(bad))
                << section(u"ScanPause="_s + bad) << u"7"_s << Expect({});
        // A line without = is skipped, so the next line supplies the host.
        QTest::newRow("global key without value line")
            << QByteArray("ServerHost\nServerHost=h\n") << u"7"_s
            << Expect({{u"HostName"_s, u"h"_s}});
        // Within a section a later value replaces an earlier one, and for groups the whole list is
        // replaced.
        QTest::newRow("later value wins")
            << section(u"Sklad=1\nGrupi=01\nSklad=2\nGrupi=02,03"_s) << u"7"_s
            << Expect({{u"FromSkl"_s, u"2"_s},
                       {u"GRFilt"_s, u"2:02|03"_s},
                       {u"GrSQLFilt"_s, u"'02','03'"_s}});
        // A value is everything after the first = with no trimming. The empty MiastoNaTovarene
        // gives the same text as a fresh session.
        QTest::newRow("values as written")
            << section(u"Sklad= 12\nNumPrefix=a=b\nMiastoNaTovarene="_s) << u"7"_s
            << Expect({{u"FromSkl"_s, u" 12"_s}, {u"DocPrefix"_s, u"a=b"_s}});
        // Booleans are compared with case: only the exact text True sets them.
        QTest::newRow("booleans: only True")
            << section(u"TestMode=true\nCheckNAL=TRUE"_s) << u"7"_s << Expect({});
        QTest::newRow("booleans: True")
            << section(u"TestMode=True\nCheckNAL=True"_s) << u"7"_s
            << Expect({{u"TestMode"_s, u"true"_s}, {u"CheckNal"_s, u"true"_s}});
        // A value that is not an integer gives PrintCopy 1 and FirmID -1.
        QTest::newRow("integers that are not whole numbers")
            << section(u"PrintCopy=two\nFirmID=abc"_s) << u"7"_s
            << Expect({{u"PrintCopy"_s, u"1"_s}, {u"FirmID"_s, u"-1"_s}});
        QTest::newRow("integers") << section(u"PrintCopy=3\nFirmID=-12"_s) << u"7"_s
                                  << Expect({{u"PrintCopy"_s, u"3"_s}, {u"FirmID"_s, u"-12"_s}});
        // 4294967298 does not fit in 32 bits, so it is treated like a non-number and gives 1.
        QTest::newRow("integer too large for 32 bits")
            << section(u"PrintCopy=4294967298"_s) << u"7"_s << Expect({{u"PrintCopy"_s, u"1"_s}});

        const auto groups = [](const QString& codes, const QString& sql) {
            return Expect({{u"GRFilt"_s, codes}, {u"GrSQLFilt"_s, sql}});
        };
        // Grupi is split on commas. An empty value gives no codes and an empty SQL list, and a
        // trailing comma adds no code, but an empty code in the middle is kept.
        QTest::newRow("Grupi empty") << section(u"Grupi="_s) << u"7"_s << groups(u"0:"_s, {});
        QTest::newRow("Grupi trailing comma")
            << section(u"Grupi=01,"_s) << u"7"_s << groups(u"1:01"_s, u"'01'"_s);
        QTest::newRow("Grupi empty middle code")
            << section(u"Grupi=1,,2"_s) << u"7"_s << groups(u"3:1||2"_s, u"'1','','2'"_s);
        // Each code is cut to its first five characters, so 103456 becomes 10345.
        QTest::newRow("Grupi codes cut to 5") << section(u"Grupi=01,02,103456"_s) << u"7"_s
                                              << groups(u"3:01|02|10345"_s, u"'01','02','10345'"_s);
        // Codes keep their spaces. In the SQL list each code is quoted and any inner ' is doubled,
        // so b'c becomes 'b''c'.
        QTest::newRow("Grupi spaces kept, quotes doubled for SQL")
            << section(u"Grupi= a,b'c"_s) << u"7"_s << groups(u"2: a|b'c"_s, u"' a','b''c'"_s);

        // The same content in every line-ending and encoding form must give the same two fields.
        const QString crlf = u"ServerHost=h\r\n[OrvanUser=7]\r\nSklad=Склад\r\n"_s;
        const Fields cyrillic = {{u"HostName"_s, u"h"_s}, {u"FromSkl"_s, u"Склад"_s}};
        QTest::newRow("CR LF") << utf8(crlf) << u"7"_s << Expect(cyrillic);
        QTest::newRow("CR only") << utf8(QString(crlf).remove(u'\n')) << u"7"_s << Expect(cyrillic);
        // CR and LF may be mixed in one file, and the last line needs no line break.
        QTest::newRow("mixed, no final break")
            << QByteArray(
                   "ServerHost=h\r[OrvanUser=7]\nSklad=\xD0\xA1\xD0\xBA\xD0\xBB\xD0\xB0\xD0\xB4")
            << u"7"_s << Expect(cyrillic);
        // LF followed by CR counts as two breaks, and the empty line between them is skipped.
        QTest::newRow("LF CR gives an empty line between")
            << QByteArray("[OrvanUser=7]\n\rSklad=1") << u"7"_s << sklad(u"1"_s);
        QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + utf8(crlf) << u"7"_s << Expect(cyrillic);
        QTest::newRow("UTF-16 LE BOM")
            << Utf16(crlf, QStringConverter::Utf16LE) << u"7"_s << Expect(cyrillic);
        QTest::newRow("UTF-16 BE BOM")
            << Utf16(crlf, QStringConverter::Utf16BE) << u"7"_s << Expect(cyrillic);
        // A Windows-1251 file without a byte order mark must give the same fields as the UTF-8
        // rows.
        QTest::newRow("Windows-1251 without BOM")
            << QByteArray("ServerHost=h\r\n[OrvanUser=7]\r\nSklad=\xD1\xEA\xEB\xE0\xE4\r\n")
            << u"7"_s << Expect(cyrillic);
        // The header's user number goes through the same decoding, so it matches the user text
        // given to the read.
        QTest::newRow("Windows-1251 user number in the header")
            << QByteArray("[OrvanUser=\xC0\xE1]\r\nSklad=1\r\n") << u"аб"_s << sklad(u"1"_s);
    }

    void read() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, user);
        QFETCH(Fields, expected);
        SessionState session;
        const SettingsResult result = readSettingsFile(writeFile(bytes), user, session);
        QCOMPARE(Outcome(result, session), expected);
    }
    // Reading twice into the same session must replace the groups rather than append to them, so
    // both reads give the same lists.
    void secondReadGivesTheSameGroups() {
        const QString path = writeFile("[OrvanUser=7]\nGrupi=1,,103456\n");
        SessionState session;
        readSettingsFile(path, u"7"_s, session);
        const SessionState first = session;
        readSettingsFile(path, u"7"_s, session);
        QCOMPARE(session.GRFilt, first.GRFilt);
        QCOMPARE(session.GrSQLFilt, first.GrSQLFilt);
        QCOMPARE(session.GrSQLFilt, u"'1','','10345'"_s);
    }

    // Keys missing from the file leave earlier session values untouched. Only DocPrefix changes,
    // and clearing it afterwards makes the whole outcome match the state before the read.
    void absentKeysLeaveTheSessionAsItWas() {
        SessionState session;
        session.FromSkl = u"old"_s;
        session.PrintCopy = 4;
        session.TestMode = true;
        session.GRFilt = QStringList{u"01"_s};
        session.GrSQLFilt = u"'01'"_s;
        const SessionState before = session;
        readSettingsFile(writeFile("[OrvanUser=7]\nNumPrefix=P\n"), u"7"_s, session);
        QCOMPARE(session.DocPrefix, u"P"_s);
        session.DocPrefix.clear();
        QCOMPARE(Outcome({}, session), Outcome({}, before));
    }

    // A missing file raises SettingsFileMissing, carrying the fixed message and the path that was
    // asked for.
    void missingFile() {
        SessionState session;
        try {
            readSettingsFile(dir.filePath(u"absent.ini"_s), u"7"_s, session);
            QFAIL("no error for a missing file");
        } catch (const SettingsFileMissing& e) {
            QCOMPARE(e.message(), u"Не е намерен файл с настройки"_s);
            QCOMPARE(e.path(), dir.filePath(u"absent.ini"_s));
        }
    }

    // A directory exists but cannot be read as a file, so the read must raise a PickError whose
    // message names the path. The missing-file handler comes first, so that kind, if raised, fails
    // the test.
    void unreadableFileIsAnotherError() {
        SessionState session;
        try {
            readSettingsFile(dir.path(), u"7"_s, session);
            QFAIL("no error for a directory");
        } catch (const SettingsFileMissing&) {
            QFAIL("a directory is reported as a missing file");
        } catch (const PickError& e) {
            QVERIFY(e.message().contains(dir.path()));
        }
    }

    void path_data() {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("settings");
        // Only the last extension of the file name is replaced with .ini, or .ini is appended when
        // there is none. Dots in folder names and a leading dot in the file name do not count as
        // extensions.
        QTest::newRow("no extension") << u"/opt/pick/pick"_s << u"/opt/pick/pick.ini"_s;
        QTest::newRow("extension replaced") << u"/opt/pick/pick.exe"_s << u"/opt/pick/pick.ini"_s;
        QTest::newRow("only the last extension")
            << u"/opt/pick/pick.v2.bin"_s << u"/opt/pick/pick.v2.ini"_s;
        QTest::newRow("dot in the folder") << u"/opt/pick.d/pick"_s << u"/opt/pick.d/pick.ini"_s;
        QTest::newRow("hidden file name") << u"/opt/pick/.pick"_s << u"/opt/pick/.pick.ini"_s;
    }

    void path() {
        QFETCH(QString, executable);
        QFETCH(QString, settings);
        QCOMPARE(settingsFilePath(executable), settings);
    }
};

QTEST_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
