// ImportCSV: logins exported by other password managers.
//
// Every row becomes a new entry with revision 1, but the rows are appended in
// memory and the vault file is written once, when the import ends or stops:
// a file of 10,000 rows would otherwise rewrite the whole vault 10,000 times.
// What is on disk when the call returns is the same as with one write per
// row: every row counted as imported, and nothing else from this run. If the
// process dies part-way, nothing of the run is on disk, and running the same
// import again skips only what an earlier, finished run stored.
#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "import/cell_text.h"
#include "import/csv_reader.h"
#include "vault/import.h"
#include "vault/secret.h"
#include "vault/text.h"

namespace vl {
namespace {

// Bounds on what one record may hold. A real header is a few hundred bytes;
// a login row, notes included, stays far below a mebibyte.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

enum Field { kName, kUsername, kPassword, kURL, kNotes, kFieldCount };

struct Alias {
    std::string_view header;
    Field field;
};
constexpr std::array<Alias, 12> kAliases{{
    {"name", kName},
    {"title", kName},
    {"url", kURL},
    {"login_uri", kURL},
    {"website", kURL},
    {"username", kUsername},
    {"login_username", kUsername},
    {"login", kUsername},
    {"password", kPassword},
    {"login_password", kPassword},
    {"note", kNotes},
    {"notes", kNotes},
}};

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// For each item field, the position of the first header cell naming it.
struct Columns {
    std::array<std::optional<std::size_t>, kFieldCount> at;
    bool usable() const { return at[kPassword] && (at[kName] || at[kURL]); }
};

Columns mapColumns(const csv::Record& header) {
    Columns cols;
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string_view cell = header.field(i);
        if (cell.size() >= 3 && cell.substr(0, 3) == kBOM) cell.remove_prefix(3);
        std::string name = csv::lowerCase(csv::trimSpace(cell));
        for (const Alias& a : kAliases)
            if (a.header == name && !cols.at[a.field]) cols.at[a.field] = i;
    }
    return cols;
}

// The row as an item: trimmed texts, the password untouched. A mapped cell
// that is not UTF-8 is refused: stored, it would come back with its bytes
// replaced, and a password that no longer matches is lost.
Result<Item> rowItem(const csv::Record& row, const Columns& cols) {
    std::array<std::string_view, kFieldCount> cell;
    for (int f = 0; f < kFieldCount; ++f) {
        if (!cols.at[f]) continue;
        cell[f] = row.field(*cols.at[f]);
        if (!csv::validUTF8(cell[f]))
            return err("record on line " + std::to_string(row.line()) +
                       ": invalid UTF-8 in column " + std::to_string(*cols.at[f] + 1));
    }
    Item item;
    item.Name = csv::trimSpace(cell[kName]);
    item.Username = csv::trimSpace(cell[kUsername]);
    item.Password = cell[kPassword];
    item.URL = csv::trimSpace(cell[kURL]);
    item.Notes = csv::trimSpace(cell[kNotes]);
    return item;
}

// The rows already in the vault or imported in this run, keyed by their five
// texts joined with zero bytes. The keys hold passwords: wiping buffers.
class SeenSet {
  public:
    SeenSet() = default;
    SeenSet(const SeenSet&) = delete;
    SeenSet& operator=(const SeenSet&) = delete;

    // False when the item's key was there already.
    bool insert(const Item& item) {
        SecretString& key = keys_.emplace_back();
        const std::string_view parts[] = {item.Name, item.Username, item.URL, item.Password.view(),
                                          item.Notes.view()};
        std::size_t size = 4;
        for (std::string_view p : parts) size += p.size();
        key.reserve(size);
        for (std::string_view p : parts) {
            if (p.data() != parts[0].data()) key += '\0';
            key += p;
        }
        if (set_.insert(key.view()).second) return true;
        keys_.pop_back();
        return false;
    }

  private:
    std::deque<SecretString> keys_;  // stable texts for the views in set_
    std::unordered_set<std::string_view> set_;
};

}  // namespace

ImportCounts ImportCSV(Vault& v, std::istream& input) {
    csv::Reader reader(input);
    csv::Record record;
    auto got = reader.next(record, kMaxHeaderBytes);
    if (!got.ok()) return {0, 0, got.error().wrap("reading CSV header: ")};
    if (!*got) return {0, 0, err("reading CSV header: the input is empty")};
    Columns cols = mapColumns(record);
    if (!cols.usable())
        return {0, 0,
                err("unrecognised CSV header " + quoteList(record.fields()) +
                    ": need a password column and a name or url column")};

    auto live = v.List();
    if (!live.ok()) return {0, 0, live.error()};
    SeenSet seen;
    for (const Entry& e : *live) seen.insert(e.item);
    live->clear();

    ImportCounts counts;
    for (;;) {
        got = reader.next(record, kMaxRecordBytes);
        if (!got.ok()) {
            counts.error = got.error();
            break;
        }
        if (!*got) break;
        auto item = rowItem(record, cols);
        if (!item.ok()) {
            counts.error = item.error();
            break;
        }
        if (item->Password.empty() && item->Username.empty() && item->Notes.empty()) {
            ++counts.skipped;
            continue;
        }
        if (item->Name.empty()) item->Name = hostOrURL(item->URL);
        if (!seen.insert(*item)) {
            ++counts.skipped;
            continue;
        }
        if (!v.append("", *item).ok()) {  // too large to store
            ++counts.skipped;
            continue;
        }
        ++counts.imported;
    }

    // Nothing appended means nothing to write, as with one write per row.
    if (counts.imported > 0) {
        Status saved = v.Save();
        // The rows stay in memory and go out with the next successful save.
        // A failed write outranks a parse error: none of the rows is on disk.
        if (!saved.ok()) {
            counts.error = saved.error();
            counts.unsaved = true;
        }
    }
    return counts;
}

}  // namespace vl
