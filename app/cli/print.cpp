#include "print.h"

#include <iostream>
#include <map>
#include <set>

#include "vault/view.h"

namespace vl::cli {
namespace {

// Keeps one record per line: tabs and line breaks inside a field would split it.
std::string oneLine(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return out;
}

void printJson(const std::vector<View>& views) {
    json::Writer w;
    write(w, views);
    std::cout << w.str() << "\n";
}

}  // namespace

void printList(const std::vector<Entry>& entries, bool asJson) {
    if (asJson) {
        std::vector<View> views;
        for (const Entry& e : entries) views.push_back(view(e, false));
        printJson(views);
        return;
    }
    for (const Entry& e : entries)
        std::cout << e.ID << '\t' << oneLine(e.item.Name) << '\t' << oneLine(e.item.Username)
                  << '\t' << oneLine(e.item.URL) << "\n";
}

void printEntry(const Entry& e, bool reveal, bool asJson) {
    if (asJson) {
        json::Writer w;
        write(w, view(e, reveal));
        std::cout << w.str() << "\n";
        return;
    }
    std::cout << "id:       " << e.ID << "\n"
              << "revision: " << e.N << "\n"
              << "saved:    " << formatRFC3339Seconds(e.At) << "\n"
              << "name:     " << e.item.Name << "\n"
              << "username: " << e.item.Username << "\n"
              << "password: "
              << (reveal ? e.item.Password
                         : (e.item.Password.empty() ? "" : "(hidden; --reveal shows it)"))
              << "\n"
              << "url:      " << e.item.URL << "\n"
              << "notes:    " << e.item.Notes << "\n";
}

void printHistory(const std::vector<Entry>& revisions, bool reveal, bool asJson) {
    if (asJson) {
        std::vector<View> views;
        for (const Entry& e : revisions) views.push_back(view(e, reveal));
        printJson(views);
        return;
    }
    for (const Entry& e : revisions) {
        std::cout << e.N << '\t' << formatRFC3339Seconds(e.At) << '\t'
                  << (e.item.Deleted ? "deleted" : "saved") << '\t' << oneLine(e.item.Name) << '\t'
                  << oneLine(e.item.Username) << '\t' << oneLine(e.item.URL);
        if (reveal) std::cout << '\t' << oneLine(e.item.Password);
        std::cout << "\n";
    }
}

void printAudit(const AuditReport& r, bool asJson) {
    if (asJson) {
        json::Writer w;
        w.beginObject();
        w.key("checked");
        w.uinteger(r.checked);
        w.key("findings");
        w.beginArray();
        for (const Finding& f : r.findings) {
            w.beginObject();
            w.key("id");
            w.string(f.id);
            w.key("name");
            w.string(f.name);
            w.key("kind");
            w.string(f.kind);
            w.key("text");
            w.string(f.text);
            w.endObject();
        }
        w.endArray();
        w.endObject();
        std::cout << w.str() << "\n";
        return;
    }
    std::map<std::string, int> perKind;
    std::set<std::string> entries;
    for (const Finding& f : r.findings) {
        std::cout << f.id << '\t' << oneLine(f.name) << '\t' << f.kind << '\t' << oneLine(f.text)
                  << "\n";
        ++perKind[f.kind];
        entries.insert(f.id);
    }
    std::cout << r.findings.size() << (r.findings.size() == 1 ? " finding" : " findings") << " in "
              << entries.size() << " of " << r.checked
              << (r.checked == 1 ? " live entry" : " live entries");
    const char* kinds[] = {"shared", "reused", "weak", "old", "empty"};
    std::string parts;
    for (const char* k : kinds)
        if (perKind[k] > 0)
            parts += (parts.empty() ? "" : ", ") + std::to_string(perKind[k]) + " " + k;
    if (!parts.empty()) std::cout << ": " << parts;
    std::cout << "\n";
}

}  // namespace vl::cli
