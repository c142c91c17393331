#include "picking/RequestLoad.h"

#include "app/PickError.h"
#include "app/TextHelpers.h"

#include <QRegularExpression>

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

QStringList sudLines(QString Sud) {
    mamdecode(Sud);
    // As a list of lines takes a text: CR LF, CR or LF end a line, a last line break adds none.
    QStringList lines = Sud.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString sudLine(const QStringList& lines, int i) {
    if (i < 0 || i >= lines.size())
        throw PickError(QStringLiteral("List index out of bounds (%1)").arg(i));
    return lines[i];
}
