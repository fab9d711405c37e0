// CSV import: logins exported by other password managers (target
// vault_import, which links ICU).
//
// The header row maps columns by a fixed table of names (letter case and
// surrounding blanks do not matter, the first column naming a field wins); a
// password column and a name or url column are required. Each row with a
// password, a username or notes becomes a new entry with revision 1, named
// after its website's host when it has no name; a row equal to a live entry or
// to an earlier row is skipped. Records follow RFC 4180 with strict quoting
// and may vary in length.
//
// Errors: "reading CSV header: the input is empty"; "unrecognised CSV header
// [...]: need a password column and a name or url column"; a malformed
// record, one above its size bound or a mapped cell that is not UTF-8 stops
// the import, keeping the rows before it; a failed write outranks them all.
//
// Thread-safety: as for Vault, the caller serialises every call on one vault.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "vault/result.h"
#include "vault/vault.h"

namespace vl {

struct ImportCounts {
    int imported = 0;  // rows taken in; on disk unless `unsaved`
    int skipped = 0;
    std::optional<Error> error;
    bool unsaved = false;  // the final write failed: the rows are only in memory
};

// Imports the rows of `input` into v. The vault file is written once, at the
// end or when the import stops, and then holds exactly the rows counted as
// imported.
ImportCounts ImportCSV(Vault& v, std::istream& input);

// The fallback entry name for a website text: its host (and port), else the
// text itself, else "(unnamed)".
std::string hostOrURL(std::string_view text);

}  // namespace vl
