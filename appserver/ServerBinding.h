#pragma once

#include "rpc/Server.h"

#include <memory>

class AppDatabase;

// Every method of TServerMethods1 as "TServerMethods1.<Name>" with its signature,
// run on the calling connection's thread with that thread's database connection.
std::shared_ptr<rpc::MethodTable> makeMethodTable(std::shared_ptr<const AppDatabase> db);

// The SCRAM verifiers of the database's users, keyed by user number.
std::shared_ptr<rpc::MemoryCredentialStore> loadCredentials(const AppDatabase& db);
