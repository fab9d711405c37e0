/*
 * Builds CSV and JSON exports directly into SecretString buffers, so passwords and notes stay in
 * wiping memory. Each buffer is reserved up front from bound(), an upper estimate, so appends need
 * not move it.
 */
#include "export.h"

#include "vault/json.h"

namespace vl::cli {
namespace {

// Enough room for the whole text, escapes included, so the buffer never moves.
std::size_t bound(const std::vector<Entry>& entries) {
    std::size_t n = 256;
    for (const Entry& e : entries)
        n += 6 * (e.ID.size() + e.item.Name.size() + e.item.Username.size() +
                  e.item.Password.size() + e.item.URL.size() + e.item.Notes.size()) +
             256;
    return n;
}

void cell(SecretString& out, std::string_view s) {
    // A cell containing a comma, quote or line break is wrapped in quotes with each inner quote
    // doubled, e.g. a"b becomes "a""b". Other cells are copied bare.
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace

SecretString exportCSV(const std::vector<Entry>& entries, bool history) {
    SecretString out;
    out.reserve(bound(entries));
    out += history ? "name,url,username,password,notes,id,revision,at,deleted\r\n"
                   : "name,url,username,password,notes\r\n";
    for (const Entry& e : entries) {
        cell(out, e.item.Name);
        out += ',';
        cell(out, e.item.URL);
        out += ',';
        cell(out, e.item.Username);
        out += ',';
        cell(out, e.item.Password.view());
        out += ',';
        cell(out, e.item.Notes.view());
        if (history) {
            // History rows add id, revision number, full time, and "true" for a tombstone or empty
            // otherwise; these fields bypass cell().
            out += ',' + e.ID + ',' + std::to_string(e.N) + ',' + formatRFC3339(e.At) + ',' +
                   (e.item.Deleted ? "true" : "");
        }
        out += "\r\n";
    }
    return out;
}

SecretString exportJSON(const std::vector<Entry>& entries) {
    json::SecretWriter w;
    w.reserve(bound(entries));
    w.beginArray();
    for (const Entry& e : entries) {
        w.beginObject();
        w.key("id");
        w.string(e.ID);
        w.key("n");
        w.integer(e.N);
        w.key("at");
        w.string(formatRFC3339(e.At));
        w.key("name");
        w.string(e.item.Name);
        w.key("username");
        w.string(e.item.Username);
        w.key("password");
        w.string(e.item.Password.view());
        w.key("url");
        w.string(e.item.URL);
        w.key("notes");
        w.string(e.item.Notes.view());
        w.key("deleted");
        w.boolean(e.item.Deleted);
        w.endObject();
    }
    w.endArray();
    SecretString out = w.take();
    out += '\n';
    return out;
}

}  // namespace vl::cli
