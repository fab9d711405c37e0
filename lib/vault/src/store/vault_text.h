// Reading a vault file's text, in the two ways readVaultFile chooses from.
//
// The JSON parser indexes every structural character of a text before it
// reads any of it: four bytes for each, which for a large vault is about a
// sixth of the file more at the peak of opening it. A file in the layout the
// writer gives is therefore read in parts: its head (everything but the
// revision list) on its own, then the revision list a slice at a time, each
// slice cut between two revisions and parsed as a list of its own.
#pragma once

#include <cstddef>
#include <memory>

#include "vault/file_text.h"
#include "vault/records.h"

namespace vl::store {

// How much of the revision list is parsed at a time.
inline constexpr std::size_t kRevisionSliceBytes = std::size_t{1} << 20;

// The whole text parsed at once. Blobs refer into `text` where they can,
// moved to its kept part as they are read (FileText::keep).
Status readWhole(const std::shared_ptr<FileText>& text, File& out);

// The text read in parts, when it is in the writer's layout. Gives the same
// record as readWhole, its blobs not yet moved (a failed slice leaves
// nothing to undo), or false, and then leaves `out` and `text` as they
// were: anything unexpected is left to readWhole, which also gives the
// errors their words.
bool readInSlices(const std::shared_ptr<FileText>& text, std::size_t sliceBytes, File& out);

}  // namespace vl::store
