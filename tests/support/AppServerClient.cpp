/*
 * Test helpers that reach a running application server through the client's proxy. issueDocument
 * builds the dataset stream a client saves as an issue document. AppServerClient opens its
 * connection and proxy in the constructor and wraps a few proxy calls, filling their remaining
 * arguments with fixed values.
 */
#include "tests/support/AppServerClient.h"

#include "dataset/ClientDataSet.h"

#include <QBuffer>
#include <QDateTime>

// Record 0 is the 3011 header of 25 fields; each line becomes a 3014 record of 28 fields, numbered
// from 2. Fields are joined by CRLF with a trailing CRLF and unset ones stay empty, so material
// "M" with lot "7" puts "M.7" in fields 0 and 8.
QByteArray issueDocument(const QString& number, const QList<DocLine>& lines,
                         const QDate& requestDate) {
    ClientDataSet set;
    set.FieldDefs().Add("No", FieldType::LargeInt, 0, true);
    set.FieldDefs().Add("TipRec", FieldType::LargeInt, 0, true);
    set.FieldDefs().Add("SUD", FieldType::Memo, 2000, true);
    set.CreateDataSet();
    auto add = [&](qint64 no, qint64 kind, const QStringList& l) {
        set.Append();
        set.FieldByName("No")->SetAsLargeInt(no);
        set.FieldByName("TipRec")->SetAsLargeInt(kind);
        set.FieldByName("SUD")->SetAsString(l.join("\r\n") + "\r\n");
        set.Post();
    };
    QStringList header(25);
    header[0] = header[2] = QDate::currentDate().toString("dd.MM.yyyy");
    header[1] = number;
    header[3] = header[5] = "1";
    header[13] = header[14] = header[16] = header[17] = header[18] = "0";
    header[21] = number;
    header[22] = "100";
    add(0, 3011, header);
    int no = 1;
    for (const DocLine& d : lines) {
        QStringList l(28);
        l[0] = l[8] = d.material + "." + d.lot;
        l[3] = l[13] = "0";
        l[4] = QString::number(d.amount);
        l[5] = "0";
        l[6] = d.account;
        l[7] = l[12] = "1";
        // Request fields are filled only for a line tied to a request, using the year and month of
        // requestDate.
        if (!d.request.isEmpty()) {
            l[20] = QString::number(requestDate.year());
            l[21] = QString::number(requestDate.month());
            l[22] = d.request;
            l[23] = "100";
            l[24] = "1";
        }
        l[26] = "0";
        l[27] = d.lot;
        // no starts at 1 and is raised first, so the first line is numbered 2.
        add(++no, 3014, l);
    }
    return set.SaveToBytes();
}

AppServerClient::AppServerClient(quint16 port, const QString& user, const QString& password) {
    connection.setParam("HostName", "127.0.0.1");
    connection.setParam("Port", QString::number(port));
    connection.setParam("DSAuthenticationUser", user);
    connection.setParam("DSAuthenticationPassword", password);
    connection.open();
    proxy = std::make_unique<TServerMethods1Client>(connection.dbxConnection(), false);
}

bool AppServerClient::logIntoFirm(int firm) {
    std::unique_ptr<QIODevice> prava;
    qint64 size = 0;
    int counter = 0;
    int state = 0;
    QString msg;
    // The rights stream and the other output values are discarded; only the call's result is
    // returned.
    return proxy->FirmaLogin(firm, prava, size, counter, state, msg);
}

double AppServerClient::saldo(const QString& key, int month) {
    return proxy->SaldoAN("302/1/" + key, month, true, false, "", false,
                          QDate::currentDate().year());
}

bool AppServerClient::sobra(const QByteArray& doc, qint64& sar1, qint64& sar2, int user) {
    QBuffer buffer;
    buffer.setData(doc);
    buffer.open(QIODevice::ReadOnly);
    return proxy->SOBRA(&buffer, doc.size(), user, 301, sar1, sar2, 0,
                        QDate::currentDate().toString("dd.MM.yyyy"), 0, 0, nullptr, 0, false, 0,
                        QDateTime::currentDateTime().toString("dd.MM.yyyy hh:mm:ss"));
}

std::unique_ptr<MemTable> AppServerClient::stock(const QString& sql) {
    std::unique_ptr<QIODevice> stream;
    qint64 size = 0;
    qint64 idx = 0;
    if (!proxy->GetSQLResultTb(sql, stream, size, idx, 1))
        return nullptr;
    // A size mismatch aborts the whole test program.
    if (stream->size() != size)
        qFatal("stream of %lld bytes, %lld announced", stream->size(), size);
    auto table = std::make_unique<MemTable>();
    table->LoadFromStream(*stream);
    return table;
}
