#pragma once

#include <QString>
#include <ibase.h>

// The engine's error text for a status vector.
QString statusText(const ISC_STATUS* status);

// Creates an empty database (UTF-8, as every database of this server); throws DatabaseError.
void createDatabaseFile(const QString& location, const QString& user, const QString& password);
