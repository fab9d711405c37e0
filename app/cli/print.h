// How entries are printed: tab-separated lines for people and scripts, or the
// page's View JSON with --json.
#pragma once

#include <vector>

#include "audit.h"
#include "vault/records.h"

namespace vl::cli {

void printList(const std::vector<Entry>& entries, bool asJson);
void printEntry(const Entry& e, bool reveal, bool asJson);
void printHistory(const std::vector<Entry>& revisions, bool reveal, bool asJson);
// One line per finding (id, name, kind, text separated by tabs) and a summary
// line; or {"checked":N,"findings":[{"id","name","kind","text"}...]}.
void printAudit(const AuditReport& report, bool asJson);

}  // namespace vl::cli
