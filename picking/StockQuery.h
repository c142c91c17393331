#pragma once

#include <QDate>
#include <QString>

// The ledger's quantity after month Month: "(DtNach+DtM1+...+DtM<Month>) " and the same of the
// credit columns.
QString DtStr(int Month);
QString KtStr(int Month);

// The stock of every lot of material MatNo in warehouse FromSkl after the month of Today, one row
// per lot with stock ("An2" = material "." lot, "NalKol"). SMFilt is the account condition.
QString StockQuery(const QDate& Today, const QString& SMFilt, const QString& FromSkl,
                   const QString& MatNo);

// Lots compare as three two-digit numbers from the left. PickError for a lot that does not
// consist of digit pairs.
bool LotIsGreater(const QString& Lot, const QString& Other);
