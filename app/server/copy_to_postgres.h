// Moves a server's data from its SQLite database into PostgreSQL: every
// account (header, auth hash, clock), revision (with its server time),
// registration code and live token, keeping the account ids, so devices
// carry on where they were. Refuses a PostgreSQL database that already holds
// accounts. All of it is one PostgreSQL transaction: after a failure the
// target is as it was.
#pragma once

#include <cstddef>
#include <string>

#include "vault/result.h"

namespace vls {

struct CopyCounts {
    std::size_t accounts = 0, revisions = 0, codes = 0, tokens = 0;
};

vl::Result<CopyCounts> copyToPostgres(const std::string& sqlitePath, const std::string& url);

}  // namespace vls
