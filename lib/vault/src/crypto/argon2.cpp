// Argon2id's outer algorithm: the initial hash, the lanes and their
// segments, the reference index, the final hash. G itself is in blamka_*.cpp.
#include "vault/argon2.h"

#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <vector>

#include "crypto/blamka.h"
#include "crypto/spin_barrier.h"
#include "vault/secret.h"

namespace vl {

using argon2::Block;
using argon2::CompressFn;

namespace {

static_assert(std::endian::native == std::endian::little,
              "blocks are read and written as little-endian words in place");

constexpr std::uint32_t kSyncPoints = 4;  // segments per lane and pass
constexpr std::uint32_t kVersion = 0x13;
constexpr std::uint32_t kTypeId = 2;  // Argon2id
constexpr std::uint32_t kAddressesPerBlock = 128;
constexpr std::uint32_t kMaxLanes = 0xFFFFFF;

// ---- core choice

bool cpuHas(Argon2Core core) {
#if defined(__x86_64__)
    __builtin_cpu_init();  // the checks below also ask whether the OS saves the registers
    if (core == Argon2Core::Avx512)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    if (core == Argon2Core::Avx2) return __builtin_cpu_supports("avx2");
    return true;  // SSE2 is part of x86-64
#else
    return core == Argon2Core::Portable;
#endif
}

Argon2Core bestCore() {
    static const Argon2Core best = cpuHas(Argon2Core::Avx512) ? Argon2Core::Avx512
                                   : cpuHas(Argon2Core::Avx2) ? Argon2Core::Avx2
                                   : cpuHas(Argon2Core::Sse2) ? Argon2Core::Sse2
                                                              : Argon2Core::Portable;
    return best;
}

constexpr int kNotForced = -1;
std::atomic<int> forced{kNotForced};

CompressFn compressFor(Argon2Core core) {
    switch (core) {
#if defined(__x86_64__)
        case Argon2Core::Avx512:
            return argon2::compressAvx512;
        case Argon2Core::Avx2:
            return argon2::compressAvx2;
        case Argon2Core::Sse2:
            return argon2::compressSse2;
#endif
        default:
            return argon2::compressPortable;
    }
}

// ---- hashing

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// BLAKE2b of the concatenated parts with an output of 1 to 64 bytes.
void blake2b(std::span<std::uint8_t> out,
             std::initializer_list<std::span<const std::uint8_t>> parts) {
    crypto_generichash_blake2b_state st;
    crypto_generichash_blake2b_init(&st, nullptr, 0, out.size());
    for (auto part : parts) crypto_generichash_blake2b_update(&st, part.data(), part.size());
    crypto_generichash_blake2b_final(&st, out.data(), out.size());
    wipe(&st, sizeof st);
}

// H': BLAKE2b stretched to any output length, prefixed with that length.
void hashLong(std::span<std::uint8_t> out,
              std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::uint8_t len[4];
    put32(len, static_cast<std::uint32_t>(out.size()));
    crypto_generichash_blake2b_state st;
    if (out.size() <= 64) {
        crypto_generichash_blake2b_init(&st, nullptr, 0, out.size());
        crypto_generichash_blake2b_update(&st, len, sizeof len);
        for (auto part : parts) crypto_generichash_blake2b_update(&st, part.data(), part.size());
        crypto_generichash_blake2b_final(&st, out.data(), out.size());
        wipe(&st, sizeof st);
        return;
    }
    // 32 bytes of each 64-byte link of a chain, then the whole of a last,
    // shorter link (33 to 64 bytes).
    std::uint8_t v[64];
    crypto_generichash_blake2b_init(&st, nullptr, 0, sizeof v);
    crypto_generichash_blake2b_update(&st, len, sizeof len);
    for (auto part : parts) crypto_generichash_blake2b_update(&st, part.data(), part.size());
    crypto_generichash_blake2b_final(&st, v, sizeof v);
    wipe(&st, sizeof st);
    std::memcpy(out.data(), v, 32);
    std::size_t pos = 32;
    while (out.size() - pos > 64) {
        blake2b(v, {std::span<const std::uint8_t>(v)});
        std::memcpy(out.data() + pos, v, 32);
        pos += 32;
    }
    blake2b(out.subspan(pos), {std::span<const std::uint8_t>(v)});
    wipe(v, sizeof v);
}

// ---- the work area

class WorkArea {
  public:
    explicit WorkArea(std::size_t blocks) : bytes_(blocks * sizeof(Block)) {
        void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        // Huge pages: first-touch faults on 4 KiB pages cost more than the
        // hashing on small machines.
        madvise(p, bytes_, MADV_HUGEPAGE);
        madvise(p, bytes_, MADV_DONTDUMP);
        blocks_ = static_cast<Block*>(p);
    }
    ~WorkArea() {
        if (blocks_ != nullptr) munmap(blocks_, bytes_);
    }
    WorkArea(const WorkArea&) = delete;
    WorkArea& operator=(const WorkArea&) = delete;
    Block* blocks() const { return blocks_; }

  private:
    std::size_t bytes_;
    Block* blocks_ = nullptr;
};

// ---- filling

struct Instance {
    Block* memory;
    std::uint32_t passes, lanes, laneLength, segmentLength, blocks;
    CompressFn compress;
};

// The column a block at `index` of its segment refers to, from the low 32
// bits of its pseudo-random value (RFC 9106 section 3.4.1.2).
std::uint32_t referenceColumn(const Instance& in, std::uint32_t pass, std::uint32_t slice,
                              std::uint32_t index, std::uint32_t j1, bool sameLane) {
    // Blocks it may refer to: every finished block of its own lane but the
    // previous one; of another lane only those of finished segments, less the
    // last of them when this is a segment's first block.
    std::uint32_t area;
    if (pass == 0)
        area = slice * in.segmentLength;
    else
        area = in.laneLength - in.segmentLength;
    if (sameLane)
        area += index - 1;
    else if (index == 0)
        area -= 1;
    std::uint64_t x = (std::uint64_t{j1} * j1) >> 32;
    std::uint64_t y = (area * x) >> 32;
    std::uint32_t relative = area - 1 - static_cast<std::uint32_t>(y);
    std::uint32_t start =
        (pass != 0 && slice != kSyncPoints - 1) ? (slice + 1) * in.segmentLength : 0;
    return static_cast<std::uint32_t>((std::uint64_t{start} + relative) % in.laneLength);
}

// At most this many lanes one thread fills side by side: while G runs for
// one, the reference block of the other is fetched from memory, which would
// otherwise stall G. Only where lanes outnumber threads.
constexpr std::uint32_t kLanesPerGroup = 2;

void prefetch(const Block* b) {
    for (std::size_t line = 0; line < sizeof(Block); line += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(b) + line);
}

// Fills one segment of each of `count` lanes starting at `firstLane`.
void fillSegments(const Instance& in, std::uint32_t pass, std::uint32_t slice,
                  std::uint32_t firstLane, std::uint32_t count) {
    // Argon2id: the first half of the first pass takes its references from a
    // counter (independent of the password), the rest from the data.
    const bool independent = pass == 0 && slice < kSyncPoints / 2;
    const std::uint32_t first = (pass == 0 && slice == 0) ? 2 : 0;  // 0 and 1 come from H0
    const Block zero{};
    struct LaneState {
        std::uint32_t lane;
        Block* own;
        const Block* ref;
        Block input, addresses;  // used when independent
    };
    LaneState lanes[kLanesPerGroup];

    auto nextAddresses = [&](LaneState& s) {
        ++s.input.v[6];
        in.compress(&s.addresses, &zero, &s.input, false);
        in.compress(&s.addresses, &zero, &s.addresses, false);
    };
    // The block that block i of the segment refers to; its previous block
    // must be filled.
    auto reference = [&](LaneState& s, std::uint32_t i) -> const Block* {
        const std::uint32_t column = slice * in.segmentLength + i;
        std::uint64_t rand;
        if (independent) {
            if (i % kAddressesPerBlock == 0) nextAddresses(s);
            rand = s.addresses.v[i % kAddressesPerBlock];
        } else {
            rand = s.own[column == 0 ? in.laneLength - 1 : column - 1].v[0];
        }
        const std::uint32_t refLane = (pass == 0 && slice == 0)
                                          ? s.lane
                                          : static_cast<std::uint32_t>((rand >> 32) % in.lanes);
        const std::uint32_t refColumn = referenceColumn(
            in, pass, slice, i, static_cast<std::uint32_t>(rand), refLane == s.lane);
        return in.memory + std::size_t{refLane} * in.laneLength + refColumn;
    };

    for (std::uint32_t k = 0; k < count; ++k) {
        LaneState& s = lanes[k];
        s.lane = firstLane + k;
        s.own = in.memory + std::size_t{s.lane} * in.laneLength;
        if (independent) {
            s.input = Block{};
            s.input.v[0] = pass;
            s.input.v[1] = s.lane;
            s.input.v[2] = slice;
            s.input.v[3] = in.blocks;
            s.input.v[4] = in.passes;
            s.input.v[5] = kTypeId;
            if (first != 0) nextAddresses(s);
        }
        s.ref = reference(s, first);
        prefetch(s.ref);
    }
    for (std::uint32_t i = first; i < in.segmentLength; ++i) {
        const std::uint32_t column = slice * in.segmentLength + i;
        for (std::uint32_t k = 0; k < count; ++k) {
            LaneState& s = lanes[k];
            const Block* prev = s.own + (column == 0 ? in.laneLength - 1 : column - 1);
            in.compress(s.own + column, prev, s.ref, pass != 0);
            if (i + 1 < in.segmentLength) {
                s.ref = reference(s, i + 1);
                prefetch(s.ref);
            }
        }
    }
}

std::uint32_t workerCount(std::uint32_t lanes) {
    // More threads than cores only adds switching.
    return std::min(lanes, std::max(1u, std::thread::hardware_concurrency()));
}

// How long a worker that finished its segment spins before it sleeps: the
// others are usually a fraction of this behind.
constexpr std::chrono::microseconds kSpinAtMeeting{1000};

// Runs every pass and segment, then computes the XOR of the lanes' last
// blocks into `last` and wipes the work area. The workers take lanes from a
// shared counter and meet after each segment; the meeting's completion step
// resets the counter.
void fillAndWipe(const Instance& in, Block& last) {
    const std::uint32_t phases = in.passes * kSyncPoints;
    std::atomic<std::uint32_t> nextLane{0};
    std::uint32_t phase = 0;  // written only by the completion step
    auto completion = [&]() noexcept {
        ++phase;
        nextLane.store(0, std::memory_order_relaxed);
        if (phase == phases) {
            last = in.memory[in.laneLength - 1];
            for (std::uint32_t l = 1; l < in.lanes; ++l) {
                const Block& b = in.memory[std::size_t{l} * in.laneLength + in.laneLength - 1];
                for (std::size_t w = 0; w < argon2::kBlockWords; ++w) last.v[w] ^= b.v[w];
            }
        }
    };
    const std::uint32_t workers = workerCount(in.lanes);
    const std::uint32_t group = std::clamp(in.lanes / workers, 1u, kLanesPerGroup);
    SpinBarrier meet(workers, completion, kSpinAtMeeting);
    auto work = [&]() {
        for (std::uint32_t p = 0; p < phases; ++p) {
            for (std::uint32_t l;
                 (l = nextLane.fetch_add(group, std::memory_order_relaxed)) < in.lanes;)
                fillSegments(in, p / kSyncPoints, p % kSyncPoints, l,
                             std::min(group, in.lanes - l));
            meet.arriveAndWait();
        }
        for (std::uint32_t l; (l = nextLane.fetch_add(1, std::memory_order_relaxed)) < in.lanes;)
            wipe(in.memory + std::size_t{l} * in.laneLength,
                 std::size_t{in.laneLength} * sizeof(Block));
    };
    std::vector<std::thread> pool;
    for (std::uint32_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads: the others take their lanes.
            for (; w < workers; ++w) meet.arriveAndDrop();
            break;
        }
    }
    work();
    for (auto& t : pool) t.join();
}

Result<void> fail(std::span<std::uint8_t> out, const char* why) {
    wipe(out.data(), out.size());
    return err(std::string("key derivation: ") + why);
}

}  // namespace

Argon2Core argon2Core() {
    int f = forced.load(std::memory_order_relaxed);
    return f == kNotForced ? bestCore() : static_cast<Argon2Core>(f);
}

bool forceArgon2Core(std::optional<Argon2Core> core) {
    if (core && !cpuHas(*core)) return false;
    forced.store(core ? static_cast<int>(*core) : kNotForced, std::memory_order_relaxed);
    return true;
}

Result<void> argon2idInto(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                          std::span<const std::uint8_t> salt, std::span<const std::uint8_t> secret,
                          std::span<const std::uint8_t> ad, std::uint32_t passes,
                          std::uint32_t memKiB, std::uint32_t lanes) {
    constexpr std::size_t kMax32 = 0xFFFFFFFFu;
    if (out.size() < 4) return fail(out, "output is too short");
    if (salt.size() < 8) return fail(out, "salt is too short");
    if (passes == 0) return fail(out, "time cost is too small");
    if (lanes == 0) return fail(out, "not enough lanes");
    if (lanes > kMaxLanes) return fail(out, "too many lanes");
    for (std::size_t n : {out.size(), password.size(), salt.size(), secret.size(), ad.size()})
        if (n > kMax32) return fail(out, "input is too long");

    // Blocks: m rounded down to whole segments, at least two blocks a segment.
    const std::uint64_t quantum = std::uint64_t{kSyncPoints} * lanes;
    const std::uint64_t blocks = std::max(2 * quantum, memKiB / quantum * quantum);
    WorkArea area(blocks);
    if (area.blocks() == nullptr) return fail(out, "memory allocation error");
    Instance in{area.blocks(),
                passes,
                lanes,
                static_cast<std::uint32_t>(blocks / lanes),
                static_cast<std::uint32_t>(blocks / quantum),
                static_cast<std::uint32_t>(blocks),
                compressFor(argon2Core())};

    // H0: every parameter with the memory value as given, then every input
    // with its length.
    std::uint8_t h0[72];  // H0, then room for the block and lane numbers
    {
        std::uint8_t params[24], lengths[4][4];
        const std::uint32_t values[6] = {
            lanes, static_cast<std::uint32_t>(out.size()), memKiB, passes, kVersion, kTypeId};
        for (int i = 0; i < 6; ++i) put32(params + 4 * i, values[i]);
        put32(lengths[0], static_cast<std::uint32_t>(password.size()));
        put32(lengths[1], static_cast<std::uint32_t>(salt.size()));
        put32(lengths[2], static_cast<std::uint32_t>(secret.size()));
        put32(lengths[3], static_cast<std::uint32_t>(ad.size()));
        blake2b(std::span(h0, 64), {params, lengths[0], password, lengths[1], salt, lengths[2],
                                    secret, lengths[3], ad});
    }
    // The first two blocks of each lane: H'(H0 || column || lane).
    for (std::uint32_t l = 0; l < lanes; ++l) {
        for (std::uint32_t j = 0; j < 2; ++j) {
            put32(h0 + 64, j);
            put32(h0 + 68, l);
            Block& b = in.memory[std::size_t{l} * in.laneLength + j];
            hashLong(std::span(reinterpret_cast<std::uint8_t*>(b.v), sizeof b.v), {std::span(h0)});
        }
    }
    wipe(h0, sizeof h0);

    Block last;
    fillAndWipe(in, last);
    hashLong(out, {std::span(reinterpret_cast<const std::uint8_t*>(last.v), sizeof last.v)});
    wipe(&last, sizeof last);
    return {};
}

}  // namespace vl
