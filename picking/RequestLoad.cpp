#include "RequestLoad.h"

#include "PickError.h"

QString SqlString(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString SumsStatement(const QString& God, const QString& Mes, const QString& DocNum,
                      const QString& GrSQLFilt) {
    return QStringLiteral("Select Sum(ZKol)as ZKol,Sum(Dkol)as DKol from \"ZAIAVENIKOL\" zk left "
                          "join \"MAT\" mat on (mat.id=zk.st)  Where (God=") +
           God + QStringLiteral(")And(Mes=") + Mes + QStringLiteral(")And(NDoc=") +
           SqlString(DocNum) + QStringLiteral(")And (Mat.Gr in (") + GrSQLFilt +
           QStringLiteral("))");
}

int StrToInt(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok)
        throw PickError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}
