// How entries are printed: tab-separated lines for people and scripts, or the
// page's View JSON with --json; and how any text from a vault, a CSV file or a
// server is made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit.h"
#include "vault/records.h"
#include "vault/secret.h"

namespace vl::cli {

// `s` made safe for a terminal: every C0 control (tab and line breaks
// included), DEL and every C1 control (U+0080 to U+009F) is written as an
// escape: "\t", "\n", "\r", otherwise "\x1b" style for C0 and DEL, and
// "\u009b" style for C1. A byte that is not part of valid UTF-8 becomes
// "\xHH" too, since a terminal in an 8-bit mode reads a lone 0x9b as a
// control. Everything else, backslashes included, passes unchanged. Use it
// for every text that did not come from this program; --json output stays
// exact and never goes through it.
std::string terminalSafe(std::string_view s);
// The same for a secret (a revealed password, notes), into a wiping buffer.
SecretString terminalSafeSecret(const SecretString& s);

void printList(const std::vector<Entry>& entries, bool asJson);
void printEntry(const Entry& e, bool reveal, bool asJson);
void printHistory(const std::vector<Entry>& revisions, bool reveal, bool asJson);
// One line per finding (id, name, kind, text separated by tabs) and a summary
// line; or {"checked":N,"findings":[{"id","name","kind","text"}...]}.
void printAudit(const AuditReport& report, bool asJson);

}  // namespace vl::cli
