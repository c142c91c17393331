#pragma once

#include <QString>

#include <stdexcept>

// A refusal or failure that the caller sees as an error (not a false result).
class ServerMethodError : public std::runtime_error {
public:
    explicit ServerMethodError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// A client statement that the database could not run (syntax, missing right): the client
// expects a false answer for it, not an error.
class SqlStatementFailed : public ServerMethodError {
public:
    using ServerMethodError::ServerMethodError;
};
