/*
 * Ports the desktop page's search. Text is lowercased with ICU's root locale into UTF-16 and split
 * into words at white space. search keeps the entries whose name, username and URL, joined with
 * spaces, contain every word, and puts them into three buckets by where the first word falls in
 * the name. closeNames first takes what search finds, then adds names within a small edit distance
 * of the lowered query, nearest first, without repeats and capped at max.
 */
#include "search.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>

namespace vl::cli {
namespace {

using icu::UnicodeString;

UnicodeString lower(std::string_view s) {
    UnicodeString u =
        UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());  // no locale rules, as the page's toLowerCase
    return u;
}

// The white space of the page's split(/\s+/).
bool isSpace(char16_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Splits at runs of white space, with start at -1 while outside a word. The loop runs one past the
// end so that a word reaching the end is closed there: "  Mail Box" gives "mail" and "box", and
// blank or empty text gives no words.
std::vector<UnicodeString> words(std::string_view text) {
    const UnicodeString t = lower(text);
    std::vector<UnicodeString> out;
    int32_t start = -1;
    for (int32_t i = 0; i <= t.length(); ++i) {
        const bool space = i == t.length() || isSpace(t.charAt(i));
        if (space && start >= 0) {
            out.emplace_back(t, start, i - start);  // a copy: t goes away
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

// Bucket index for an entry: 0 when the name starts with the word, 1 when the name holds it later,
// 2 when the name lacks it and it matched the username or URL.
int rankName(const UnicodeString& lowerName, const UnicodeString& word) {
    const int32_t at = lowerName.indexOf(word);
    return at == 0 ? 0 : at > 0 ? 1 : 2;
}

// Edit distance between two UTF-16 texts: insertions, deletions, substitutions
// and swaps of two neighbours ("mial" is one step from "mail").
int32_t distance(const UnicodeString& a, const UnicodeString& b) {
    // d[i][j] is the distance between the first i units of a and the first j units of b; row 0 and
    // column 0 count pure insertions. For "mial" against "mail", the swap step at i=j=3 gives
    // d[1][1]+1 = 1, and the matching final "l" keeps the result at 1.
    const auto n = static_cast<std::size_t>(b.length());
    std::vector<std::vector<int32_t>> d(static_cast<std::size_t>(a.length()) + 1,
                                        std::vector<int32_t>(n + 1));
    for (std::size_t j = 0; j <= n; ++j) d[0][j] = static_cast<int32_t>(j);
    for (int32_t i = 1; i <= a.length(); ++i) {
        const auto r = static_cast<std::size_t>(i);
        d[r][0] = i;
        for (int32_t j = 1; j <= b.length(); ++j) {
            const auto c = static_cast<std::size_t>(j);
            d[r][c] = std::min({d[r - 1][c] + 1, d[r][c - 1] + 1,
                                d[r - 1][c - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[r][c] = std::min(d[r][c], d[r - 2][c - 2] + 1);
        }
    }
    return d[static_cast<std::size_t>(a.length())][n];
}

}  // namespace

std::vector<const Entry*> search(const std::vector<Entry>& entries, std::string_view text) {
    const std::vector<UnicodeString> ws = words(text);
    std::vector<const Entry*> out;
    if (ws.empty()) {
        for (const Entry& e : entries) out.push_back(&e);
        return out;
    }
    std::array<std::vector<const Entry*>, 3> buckets;
    for (const Entry& e : entries) {
        const UnicodeString name = lower(e.item.Name);
        UnicodeString hay = name;
        // Words never hold a space, so a word cannot match across the joining spaces.
        hay.append(u' ').append(lower(e.item.Username)).append(u' ').append(lower(e.item.URL));
        const bool every = std::all_of(ws.begin(), ws.end(),
                                       [&](const UnicodeString& w) { return hay.indexOf(w) >= 0; });
        if (every) buckets[static_cast<std::size_t>(rankName(name, ws.front()))].push_back(&e);
    }
    // Concatenating the buckets in order keeps the entries' own order inside each bucket.
    for (auto& b : buckets) out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::vector<std::string> closeNames(const std::vector<Entry>& entries, std::string_view query,
                                    std::size_t max) {
    std::vector<std::string> out;
    // Skips empty names and names already added, and adds nothing once max is reached.
    auto add = [&](const std::string& name) {
        if (out.size() < max && !name.empty() &&
            std::find(out.begin(), out.end(), name) == out.end())
            out.push_back(name);
    };
    if (words(query).empty()) return out;  // blank text would "find" every entry
    for (const Entry* e : search(entries, query)) add(e->item.Name);
    if (out.size() >= max) return out;

    // Typing slips: names (or their starts) within a third of the query's length (at least 1, at
    // most 3 edits).
    const UnicodeString q = lower(query);
    // For "gihtub" (6 units) the limit is 2. A 2-unit query gets 1, and any query of 12 units or
    // more gets 3.
    const int32_t limit = std::clamp<int32_t>(q.length() / 3, 1, 3);
    std::vector<std::pair<int32_t, const Entry*>> near;
    for (const Entry& e : entries) {
        // Against the whole name and against its start, for a slip in a name's first letters.
        const UnicodeString name = lower(e.item.Name);
        // The prefix is at most the query's length, so "gith" measured against "github" gives 0
        // and the entry counts as near.
        const int32_t d =
            std::min(distance(q, name), distance(q, UnicodeString(name, 0, q.length())));
        if (d <= limit) near.emplace_back(d, &e);
    }
    // The stable sort keeps the listing order among equal distances; add skips names that search
    // already found.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [d, e] : near) add(e->item.Name);
    return out;
}

}  // namespace vl::cli
