// The PostgreSQL schema and its migrations. The version lives in the table
// vl_schema; every migration runs in one transaction under an advisory lock,
// so several servers starting at once on one database migrate it once.
#pragma once

#include "pg_conn.h"

namespace vls {

// The schema version this server writes.
int pgSchemaVersion();

// Brings the database up to pgSchemaVersion(); refuses a newer one.
vl::Status pgMigrate(PgConn& db);

}  // namespace vls
