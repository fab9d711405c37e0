// The CSV reader: reading never misbehaves, no record exceeds the bound, and
// the records of an accepted input, written out with every field quoted, read
// back as the same records.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz.h"
#include "import/csv_reader.h"

namespace {

constexpr std::size_t kBound = 4096;

// Every record of `text`, or nothing when the reader refuses it.
bool readAll(const std::string& text, std::vector<std::vector<std::string>>& out) {
    std::istringstream in(text);
    vl::csv::Reader reader(in);
    vl::csv::Record rec;
    for (;;) {
        auto more = reader.next(rec, kBound);
        if (!more.ok()) return false;
        if (!*more) return true;
        std::size_t bytes = rec.size();
        for (std::size_t i = 0; i < rec.size(); ++i) bytes += rec.field(i).size();
        VL_FUZZ_CHECK(bytes <= kBound);
        out.push_back(rec.fields());
    }
}

std::string quoted(const std::vector<std::vector<std::string>>& records) {
    std::string out;
    for (const auto& r : records) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            if (i > 0) out += ',';
            out += '"';
            for (char c : r[i]) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::vector<std::string>> records;
    if (!readAll(std::string(vl::fuzz::text(data, size)), records)) return 0;
    std::vector<std::vector<std::string>> again;
    VL_FUZZ_CHECK(readAll(quoted(records), again));
    VL_FUZZ_CHECK(again == records);
    return 0;
}
