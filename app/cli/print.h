// How entries are printed: tab-separated lines for people and scripts, or the
// page's View JSON with --json.
#pragma once

#include <vector>

#include "vault/records.h"

namespace vl::cli {

void printList(const std::vector<Entry>& entries, bool asJson);
void printEntry(const Entry& e, bool reveal, bool asJson);
void printHistory(const std::vector<Entry>& revisions, bool reveal, bool asJson);

}  // namespace vl::cli
