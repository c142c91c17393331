#pragma once

#include <QDate>
#include <QString>

class AppDatabase;

// The demo data set, all of it in DemoData.cpp. The README quotes these users.
struct DemoUser {
    int number;
    const char* name;
    const char* password;
};

namespace demo {
inline constexpr DemoUser users[] = {
    {1, "Иван Петров", "1111"},
    {2, "Мария Иванова", "2222"},
};
inline constexpr int firmId = 1;
} // namespace demo

// Fills a freshly created database; requests are dated requestDate, the
// ledger is kept in the year of the server's clock.
void insertDemoData(const AppDatabase& db, const QDate& requestDate);
