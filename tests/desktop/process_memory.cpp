/*
 * Finds every occurrence of an ASCII text and of its UTF-16 little-endian form in another
 * process's memory. readMappings parses /proc/PID/smaps into ranges with permissions and
 * resident-plus-swapped size. usedRuns narrows each mapping to the pages pagemap marks present or
 * swapped, or else keeps the whole mapping. scanMemory reads those runs through /proc/PID/mem in
 * overlapping 1 MiB chunks and records each hit with up to 24 bytes of context on either side.
 * describe formats the hits for a failure message.
 */
#include "process_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vl::desktop::test {
namespace {

struct Mapping {
    std::uint64_t start = 0, end = 0;
    bool readable = false, writable = false;
    std::uint64_t usedKb = 0;  // resident or swapped
    std::string line;
};

// Header lines start with an address range such as 7f00-7f10, and Rss and Swap lines add to the
// latest mapping. Field lines ending in ':' are skipped, and an Rss or Swap line before any header
// is dropped.
std::vector<Mapping> readMappings(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::vector<Mapping> out;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first == "Rss:" || first == "Swap:") {
            std::uint64_t kb = 0;
            in >> kb;
            if (!out.empty()) out.back().usedKb += kb;
            continue;
        }
        const auto dash = first.find('-');
        if (dash == std::string::npos || first.back() == ':') continue;
        Mapping m;
        m.line = line;
        std::string perms;
        in >> perms;
        m.start = std::stoull(first.substr(0, dash), nullptr, 16);
        m.end = std::stoull(first.substr(dash + 1), nullptr, 16);
        // Permissions look like "rw-p"; a field shorter than two characters counts as neither
        // readable nor writable.
        m.readable = perms.size() > 1 && perms[0] == 'r';
        m.writable = perms.size() > 1 && perms[1] == 'w';
        out.push_back(std::move(m));
    }
    return out;
}

// The mapping's runs of pages that are resident or swapped, from
// /proc/PID/pagemap. The other pages hold zeros or their file's own bytes.
std::vector<std::pair<std::uint64_t, std::uint64_t>> usedRuns(int pagemap, const Mapping& m) {
    // pagemap holds one 8-byte entry per virtual page, at page number times 8. With 4096-byte
    // pages, a 0x3000-byte mapping at 0x10000 reads 3 entries from offset 0x80.
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    std::vector<std::uint64_t> entries((m.end - m.start) / page);
    const ssize_t got = ::pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                                static_cast<off_t>(m.start / page * sizeof(std::uint64_t)));
    if (got != static_cast<ssize_t>(entries.size() * sizeof(std::uint64_t))) {
        // Also taken when pagemap did not open, since pread on -1 fails, or when the read came up
        // short.
        return {{m.start, m.end}};  // no page map: read the whole mapping
    }
    constexpr std::uint64_t kUsed = (1ull << 63) | (1ull << 62);  // present, swapped
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if ((entries[i] & kUsed) == 0) continue;
        const std::uint64_t at = m.start + i * page;
        // Adjacent used pages merge: used pages at start and start+page become one run from start
        // to start plus two pages.
        if (!runs.empty() && runs.back().second == at) {
            runs.back().second += page;
        } else {
            runs.emplace_back(at, at + page);
        }
    }
    return runs;
}

// Makes the context readable in a failure message; where char is signed, bytes of 0x80 and above
// are negative and also become '.'.
std::string printable(const char* p, std::size_t n) {
    std::string s(p, n);
    for (char& c : s) {
        if (c < 0x20 || c > 0x7e) c = '.';
    }
    return s;
}

}  // namespace

Result<MemoryScan> scanMemory(pid_t pid, const std::string& text) {
    const std::string path = "/proc/" + std::to_string(pid) + "/mem";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // Lack of rights gets the fixed prefix "not allowed: ", which callers test for in order to
        // skip instead of fail.
        if (e == EACCES || e == EPERM) return err(std::string("not allowed: ") + std::strerror(e));
        return err(path + ": " + std::strerror(e));
    }
    std::string wide;
    // Each ASCII byte followed by a zero byte is its little-endian UTF-16 form, twice as long, so
    // it is the longest needle.
    for (char c : text) wide += {c, '\0'};
    const std::string forms[2] = {text, wide};
    const char* names[2] = {"UTF-8", "UTF-16"};

    const int pagemap =
        ::open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    MemoryScan scan;
    // Chunks overlap by the longest form's length less one, so a hit across
    // two chunks is seen once.
    constexpr std::size_t kChunk = 1 << 20;
    const std::size_t overlap = wide.size() - 1;
    // The extra overlap-sized room lets one read take a whole chunk plus the bytes needed by a hit
    // that starts near its end.
    std::vector<char> buf(kChunk + overlap);
    Status status;
    for (const Mapping& m : readMappings(pid)) {
        // Mappings with nothing resident or swapped are skipped.
        if (!m.readable || m.usedKb == 0) continue;
        for (auto [start, end] : usedRuns(pagemap, m)) {
            for (std::uint64_t at = start; at < end && status.ok(); at += kChunk) {
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kChunk + overlap, end - at));
                const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
                if (got < 0) {
                    // [vvar] and the like cannot be read through mem; a
                    // writable mapping can hold data and must be read.
                    if (m.writable) {
                        // A failed writable mapping sets status, which ends the chunk loop for
                        // every later run and breaks the mapping loop below. Unreadable read-only
                        // mappings are passed over silently.
                        status = err("cannot read " + m.line + ": " + std::strerror(errno));
                    }
                    break;
                }
                // Bytes in the overlap are counted with the next chunk, so each byte read is
                // counted once.
                scan.bytesRead += static_cast<std::uint64_t>(std::min<ssize_t>(got, kChunk));
                const char* begin = buf.data();
                const char* stop = begin + got;
                for (int f = 0; f < 2; ++f) {
                    const std::string& needle = forms[f];
                    for (const char* p = begin;
                         (p = std::search(p, stop, needle.begin(), needle.end())) != stop; ++p) {
                        const std::size_t pos = static_cast<std::size_t>(p - begin);
                        // A hit in the overlap belongs to the next chunk.
                        if (pos >= kChunk) break;
                        // Takes up to 24 bytes on each side, cut at the buffer's start and at the
                        // bytes read; a hit at position 10 takes its context from 0.
                        const std::size_t from = pos >= 24 ? pos - 24 : 0;
                        const std::size_t to = std::min<std::size_t>(pos + needle.size() + 24,
                                                                     static_cast<size_t>(got));
                        // The offset is measured from the mapping's start, not the run's, since at
                        // + pos is an absolute address.
                        scan.hits.push_back({m.line, at + pos - m.start, names[f],
                                             printable(begin + from, to - from)});
                    }
                }
            }
        }
        if (!status.ok()) break;
    }
    // pagemap may have failed to open, in which case usedRuns fell back to whole mappings.
    if (pagemap >= 0) ::close(pagemap);
    ::close(fd);
    if (!status.ok()) return status.error();
    return scan;
}

// Each hit gets its own line stream; its offset is printed in hexadecimal.
std::string describe(const std::vector<MemoryHit>& hits) {
    std::string out;
    for (const MemoryHit& h : hits) {
        std::ostringstream line;
        line << h.form << " at offset 0x" << std::hex << h.offset << " of \"" << h.mapping
             << "\": \"" << h.around << "\"\n";
        out += line.str();
    }
    return out;
}

}  // namespace vl::desktop::test
