#pragma once

#include <QString>

#include <stdexcept>

// Every failure of the dataset engine and its streams; what() gives the text in UTF-8.
class DataSetError : public std::runtime_error {
public:
    explicit DataSetError(const QString& message)
        : std::runtime_error(message.toStdString())
        , Message(message) {}

    QString message() const { return Message; }

private:
    QString Message;
};
