#pragma once

#include "tests/support/AppServerClient.h"

#include <QDate>
#include <QString>
#include <memory>

// A simulated terminal on one application server: the server calls of the client's log-on, the
// load of demo request 1001, the scans of its lines and the save, each step as the client makes
// it. Every step throws when the server cannot be reached or answers with an error.
class PickingTerminal {
public:
    PickingTerminal(quint16 port, int user, const QDate& requestDate);

    void logOn();
    void logOff();
    bool loggedOn() const { return client_ != nullptr; }
    void loadRequest();
    void scanAll();
    // Stores the picked lines under the number: false when the number is taken.
    bool save(const QString& number);
    // Whether a document with this number is stored (asked after a save without an answer).
    bool stored(const QString& number);

    static constexpr int LinesPerDocument = 3;

private:
    AppServerClient& client();

    quint16 port_;
    int user_;
    QDate requestDate_;
    std::unique_ptr<AppServerClient> client_;
};

struct DbSettings;

// What the database holds of the issue documents whose numbers match a LIKE pattern.
struct StoredTotals {
    qint64 documents = 0;
    qint64 partial = 0;      // without all their records
    qint64 unpaired = 0;     // numbers without document, documents without number
    qint64 duplicates = 0;   // numbers stored more than once
    qint64 sharedPlaces = 0; // archive places (ArhNo2) given to more than one document
};
StoredTotals storedTotals(const DbSettings& settings, const QString& numbers);
