#pragma once

#include "app/PickError.h"
#include "app/SessionState.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// The settings file cannot be read or decoded.
class SettingsFileError : public PickError {
public:
    using PickError::PickError;
};

// The settings file does not exist; the logon tells the user and ends the run.
class SettingsFileMissing : public SettingsFileError {
public:
    explicit SettingsFileMissing(const QString& path);

    QString path() const { return Path; }

private:
    QString Path;
};

// What a settings file gives besides the user's session fields.
struct SettingsResult {
    std::optional<QString> HostName; // value for the connection parameter "HostName="
    std::optional<QString> Port;     // value for the connection parameter "Port="
    // The server's certificate (or its CA), a PEM file; relative to the settings file.
    std::optional<QString> ServerCertificate;
    qint32 FirmID = -1; // -1: the firm that the server reports as the user's last
};

// The executable's path with its extension replaced by "ini", or ".ini" appended when the
// file name has none.
QString settingsFilePath(const QString& executablePath);
QString settingsFilePath();

// The file's lines: a byte-order mark selects UTF-8 or UTF-16; without one the bytes are
// UTF-8 when they are valid UTF-8, otherwise Windows-1251.
QStringList settingsFileLines(const QByteArray& bytes);

// Applies the global keys and the section of the typed user number onto session.
SettingsResult applySettings(const QStringList& lines, const QString& userNumber,
                             SessionState& session);

// Reads the file at path; throws SettingsFileMissing, or SettingsFileError when it cannot be read.
SettingsResult readSettingsFile(const QString& path, const QString& userNumber,
                                SessionState& session);
