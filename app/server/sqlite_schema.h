// The SQLite schema as an ordered list of migrations. The database's
// user_version counts the migrations applied; a new schema version is a new
// entry at the end, never an edit of an old one.
#pragma once

#include "sqlite_db.h"
#include "vault/result.h"

namespace vls {

// Brings the database up to the newest schema, one transaction per step.
// Refuses a database written by a newer server.
vl::Status migrate(Db& db);

// The schema version this server writes.
int schemaVersion();

}  // namespace vls
