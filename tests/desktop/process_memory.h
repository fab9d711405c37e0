// Searches another process's memory for a text: the resident and swapped
// pages of every readable mapping (/proc/PID/smaps and pagemap), read through
// /proc/PID/mem. Reading another process's
// memory needs ptrace rights over it (root, or CAP_SYS_PTRACE for a program
// that made itself non-dumpable, as vl-desktop does).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vault/result.h"

namespace vl::desktop::test {

struct MemoryHit {
    std::string mapping;   // the mapping's line in /proc/PID/maps
    std::uint64_t offset;  // from the mapping's start
    std::string form;      // "UTF-8" or "UTF-16"
    std::string around;    // the bytes around the hit, unprintable ones as '.'
};

struct MemoryScan {
    std::vector<MemoryHit> hits;
    std::uint64_t bytesRead = 0;
};

// Every place where `text` (ASCII), or its UTF-16 form, occurs in the
// process's readable mappings. Errors: "not allowed: <strerror text>" when
// the memory cannot be opened for lack of rights; other texts for a process that
// is gone or a writable mapping that cannot be read.
Result<MemoryScan> scanMemory(pid_t pid, const std::string& text);

// One line per hit, for a failure message.
std::string describe(const std::vector<MemoryHit>& hits);

}  // namespace vl::desktop::test
