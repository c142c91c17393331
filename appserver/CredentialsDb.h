#pragma once

#include "appserver/DbSettings.h"
#include "rpc/Scram.h"

#include <memory>

// The users' SCRAM verifiers live in a database of their own: the query user has no rights
// there, and client statements never attach to it.
void createCredentialsDatabase(const DbSettings& settings);
void storeVerifier(const DbSettings& settings, int userId, const rpc::ScramVerifier& verifier);
std::shared_ptr<rpc::MemoryCredentialStore> loadVerifiers(const DbSettings& settings);
