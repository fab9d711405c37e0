#include "print.h"

#include <iostream>

#include "vault/view.h"

namespace vl::cli {
namespace {

// Keeps one record per line: tabs and line breaks inside a field would split
// it. Written straight to the stream, so a password makes no copy on the way.
struct OneLine {
    std::string_view s;
};
std::ostream& operator<<(std::ostream& os, OneLine l) {
    for (char c : l.s) os.put(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
    return os;
}
OneLine oneLine(std::string_view s) {
    return {s};
}

void printJson(const std::vector<View>& views) {
    json::SecretWriter w;
    write(w, views);
    std::cout << w.str().view() << "\n";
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
        json::SecretWriter w;
        write(w, view(e, reveal));
        std::cout << w.str().view() << "\n";
        return;
    }
    std::cout << "id:       " << e.ID << "\n"
              << "revision: " << e.N << "\n"
              << "saved:    " << formatRFC3339Seconds(e.At) << "\n"
              << "name:     " << e.item.Name << "\n"
              << "username: " << e.item.Username << "\n"
              << "password: "
              << (reveal ? e.item.Password.view()
                         : (e.item.Password.empty() ? "" : "(hidden; --reveal shows it)"))
              << "\n"
              << "url:      " << e.item.URL << "\n"
              << "notes:    " << e.item.Notes.view() << "\n";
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
        if (reveal) std::cout << '\t' << oneLine(e.item.Password.view());
        std::cout << "\n";
    }
}

}  // namespace vl::cli
