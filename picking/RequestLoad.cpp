/*
 * Builds the statement that sums a request's requested and delivered quantities over the
 * storekeeper's groups: God and Mes are inserted as they were given, the document number is quoted
 * through sqlString, and the group filter goes into the IN list as written. It also reads integers
 * strictly, throwing PickError for any text that is not one.
 */
#include "picking/RequestLoad.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"

QString sumsStatement(const QString& God, const QString& Mes, const QString& DocNum,
                      const QString& GrSQLFilt) {
    return QStringLiteral("Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left "
                          "join \"MAT\" mat on (mat.id=zk.st)  Where (God=") +
           God + QStringLiteral(")And(Mes=") + Mes + QStringLiteral(")And(NDoc=") +
           sqlString(DocNum) + QStringLiteral(")And (Mat.Gr in (") + GrSQLFilt +
           QStringLiteral("))");
}

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw PickError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}
