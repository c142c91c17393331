#pragma once

#include <QString>
#include <QStringList>

// Pieces of loading a request by number that need no server.

// The statement that sums the requested and delivered quantities of a request over the
// storekeeper's groups. God and Mes go in as the server wrote them.
QString sumsStatement(const QString& God, const QString& Mes, const QString& DocNum,
                      const QString& GrSQLFilt);

// A whole number sent as text; PickError "'text' is not a valid integer value" otherwise.
int StrToInt(const QString& text);
