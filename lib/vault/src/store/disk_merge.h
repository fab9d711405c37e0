// Folding what other programs saved into an open vault's record.
//
// Several programs may save one vault file. Before a save replaces the file,
// and when an open vault notices that the file changed, the record on disk
// is merged into the one in memory, so that no program drops what another
// saved. Revisions are never changed in place, so the merge is a union by
// identity (entry id, revision number):
//
// - A revision on disk that memory lacks is taken in; one in memory that the
//   disk lacks is kept. The result lists the disk's revisions first, in the
//   disk's order, then the ones only in memory, in memory's order.
// - Two revisions with one identity and the same blob are one; a server time
//   set on either side is kept (the disk's when both are set).
// - Two revisions with one identity and different blobs: the one that the
//   server has recorded keeps the identity when only the memory's has a
//   server time; otherwise the disk's keeps it. The other is handed back to
//   be filed again as its entry's next revision, as a synchronisation does
//   with a local edit that lost a clash. A revision that this program had
//   read or written itself and has since been replaced is not filed again:
//   whoever replaced it (a synchronisation that pulled the server's revision)
//   filed its content again already.
// - The later cursor is kept. The server address on disk is taken unless
//   this program changed its own since the base.
// - A header on disk that differs from the base's means the master password
//   was changed by another program: the merge fails and changes nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vault/records.h"
#include "vault/result.h"

namespace vl::store {

// What this program last read from or wrote to the file.
struct DiskBase {
    Header header;
    std::string server;
    std::size_t count = 0;  // the leading revisions of the record that were on disk
};

// A revision that lost its identity, to be filed again under a new number.
struct Loser {
    std::string id;
    std::int64_t n = 0;  // the number it had
    Item item;
};

struct DiskMerged {
    std::vector<Loser> refile;  // in the order met
    bool beyondDisk = false;    // the merged record holds something the disk does not
};

inline constexpr std::string_view kMasterChangedElsewhere =
    "the master password was changed by another program: unlock the vault again to save";

// Merges `disk` into `mine`. `open` decrypts a losing revision; if one does
// not open, the merge fails with that error and `mine` is unchanged.
Result<DiskMerged> mergeDisk(File& mine, const DiskBase& base, File disk,
                             const std::function<Result<Item>(const Version&)>& open);

}  // namespace vl::store
