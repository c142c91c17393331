#pragma once

#include "PickError.h"
#include "SessionState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The settings file does not exist; the logon tells the user and ends the run.
class SettingsFileMissing : public PickError {
public:
    explicit SettingsFileMissing(const QString& path);

    QString path() const { return Path; }

private:
    QString Path;
};

// What a settings file gives besides the user's session fields.
struct TSettingsResult {
    std::optional<QString> HostName; // value for the connection parameter "HostName="
    std::optional<QString> Port;     // value for the connection parameter "Port="
    // The server's certificate (or its CA), a PEM file; relative to the settings file.
    std::optional<QString> ServerCertificate;
    qint32 FirmID = -1; // -1: the firm that the server reports as the user's last
};

// The executable's path with its extension replaced by "ini", or ".ini" appended when the
// file name has none.
QString SettingsFilePath(const QString& executablePath);
QString SettingsFilePath();

// The file's lines: a byte-order mark selects UTF-8 or UTF-16; without one the bytes are
// UTF-8 when they are valid UTF-8, otherwise Windows-1251.
QStringList SettingsFileLines(const QByteArray& bytes);

// Applies the global keys and the section of the typed user number onto session.
TSettingsResult ApplySettings(const QStringList& lines, const QString& userNumber,
                              TSessionState& session);

// Reads the file at path; throws SettingsFileMissing, or PickError when it cannot be read.
TSettingsResult ReadSettingsFile(const QString& path, const QString& userNumber,
                                 TSessionState& session);
