/*
 * Keeps entries as an append-only list of sealed revisions. append encrypts an item and adds it
 * with the next number for its id, and Put also saves. latest opens each id's newest revision,
 * find matches a query among those, History opens every revision of one id, and Restore puts back
 * the newest revision that was not deleted.
 */
#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>

#include "vault/limits.h"
#include "vault/text.h"
#include "vault/vault.h"

namespace vl {
namespace {

// The same text goes to seal and to open with each blob, e.g. "vl1|<id>|2" for revision 2, so both
// sides must build it from the revision's own id and number.
std::string revisionAD(std::string_view id, std::int64_t n) {
    std::string ad = "vl1|";
    ad += id;
    ad += '|';
    ad += std::to_string(n);
    return ad;
}

// Twelve random bytes, written as 24 lowercase hex digits with the high nibble first.
std::string newEntryID() {
    static const char kHex[] = "0123456789abcdef";
    std::uint8_t raw[12];
    randomBytes(raw);
    std::string id;
    id.reserve(24);
    for (std::uint8_t b : raw) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

Entry makeEntry(const Version& v, Item&& item) {
    Entry e;
    e.ID = v.EntryID;
    e.N = v.N;
    e.At = v.CreatedAt;
    e.item = std::move(item);
    return e;
}

}  // namespace

// The highest revision number stored for id, or 0 when there is none; Put reads 0 as "no such
// entry".
std::int64_t Vault::latestN(std::string_view id) const {
    std::int64_t best = 0;
    for (const Version& v : f_.Versions)
        if (v.EntryID == id && v.N > best) best = v.N;
    return best;
}

Result<PutResult> Vault::append(std::string_view id, const Item& item) {
    SecretString plain = json::encodeSecret(item);
    // Checked before sealing: the server would refuse the revision for good.
    if (std::size_t sealed = plain.size() + kSealOverhead; sealed > kMaxBlobBytes) {
        return err("entry too large: it would be stored as " + std::to_string(sealed) +
                   " bytes, above the limit of " + std::to_string(kMaxBlobBytes));
    }
    std::string eid = id.empty() ? newEntryID() : std::string(id);
    // A freshly drawn id (96 random bits) has no revisions: skipping the scan
    // keeps batched appends (CSV import) from growing with the square.
    std::int64_t n = id.empty() ? 1 : latestN(eid) + 1;
    Version v;
    v.EntryID = eid;
    v.N = n;
    v.CreatedAt = Time::nowUTC();
    v.Blob = seal(vk_, asBytes(plain.view()), revisionAD(eid, n));
    f_.Versions.push_back(std::move(v));
    // Only clean_ changes here: writing to disk is left to save, which Put calls.
    clean_ = false;
    return PutResult{std::move(eid), n};
}

Result<PutResult> Vault::Put(std::string_view id, const Item& item) {
    // An explicit id must already have a revision; an empty id makes append draw a new one.
    if (!id.empty() && latestN(id) == 0) return err("no such entry " + quote(id));
    auto r = append(id, item);
    if (!r.ok()) return r.error();
    std::vector<Refiled> refiled;
    Status s = save(&refiled);
    if (!s.ok()) return s.error();  // the revision stays in memory for the next save
    // Another program used this number meanwhile: the caller learns the new one.
    for (const Refiled& m : refiled)
        if (m.id == r->id && m.from == r->n) r->n = m.to;
    return r;
}

Result<Item> Vault::decrypt(const Version& v) const {
    Bytes scratch;  // a blob still in its file's Base64 is decoded only now
    auto plain = open(vk_.bytes(), v.Blob.view(scratch), revisionAD(v.EntryID, v.N));
    if (!plain.ok()) return plain.error();
    Item item;
    Status s = json::parseInPlace(*plain, [&](json::Value root) { return read(root, item); });
    if (!s.ok()) return s.error();
    return item;
}

Result<std::vector<Entry>> Vault::latest(bool deleted) const {
    // Newest revision per id; of two with the same number the earlier counts.
    std::unordered_map<std::string_view, std::size_t> newest;
    newest.reserve(f_.Versions.size() / 2 + 1);
    for (std::size_t i = 0; i < f_.Versions.size(); ++i) {
        const Version& v = f_.Versions[i];
        if (v.N <= 0) continue;
        // try_emplace keeps the first index met for an id, and only a strictly higher number
        // replaces it. The keys view the ids held in f_.Versions.
        auto [it, fresh] = newest.try_emplace(v.EntryID, i);
        if (!fresh && v.N > f_.Versions[it->second].N) it->second = i;
    }
    std::vector<std::size_t> kept;
    kept.reserve(newest.size());
    for (const auto& [id, idx] : newest) kept.push_back(idx);

    // Opening every newest revision is the whole cost of a listing; large
    // vaults spread it over the cores (the vault is only read meanwhile).
    std::vector<std::optional<Item>> items(kept.size());
    std::vector<std::optional<Error>> failures(kept.size());
    auto openRange = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            auto item = decrypt(f_.Versions[kept[i]]);
            if (item.ok())
                items[i] = std::move(*item);
            else
                failures[i] = item.error();
        }
    };
    // hardware_concurrency may report 0, hence the floor of 1; no more than 8 threads are used.
    std::size_t workers =
        std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
    if (kept.size() < 1024) workers = 1;
    std::vector<std::thread> pool;
    // Example: 2000 kept on 8 workers gives chunks of 250. The calling thread opens [0,250), and
    // thread w opens [250w, 250w+250). Under 1024 entries, everything runs on the calling thread.
    std::size_t chunk = (kept.size() + workers - 1) / workers;
    for (std::size_t w = 1; w < workers; ++w)
        pool.emplace_back(openRange, std::min(kept.size(), w * chunk),
                          std::min(kept.size(), (w + 1) * chunk));
    openRange(0, std::min(kept.size(), chunk));
    for (auto& t : pool) t.join();

    std::vector<Entry> out;
    out.reserve(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // One failed decryption fails the whole listing. The error returned is the first in kept's
        // order, which follows the hash map's iteration.
        if (failures[i]) return *failures[i];
        if (items[i]->Deleted == deleted)
            out.push_back(makeEntry(f_.Versions[kept[i]], std::move(*items[i])));
    }
    // Sorted by name only, and std::sort sets no order among equal names.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.item.Name < b.item.Name; });
    return out;
}

Result<std::vector<Entry>> Vault::History(std::string_view id) const {
    std::vector<Entry> out;
    for (const Version& v : f_.Versions) {
        if (v.EntryID != id) continue;
        auto item = decrypt(v);
        if (!item.ok()) return item.error();
        out.push_back(makeEntry(v, std::move(*item)));
    }
    if (out.empty()) return err("no such entry");
    // stable_sort keeps file order among revisions that share a number.
    std::stable_sort(out.begin(), out.end(),
                     [](const Entry& a, const Entry& b) { return a.N < b.N; });
    return out;
}

Result<Entry> Vault::find(std::string_view query, bool deleted) const {
    auto all = latest(deleted);
    if (!all.ok()) return all.error();
    std::vector<Entry*> matches;
    for (Entry& e : *all) {
        // An entry matches by its full id, by an id prefix of at least four characters, or by
        // equalFold of its name with the query.
        bool hit = e.ID == query ||
                   (query.size() >= 4 && e.ID.compare(0, query.size(), query) == 0) ||
                   equalFold(e.item.Name, query);
        if (hit) matches.push_back(&e);
    }
    if (matches.empty()) return err("no entry matches " + quote(query));
    // More than one match is refused rather than guessed.
    if (matches.size() > 1)
        return err(quote(query) + " is ambiguous (" + std::to_string(matches.size()) +
                   " matches); use the id");
    return std::move(*matches.front());
}

Result<PutResult> Vault::Restore(std::string_view query) {
    auto found = FindDeleted(query);
    if (!found.ok()) return found.error();
    auto hist = History(found->ID);
    if (!hist.ok()) return hist.error();
    // From the newest revision back, the first one not marked deleted is put again as a new
    // revision. With revisions 1 and 2 live and 3 deleted, revision 2's item is stored as revision
    // 4.
    for (auto it = hist->rbegin(); it != hist->rend(); ++it) {
        if (!it->item.Deleted) return Put(found->ID, it->item);
    }
    return err("no live revision to restore");
}

}  // namespace vl
