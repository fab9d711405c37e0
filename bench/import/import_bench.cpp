// CSV import benchmark: 10,000 rows into a vault that already holds 10,000
// entries, timed from after the unlock to the end of the import (its one
// vault write included); the median of several runs, each on a fresh copy of
// the same vault file. For scale it also times Put, the one-write-per-row
// path, on the same vault and extrapolates it to the 10,000 rows.
//
//   import_bench [--runs N]   (default 7)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vault/import.h"
#include "vault/vault.h"

using namespace vl;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEntries = 10000;
constexpr int kRows = 10000;
constexpr int kPutSample = 50;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "import_bench: %s\n", what.c_str());
    std::exit(1);
}

// Cheap key derivation: the unlock is not what is measured.
KDF cheapKDF() {
    KDF k = NewKDF();
    k.Time = 1;
    k.MemKiB = 8;
    k.Threads = 1;
    return k;
}

void makeVault(const std::string& path) {
    KDF k = cheapKDF();
    VaultResult made = Create(path, "bench@example.com", "master", "", &k);
    if (!made.ok()) die(made.error->text);
    for (int i = 0; i < kEntries; ++i) {
        Item it;
        it.Name = "Existing " + std::to_string(i);
        it.Username = "user" + std::to_string(i) + "@example.com";
        it.Password = "correct horse battery staple " + std::to_string(i);
        it.URL = "https://site" + std::to_string(i) + ".example.com/login";
        it.Notes =
            "Notes about this login, long enough to look like real ones. #" + std::to_string(i);
        if (!made.vault->append("", it).ok()) std::abort();
    }
    if (!made.vault->Save().ok()) die("saving the base vault failed");
}

// An export in the shape of a common manager's, every row distinct; one row
// in ten has a quoted two-line note.
std::string makeCSV() {
    std::string csv =
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
        "login_password,login_totp\n";
    for (int i = 0; i < kRows; ++i) {
        std::string n = std::to_string(i);
        csv += "Imported,,login,Site " + n + ",";
        if (i % 10 == 0) csv += "\"first line, with a comma\nsecond line " + n + "\"";
        csv += ",,0,https://imported" + n + ".example.org/signin,person" + n +
               "@example.org,Tr0ub4dor&3-" + n + ",\n";
    }
    return csv;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            die("usage: import_bench [--runs N]");
        }
    }

    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "vl-import-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) die("mkdtemp failed");
    const fs::path dir = tmpl;
    const std::string base = (dir / "base.json").string();
    const std::string work = (dir / "work.json").string();
    makeVault(base);
    const std::string csv = makeCSV();

    std::vector<double> unlock, import, rerun;
    std::uintmax_t fileBytes = 0;
    for (int r = 0; r < runs; ++r) {
        fs::copy_file(base, work, fs::copy_options::overwrite_existing);
        auto t0 = Clock::now();
        auto v = Open(work, "master");
        auto t1 = Clock::now();
        if (!v.ok()) die(v.error().text);
        std::istringstream in(csv);
        ImportCounts got = ImportCSV(**v, in);
        auto t2 = Clock::now();
        if (got.error) die(got.error->text);
        if (got.imported != kRows || got.skipped != 0) die("unexpected counts");
        unlock.push_back(ms(t1 - t0));
        import.push_back(ms(t2 - t1));

        // The same file again: every row is found in the vault and skipped.
        std::istringstream again(csv);
        auto t3 = Clock::now();
        ImportCounts second = ImportCSV(**v, again);
        auto t4 = Clock::now();
        if (second.error || second.imported != 0 || second.skipped != kRows)
            die("the re-run did not skip every row");
        rerun.push_back(ms(t4 - t3));
        fileBytes = fs::file_size(work);
    }

    // One write per row, for comparison: Put on the vault as an import
    // would find it half-way (15,000 entries).
    fs::copy_file(base, work, fs::copy_options::overwrite_existing);
    auto v = Open(work, "master");
    if (!v.ok()) die(v.error().text);
    std::istringstream half(csv.substr(0, csv.find("Site " + std::to_string(kRows / 2) + ",")));
    if (ImportCSV(**v, half).error) die("half import failed");
    auto p0 = Clock::now();
    for (int i = 0; i < kPutSample; ++i) {
        Item it;
        it.Name = "Put " + std::to_string(i);
        it.Password = "pw";
        if (!(*v)->Put("", it).ok()) die("put failed");
    }
    double perPut = ms(Clock::now() - p0) / kPutSample;

    std::printf("CSV import: %d rows into a vault of %d entries, %d runs\n", kRows, kEntries, runs);
    std::printf("  import (after unlock, one write) median %.1f ms  min %.1f  max %.1f\n",
                median(import), *std::min_element(import.begin(), import.end()),
                *std::max_element(import.begin(), import.end()));
    std::printf("  unlock (cheap KDF, not counted)  median %.1f ms\n", median(unlock));
    std::printf("  same file again, all skipped     median %.1f ms\n", median(rerun));
    std::printf("  vault file after import          %.1f MB\n", fileBytes / 1e6);
    std::printf("  one write per row (Put)          %.1f ms/row, about %.1f s for %d rows\n",
                perPut, perPut * kRows / 1000.0, kRows);
    std::printf("  target: import median under 1000 ms: %s\n",
                median(import) < 1000.0 ? "met" : "NOT met");

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
