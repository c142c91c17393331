#pragma once

#include <QString>

#include <stdexcept>

// An error of the client with a text meant for the user; what() gives it in UTF-8.
class PickError : public std::runtime_error {
public:
    explicit PickError(const QString& message);

    QString message() const { return Message; }

private:
    QString Message;
};
