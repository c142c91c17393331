/*
 * Turns the INI-style settings file next to the executable into connection values and session
 * fields. readSettingsFile reads the bytes, settingsFileLines decodes them by byte-order mark or
 * by trying UTF-8 and then Windows-1251, and applySettings takes the global keys from anywhere in
 * the file, then the entries of the typed user's section. Global keys and the section header match
 * case-insensitively, the user keys exactly, and values are used untrimmed except ScanPause. A
 * missing file has its own exception type so the logon can answer it apart from other read
 * failures.
 */
#include "app/SettingsFile.h"

#include "app/TextHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace {

const QString MissingText = QStringLiteral("Не е намерен файл с настройки");

// An entry line is name "=" value; a line without "=" has an empty name and no value.
struct Entry {
    QString Name;
    std::optional<QString> Value;
};

// Splits at the first '=': "a=b=c" gives name "a" and value "b=c"; spaces around the name are
// kept, so "FirmID = 5" matches no key.
Entry SplitEntry(const QString& line) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return {};
    return {line.left(eq), line.mid(eq + 1)};
}

// Scans every line, section lines included, and the first match wins; a line without '=' never
// matches.
std::optional<QString> GlobalValue(const QStringList& lines, const QString& key) {
    for (const QString& line : lines) {
        Entry entry = SplitEntry(line);
        if (entry.Value && entry.Name.compare(key, Qt::CaseInsensitive) == 0)
            return entry.Value;
    }
    return std::nullopt;
}

// A value that is not a base-10 number or that overflows qint32 gives the fallback.
qint32 IntegerOr(const QString& value, qint32 fallback) {
    bool ok = false;
    const qint32 number = value.toInt(&ok, 10);
    return ok ? number : fallback;
}

void ApplyGroups(const QString& value, SessionState& session) {
    QStringList codes;
    // A trailing comma adds no code: "A1,B2," gives ["A1","B2"] and GrSQLFilt "'A1','B2'"; a code
    // B'2 becomes 'B''2'.
    QuToSL(codes, value, u',', QString());
    QStringList quoted;
    for (QString& code : codes) {
        // Codes longer than five characters are cut before both the list and the SQL text are
        // built.
        code.truncate(5);
        // The list is pasted into SQL text, so a quote inside a code must not end the literal.
        quoted.append(sqlString(code));
    }
    session.GRFilt = codes;
    session.GrSQLFilt = quoted.join(u',');
}

// Names compare case-sensitively and unknown names are ignored; TestMode and CheckNAL are true
// only for exactly "True", and a non-number gives FirmID -1 and PrintCopy 1.
void ApplyUserKey(const Entry& entry, SessionState& session, SettingsResult& result) {
    const QString& value = *entry.Value;
    if (entry.Name == u"FirmID")
        result.FirmID = IntegerOr(value, -1);
    else if (entry.Name == u"Sklad")
        session.FromSkl = value;
    else if (entry.Name == u"NumPrefix")
        session.DocPrefix = value;
    else if (entry.Name == u"MiastoNaTovarene")
        session.MiastoNaTovarene = value;
    else if (entry.Name == u"TestMode")
        session.TestMode = value == u"True";
    else if (entry.Name == u"PrintCopy")
        session.PrintCopy = IntegerOr(value, 1);
    else if (entry.Name == u"CheckNAL")
        session.CheckNal = value == u"True";
    else if (entry.Name == u"Grupi")
        ApplyGroups(value, session);
}

QString Decode(QStringDecoder decoder, QByteArrayView bytes) {
    // An invalid decoder, such as one for a code page Qt cannot provide, ends the reading with
    // SettingsFileError.
    if (!decoder.isValid())
        throw SettingsFileError(QStringLiteral("The settings file's code page is not available"));
    return decoder.decode(bytes);
}

} // namespace

SettingsFileMissing::SettingsFileMissing(const QString& path)
    : SettingsFileError(MissingText)
    , Path(path) {}

QString settingsFilePath(const QString& executablePath) {
    const QFileInfo info(executablePath);
    QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // dot > 0 keeps a name that only starts with a dot: "pick.exe" gives "pick.ini", ".pick" gives
    // ".pick.ini".
    if (dot > 0)
        name.truncate(dot);
    return info.dir().filePath(name + QStringLiteral(".ini"));
}

QString settingsFilePath() {
    return settingsFilePath(QCoreApplication::applicationFilePath());
}

QStringList settingsFileLines(const QByteArray& bytes) {
    using F = QStringConverter::Flag;
    // The mark is sliced off before decoding; ConvertInitialBom then keeps any further mark at the
    // start of the rest as U+FEFF instead of dropping it.
    const auto keepBom = QStringConverter::Flags(F::Stateless) | F::ConvertInitialBom;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        text = Decode(QStringDecoder(QStringConverter::Utf8, keepBom), bytes.sliced(3));
    else if (bytes.startsWith("\xFF\xFE"))
        text = Decode(QStringDecoder(QStringConverter::Utf16LE, keepBom), bytes.sliced(2));
    else if (bytes.startsWith("\xFE\xFF"))
        text = Decode(QStringDecoder(QStringConverter::Utf16BE, keepBom), bytes.sliced(2));
    else {
        QStringDecoder utf8(QStringConverter::Utf8, keepBom);
        text = utf8.decode(bytes);
        // Any invalid UTF-8 sequence sends the whole file to Windows-1251, and only this path can
        // fail for an unavailable code page.
        if (utf8.hasError())
            text = Decode(QStringDecoder("windows-1251", keepBom), bytes);
    }
    // Lines end at CR, LF or CR LF; a NUL is kept as part of its line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // Drops the empty piece after a final break or of an empty text: "a CR LF b CR" gives
    // ["a","b"], and empty bytes give no lines.
    if (text.endsWith(u'\n') || text.isEmpty())
        lines.removeLast();
    return lines;
}

SettingsResult applySettings(const QStringList& lines, const QString& userNumber,
                             SessionState& session) {
    SettingsResult result;
    // Missing keys stay empty optionals, so the logon leaves those connection parameters as they
    // are.
    result.HostName = GlobalValue(lines, QStringLiteral("ServerHost"));
    result.Port = GlobalValue(lines, QStringLiteral("ServerPort"));
    result.ServerCertificate = GlobalValue(lines, QStringLiteral("ServerCertificate"));
    if (const auto printer = GlobalValue(lines, QStringLiteral("ReportPrinter")))
        session.ReportPrinter = *printer;
    // ScanPause is trimmed, and only a positive number replaces the current value; "0" or "x" keep
    // it.
    if (const auto pause = GlobalValue(lines, QStringLiteral("ScanPause"))) {
        const qint32 ms = IntegerOr(pause->trimmed(), 0);
        if (ms > 0)
            session.ScanPause = ms;
    }

    // The header must fill the whole line and only letter case may differ, e.g. "[orvanuser=7]"
    // for user 7.
    const QString header = QStringLiteral("[OrvanUser=") + userNumber + u']';
    qsizetype i = 0;
    // Without the header, i reaches lines.size() and the loop below applies nothing.
    while (i < lines.size() && lines.at(i).compare(header, Qt::CaseInsensitive) != 0)
        ++i;
    for (++i; i < lines.size(); ++i) {
        const Entry entry = SplitEntry(lines.at(i));
        // Only a line that has '=' and begins with '[' ends the section, such as the next
        // [OrvanUser=…] header; "[Other]" has no '=', splits to an empty name and is skipped.
        if (entry.Name.startsWith(u'['))
            break;
        if (entry.Value)
            ApplyUserKey(entry, session, result);
    }
    return result;
}

SettingsResult readSettingsFile(const QString& path, const QString& userNumber,
                                SessionState& session) {
    QFile file(path);
    // Checked before opening, so a missing file raises SettingsFileMissing, which the logon
    // answers with its own message.
    if (!file.exists())
        throw SettingsFileMissing(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsFileError(
            QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll reports no failure itself, so a failed read is detected through error().
    if (file.error() != QFileDevice::NoError)
        throw SettingsFileError(
            QStringLiteral("Cannot read the settings file %1: %2").arg(path, file.errorString()));
    return applySettings(settingsFileLines(bytes), userNumber, session);
}
