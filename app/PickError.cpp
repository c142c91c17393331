/*
 * Keeps the QString for message() and gives std::runtime_error its UTF-8 form.
 */
#include "app/PickError.h"

PickError::PickError(const QString& message)
    : std::runtime_error(message.toStdString())
    , Message(message) {}
