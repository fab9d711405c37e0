// The texts of `vl export`: CSV that our import and other password managers
// read, and JSON with every field. Both hold passwords in the clear, so they
// are built in a wiping buffer reserved for the whole text up front, and the
// caller writes them to a private file or standard output.
#pragma once

#include <string>
#include <vector>

#include "vault/records.h"
#include "vault/secret.h"

namespace vl::cli {

// CSV (RFC 4180, CRLF line ends): the header "name,url,username,password,notes"
// and one row per entry; with `history` also the columns id, revision, at
// (RFC 3339) and deleted ("true" or empty), which importers ignore. A field is
// quoted when it holds a comma, a double quote or a line break.
SecretString exportCSV(const std::vector<Entry>& entries, bool history);

// A JSON array with one object per entry: id, n, at, name, username,
// password, url, notes, deleted; every member always present.
SecretString exportJSON(const std::vector<Entry>& entries);

}  // namespace vl::cli
