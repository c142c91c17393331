/*
 * Builds the SQL text for the stock of one material's lots in one warehouse, and compares lot
 * codes. StockQuery joins the rows of two ledger tables with Union All. In each row the quantity
 * is the debit sum minus the credit sum up to the month of Today. The outer query adds these up
 * per lot and keeps the lots with positive stock whose MAT row has FinPartida 0. LotIsGreater
 * reads a lot as three digit pairs.
 */
#include "picking/StockQuery.h"

#include "app/TextHelpers.h"

namespace {

// For Month 3 with "DtNach" and "DtM" the result is "(DtNach+DtM1+DtM2+DtM3) ". A Month of 0 or
// less gives only the opening column in brackets.
QString MonthSum(const QString& opening, const QString& month, int Month) {
    QString sum = QLatin1Char('(') + opening;
    for (int i = 1; i <= Month; ++i)
        sum += QLatin1Char('+') + month + QString::number(i);
    return sum + QStringLiteral(") ");
}

// One half of the union: the lots of the material in one ledger table.
QString LedgerPart(const QString& table, const QString& alias, const QDate& Today,
                   const QString& SMFilt, const QString& FromSkl, const QString& MatNo) {
    // SMFilt is appended right after the alias and its dot, so it must begin with a column name.
    // FromSkl and the pattern MatNo followed by ".%" both go through sqlString. A row counts only
    // in Today's year and only with BelK=0.
    return DtStr(Today.month()) + QStringLiteral("-") + KtStr(Today.month()) +
           QStringLiteral(" As NalKol From ") + table + QLatin1Char(' ') + alias +
           QStringLiteral(" Where (") + alias + QStringLiteral(".Godina=") +
           QString::number(Today.year()) + QStringLiteral(")And(") + alias + QLatin1Char('.') +
           SMFilt + QStringLiteral(")And(") + alias + QStringLiteral(".An1=") + sqlString(FromSkl) +
           QStringLiteral(")And(") + alias + QStringLiteral(".An2 like ") +
           sqlString(MatNo + QStringLiteral(".%")) + QStringLiteral(")And(") + alias +
           QStringLiteral(".BelK=0)");
}

int LotGroup(const QString& lot, int group) {
    // Group 0 reads characters 0–1, group 1 reads characters 2–3 and group 2 reads characters 4–5.
    // Characters after the sixth are never compared.
    return StrToInt(lot.mid(group * 2, 2));
}

} // namespace

QString DtStr(int Month) {
    return MonthSum(QStringLiteral("DtNach"), QStringLiteral("DtM"), Month);
}

QString KtStr(int Month) {
    return MonthSum(QStringLiteral("KtNach"), QStringLiteral("KtM"), Month);
}

QString StockQuery(const QDate& Today, const QString& SMFilt, const QString& FromSkl,
                   const QString& MatNo) {
    // Union All keeps rows that are identical in both tables, so Sum adds both of them. The Where
    // on Mt.FinPartida also drops lots that have no MAT row, because the left join leaves that
    // column null for them. Having removes lots whose total is zero or negative.
    return QStringLiteral("Select Un.An2,Sum(Un.NalKol) As NalKol From (Select An2,") +
           LedgerPart(QStringLiteral("S_AMK_A"), QStringLiteral("A"), Today, SMFilt, FromSkl,
                      MatNo) +
           QStringLiteral("Union All Select An2,") +
           LedgerPart(QStringLiteral("S_AMK_D"), QStringLiteral("D"), Today, SMFilt, FromSkl,
                      MatNo) +
           QStringLiteral(") Un Left Join MAT Mt on (Mt.Id=Un.An2) Where Mt.FinPartida=0 Group "
                          "By AN2 having Sum(NalKol)>0");
}

bool LotIsGreater(const QString& Lot, const QString& Other) {
    // Example: "010203" against "010105". Group 0 is equal, then group 1 has 2 > 1, so the result
    // is true. Equal lots return false.
    for (int group = 0; group < 3; ++group) {
        const int a = LotGroup(Lot, group);
        const int b = LotGroup(Other, group);
        if (a != b)
            return a > b;
    }
    return false;
}
