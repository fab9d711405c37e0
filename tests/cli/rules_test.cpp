// What `vl` computes apart from the vault: the page's strength estimate and
// search, the close names of a failed lookup, the audit's findings (with the
// clock passed in) and the export texts.
#include <gtest/gtest.h>
#include <simdjson.h>

#include "audit.h"
#include "export.h"
#include "search.h"
#include "strength.h"

namespace vl::cli {
namespace {

// Tests vl::cli's pure functions on hand-built Entry values, with no vault or process: the
// strength estimate against a JSON table, search and close names, the audit with a fixed clock,
// and the CSV and JSON export texts. Each Entry is one revision with an id, a revision number N
// and a time that defaults to the Unix epoch.
Entry entry(std::string id, std::int64_t n, std::string name, std::string user = "",
            std::string url = "", std::string password = "", Time at = Time::fromUnix(0, 0)) {
    Entry e;
    e.ID = std::move(id);
    e.N = n;
    e.At = at;
    e.item.Name = std::move(name);
    e.item.Username = std::move(user);
    e.item.URL = std::move(url);
    e.item.Password = std::move(password);
    return e;
}

// Each table case is [password, score, label, bits or null]. Bits are compared within 0.06 when
// present, and `seen` fails the test if the table has no cases.
TEST(Strength, MatchesThePagesTable) {
    simdjson::dom::parser parser;
    simdjson::dom::element doc = parser.load(VL_STRENGTH_TABLE);
    int seen = 0;
    for (simdjson::dom::array c : doc["cases"].get_array()) {
        const std::string_view p = c.at(0).get_string();
        const Strength s = strength(p);
        EXPECT_EQ(s.score, c.at(1).get_int64().value()) << p;
        EXPECT_EQ(s.label, c.at(2).get_string().value()) << p;
        if (!c.at(3).is_null()) {
            EXPECT_NEAR(s.bits, c.at(3).get_double().value(), 0.06) << p;
        }
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

std::vector<std::string> names(const std::vector<const Entry*>& list) {
    std::vector<std::string> out;
    for (const Entry* e : list) out.push_back(e->item.Name);
    return out;
}

// Every word must match, case-insensitively and beyond ASCII. Only the first word sets the order,
// so "example git" ranks differently from "git example". Whitespace alone returns every entry in
// the given order.
TEST(Search, FiltersByEveryWordAndRanksByTheFirst) {
    // In the listing's order (by name), as `vl find` passes them.
    const std::vector<Entry> all = {
        entry("1", 1, "Bank of Git", "me", "https://bank.example"),
        entry("2", 1, "GitHub", "octo", "https://github.com"),
        entry("3", 1, "Mail", "git-user", "https://mail.example"),
        entry("4", 1, "legit shop", "buyer", "https://shop.example"),
        entry("5", 1, "Ünïcode", "x", ""),
    };
    struct Case {
        const char* text;
        std::vector<std::string> want;
    } cases[] = {
        {"git", {"GitHub", "Bank of Git", "legit shop", "Mail"}},
        {"GIT", {"GitHub", "Bank of Git", "legit shop", "Mail"}},
        {"  git   example ", {"Bank of Git", "legit shop", "Mail"}},
        {"example git", {"Bank of Git", "Mail", "legit shop"}},  // only the first word ranks
        {"octo", {"GitHub"}},
        {"ünï", {"Ünïcode"}},
        {"nothing", {}},
        {" \t ", {"Bank of Git", "GitHub", "Mail", "legit shop", "Ünïcode"}},
    };
    for (const Case& c : cases) EXPECT_EQ(names(search(all, c.text)), c.want) << c.text;
}

// A query that search matches yields at most three of its hits. Otherwise names a few edits away
// are offered, such as "mial" for "Mail". An empty or unmatched query yields none.
TEST(Search, CloseNamesComeFromTheSearchThenFromTypingSlips) {
    const std::vector<Entry> all = {
        entry("1", 1, "GitHub"), entry("2", 1, "GitLab"), entry("3", 1, "Gitea"),
        entry("4", 1, "Git"),    entry("5", 1, "Mail"),   entry("6", 1, "Bank"),
    };
    struct Case {
        const char* query;
        std::vector<std::string> want;
    } cases[] = {
        {"git", {"GitHub", "GitLab", "Gitea"}},  // at most three
        {"mial", {"Mail"}},                      // two edits away
        {"bnk", {"Bank"}},
        {"zzz", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(closeNames(all, c.query), c.want) << c.query;
}

// The clock is passed in, so age is exact. Old Mail's password dates from its revision 1, more
// than kOldAfterSeconds ago; revision 2 kept the same password. Calendar is exactly
// kOldAfterSeconds old and is not flagged. Findings are ordered by entry name (Bank, Notes only,
// Old Mail, Router, Shop, Wiki), not by the order of `live`.
TEST(Audit, EachKindOfFindingWithTheClockPassedIn) {
    const Time now = Time::fromUnix(1'800'000'000, 0);
    const Time recent = now.addSeconds(-3600);
    const char* strong = "Kx9#mQ2$vL7@pR4!";
    const char* shared = "Sh4red!Passw0rd#9";
    const char* retired = "R3tired!Passw0rd#";
    std::vector<Entry> revisions = {
        entry("a", 1, "Bank", "", "", shared, recent),
        entry("b", 1, "Shop", "", "", shared, recent),
        entry("c", 1, "Forum", "", "", retired, recent),
        entry("c", 2, "Forum", "", "", "N3w!Passw0rd#yz%", recent),
        entry("d", 1, "Wiki", "", "", retired, recent),
        entry("e", 1, "Router", "", "", "abc", recent),
        entry("f", 1, "Notes only", "me", "", "", recent),
        // Unchanged for a year and a second: only the notes changed in revision 2.
        entry("g", 1, "Old Mail", "", "", strong, now.addSeconds(-kOldAfterSeconds - 1)),
        entry("g", 2, "Old Mail", "", "", strong, recent),
        // Exactly a year is not more than a year.
        entry("h", 1, "Calendar", "", "", "Y3ar!Exactly#0ld", now.addSeconds(-kOldAfterSeconds)),
    };
    std::vector<Entry> live;
    // For each id, takes the revision with the highest N as the live entry.
    for (const char* id : {"a", "h", "c", "f", "g", "e", "b", "d"}) {
        const Entry* newest = nullptr;
        for (const Entry& r : revisions)
            if (r.ID == id && (!newest || r.N > newest->N)) newest = &r;
        live.push_back(*newest);
    }
    const AuditReport r = audit(live, revisions, now);
    EXPECT_EQ(r.checked, 8u);
    std::vector<std::string> got;
    for (const Finding& f : r.findings) got.push_back(f.id + " " + f.kind + " " + f.text);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "a shared password also used by \"Shop\"",
                       "f empty no password",
                       "g old password unchanged since 2026-01-15",
                       "e weak password rated Weak (14.1 bits)",
                       "b shared password also used by \"Bank\"",
                       "d reused password was retired from \"Forum\"",
                   }));
}

// A password counts as reused when an entry goes back to an earlier password of its own, or when a
// deleted entry once held it. Keeping the same password across revisions is not reused.
TEST(Audit, RetiredMeansReplacedLaterInTheSameEntry) {
    const Time now = Time::fromUnix(1'800'000'000, 0);
    const char* x = "Xx1!Xx1!Xx1!Xx1!q";
    const char* y = "Yy2@Yy2@Yy2@Yy2@w";
    struct Case {
        const char* what;
        std::vector<Entry> revisions;
        std::vector<std::string> kinds;  // of the live entry "L"
    } cases[] = {
        {"back to an earlier password",
         {entry("L", 1, "L", "", "", x, now), entry("L", 2, "L", "", "", y, now),
          entry("L", 3, "L", "", "", x, now)},
         {"reused"}},
        {"kept across revisions",
         {entry("L", 1, "L", "", "", x, now), entry("L", 2, "L", "u", "", x, now)},
         {}},
        {"the password of a deleted entry",
         {entry("T", 1, "T", "", "", x, now),
          [&] {
              Entry t = entry("T", 2, "T", "", "", "", now);
              t.item.Deleted = true;
              return t;
          }(),
          entry("L", 1, "L", "", "", x, now)},
         {"reused"}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> live;
        // Revisions are listed in N order, so the last "L" revision is the live one.
        for (const Entry& e : c.revisions)
            if (e.ID == "L") live = {e};
        std::vector<std::string> kinds;
        for (const Finding& f : audit(live, c.revisions, now).findings) kinds.push_back(f.kind);
        EXPECT_EQ(kinds, c.kinds) << c.what;
    }
}

// With history, four columns are added: id, revision, the time in RFC3339 (500'000'000 ns shows as
// .5) and deleted, left empty when false. JSON writes every field, and an empty list gives "[]\n".
TEST(Export, CsvQuotesOnlyWhatNeedsItAndJsonHasEveryField) {
    Entry e = entry("0123456789abcdef01234567", 3, "A, \"B\"", "me", "https://x.example", "p,w",
                    Time::fromUnix(1'700'000'000, 500'000'000));
    e.item.Notes = "two\nlines";
    Entry plain = entry("ffffffffffffffffffffffff", 1, "Plain", "u", "", "pw");
    EXPECT_EQ(exportCSV({e, plain}, false),
              "name,url,username,password,notes\r\n"
              "\"A, \"\"B\"\"\",https://x.example,me,\"p,w\",\"two\nlines\"\r\n"
              "Plain,,u,pw,\r\n");
    EXPECT_EQ(exportCSV({e}, true),
              "name,url,username,password,notes,id,revision,at,deleted\r\n"
              "\"A, \"\"B\"\"\",https://x.example,me,\"p,w\",\"two\nlines\","
              "0123456789abcdef01234567,3,2023-11-14T22:13:20.5Z,\r\n");
    plain.item.Deleted = true;
    EXPECT_EQ(
        exportJSON({plain}),
        "[{\"id\":\"ffffffffffffffffffffffff\",\"n\":1,\"at\":\"1970-01-01T00:00:00Z\","
        "\"name\":\"Plain\",\"username\":\"u\",\"password\":\"pw\",\"url\":\"\",\"notes\":\"\","
        "\"deleted\":true}]\n");
    EXPECT_EQ(exportJSON({}), "[]\n");
}

}  // namespace
}  // namespace vl::cli
