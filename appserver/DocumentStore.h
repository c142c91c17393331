#pragma once

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

class Attachment;

// One record of a stored document: its kind (BelR) and its lines.
struct DocRecord {
    int no = 0;
    int belR = 0;
    QStringList lines;
};

struct StoredDocument {
    int id = 0;
    int ned = 0;
    int arhNo1 = 0;
    int arhNo2 = 0;
    int userId = 0;
    QList<DocRecord> records; // in record-number order
};

// What a request document (kind 610) tells the client about the request and its lines.
struct RequestHeaderText {
    QDate date;
    QString number;
    QString customer;
    QString customerName;
    QString customerMol;
};
struct RequestLineText {
    QString warehouse;
    QString material;
    double requested = 0;
    QString account;
};

// Documents kept by the server: request documents (610) and issue documents (301).
// Records travel with their lines joined by "@@".
class DocumentStore {
public:
    explicit DocumentStore(QSqlDatabase db)
        : db_(std::move(db)) {}

    // Inside the caller's transaction; returns the new document (with its archive numbers).
    StoredDocument store(int ned, const QDate& date, const QString& docNo, int userId,
                         const QList<DocRecord>& records);
    static std::optional<StoredDocument> find(Attachment& db, int ned, int arhNo1, int arhNo2,
                                              bool useNed);

    // The records of a request document as ExtractDocument hands them to the client.
    static QList<DocRecord> requestDocument(const RequestHeaderText& header,
                                            const QList<RequestLineText>& lines);

    static QString joinLines(const QStringList& lines);
    static QStringList splitLines(const QString& sud);

private:
    QSqlDatabase db_;
};
