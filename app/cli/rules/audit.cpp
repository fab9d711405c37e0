#include "audit.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string_view>
#include <unordered_map>

#include "strength.h"
#include "vault/text.h"

namespace vl::cli {
namespace {

// Names quoted and joined: "A", "B".
std::string names(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& n : list) {
        if (!out.empty()) out += ", ";
        out += quote(n);
    }
    return out;
}

void addName(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

AuditReport audit(const std::vector<Entry>& live, const std::vector<Entry>& revisions, Time now) {
    AuditReport report;
    report.checked = live.size();

    // Every entry's revisions, oldest first (stable, so equal numbers keep file order).
    std::map<std::string_view, std::vector<const Entry*>> byId;
    for (const Entry& r : revisions) byId[r.ID].push_back(&r);
    for (auto& [id, list] : byId)
        std::stable_sort(list.begin(), list.end(),
                         [](const Entry* a, const Entry* b) { return a->N < b->N; });

    // Retired passwords: held by a revision and replaced by a later one of the same
    // entry (a tombstone has none, so a deletion retires the last password too).
    // Keys are views into the revisions, which wipe themselves: no loose copies.
    std::unordered_map<std::string_view, std::vector<std::string>> retiredBy;
    for (const auto& [id, list] : byId) {
        bool anyLater = false, mixed = false;
        std::string_view later;  // the one password of every later revision, while !mixed
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const std::string_view pw = (*it)->item.Password.view();
            if (anyLater && !pw.empty() && (mixed || later != pw))
                addName(retiredBy[pw], (*it)->item.Name);
            if (!anyLater)
                later = pw;
            else if (later != pw)
                mixed = true;
            anyLater = true;
        }
    }

    std::unordered_map<std::string_view, std::vector<const Entry*>> holders;
    for (const Entry& e : live)
        if (!e.item.Password.empty()) holders[e.item.Password.view()].push_back(&e);

    for (const Entry& e : live) {
        const std::string_view pw = e.item.Password.view();
        auto add = [&](const char* kind, std::string text) {
            report.findings.push_back({e.ID, e.item.Name, kind, std::move(text)});
        };
        if (pw.empty()) {
            add("empty", "no password");
            continue;
        }
        std::vector<std::string> others;
        for (const Entry* o : holders[pw])
            if (o != &e) addName(others, o->item.Name);
        if (!others.empty()) add("shared", "password also used by " + names(others));
        if (auto it = retiredBy.find(pw); it != retiredBy.end())
            add("reused", "password was retired from " + names(it->second));
        if (const Strength s = strength(pw); s.score == 1) {
            char bits[32];
            std::snprintf(bits, sizeof bits, "%.1f", s.bits);
            add("weak", "password rated Weak (" + std::string(bits) + " bits)");
        }
        // Since when the password is what it is now: back through the revisions
        // while they hold the same password.
        Time since = e.At;
        if (auto it = byId.find(e.ID); it != byId.end()) {
            const auto& list = it->second;
            for (auto r = list.rbegin(); r != list.rend(); ++r) {
                if ((*r)->N > e.N) continue;
                if ((*r)->item.Password.view() != pw) break;
                since = (*r)->At;
            }
        }
        if (now.unix - since.unix > kOldAfterSeconds)
            add("old", "password unchanged since " + formatRFC3339Seconds(since).substr(0, 10));
    }
    return report;
}

}  // namespace vl::cli
