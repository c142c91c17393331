#pragma once

#include "appserver/DocumentStore.h"

#include <QDate>
#include <QSqlDatabase>

// An issue document as the client sends it to SOBRA: a header record (TipRec
// 3011) and line records (3014), each SUD a list of CR LF terminated lines.
struct SobraDocument {
    QString number; // header line 1
    QDate date;     // header line 0, else the date the client sent, else today
    QList<DocRecord> records;

    // Raises ServerMethodError for anything that is not a well-formed document.
    static SobraDocument parse(const QByteArray& stream, const QString& fallbackDate);

    // Inside the caller's transaction: the issued lots leave the stock of their
    // warehouse in the month of `today`, and the requests' delivered quantities grow.
    void post(QSqlDatabase db, const QDate& today) const;
};
