/*
 * Turns entries, histories and audit reports into terminal text or JSON, and escapes outside text
 * for display. safeText walks its input one UTF-8 sequence at a time using utf8Length, keeping
 * printable characters and writing controls and invalid bytes as escapes. The same template fills
 * either a std::string or a wiping SecretString. JSON output goes through json::SecretWriter and
 * skips the escaping.
 */
#include "print.h"

#include <iostream>
#include <map>
#include <set>

#include "vault/view.h"

namespace vl::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of s (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t utf8Length(std::string_view s) {
    // cont checks the index against the size, so a sequence cut off at the end yields 0 instead of
    // reading past the view.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
        if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
        if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
        return 4;
    }
    // Bytes 0x80–0xC1 (continuation bytes and overlong two-byte leads) and 0xF5–0xFF never start a
    // valid sequence.
    return 0;
}

template <class Out>
Out safeText(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    Out out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = utf8Length(s.substr(i));
        // utf8Length returns 1 for every byte below 0x80, so this keeps ASCII from space upward
        // except DEL.
        if (len == 1 && c >= 0x20 && c != 0x7f) {
            out.push_back(s[i]);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            auto cp = static_cast<unsigned char>(s[i + 1]);  // U+0080..U+009F
            out += "\\u00";
            out.push_back(hex[cp >> 4]);
            out.push_back(hex[cp & 15]);
        } else if (len > 1) {
            out.append(s.substr(i, len));
        } else {  // C0, DEL, or a byte outside valid UTF-8
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            // An invalid byte has len 0, so forcing 1 advances one byte and resynchronises on the
            // next. For example, a lone 0x9b becomes "\x9b".
            len = 1;
        }
        i += len;
    }
    return out;
}

}  // namespace

std::string terminalSafe(std::string_view s) {
    return safeText<std::string>(s);
}

SecretString terminalSafeSecret(const SecretString& s) {
    return safeText<SecretString>(s.view());
}

namespace {

void printJson(const std::vector<View>& views) {
    json::SecretWriter w;
    write(w, views);
    std::cout << w.str().view() << "\n";
}

}  // namespace

void printList(const std::vector<Entry>& entries, bool asJson) {
    if (asJson) {
        std::vector<View> views;
        // Listings pass false as view's reveal argument, so the JSON listing is built without the
        // revealed password.
        for (const Entry& e : entries) views.push_back(view(e, false));
        printJson(views);
        return;
    }
    for (const Entry& e : entries)
        std::cout << terminalSafe(e.ID) << '\t' << terminalSafe(e.item.Name) << '\t'
                  << terminalSafe(e.item.Username) << '\t' << terminalSafe(e.item.URL) << "\n";
}

void printEntry(const Entry& e, bool reveal, bool asJson) {
    if (asJson) {
        json::SecretWriter w;
        write(w, view(e, reveal));
        std::cout << w.str().view() << "\n";
        return;
    }
    // Without --reveal an empty password stays empty, so the hint appears only when something is
    // hidden. A revealed password is escaped into a SecretString.
    const SecretString password =
        reveal ? terminalSafeSecret(e.item.Password)
               : SecretString(e.item.Password.empty() ? "" : "(hidden; --reveal shows it)");
    // Id, name, username and URL go through terminalSafe. Password and notes use the secret
    // variant, so their escaped copies live only in wiping buffers.
    std::cout << "id:       " << terminalSafe(e.ID) << "\n"
              << "revision: " << e.N << "\n"
              << "saved:    " << formatRFC3339Seconds(e.At) << "\n"
              << "name:     " << terminalSafe(e.item.Name) << "\n"
              << "username: " << terminalSafe(e.item.Username) << "\n"
              << "password: " << password.view() << "\n"
              << "url:      " << terminalSafe(e.item.URL) << "\n"
              << "notes:    " << terminalSafeSecret(e.item.Notes).view() << "\n";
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
                  << (e.item.Deleted ? "deleted" : "saved") << '\t' << terminalSafe(e.item.Name)
                  << '\t' << terminalSafe(e.item.Username) << '\t' << terminalSafe(e.item.URL);
        if (reveal) std::cout << '\t' << terminalSafeSecret(e.item.Password).view();
        std::cout << "\n";
    }
}

void printAudit(const AuditReport& r, bool asJson) {
    if (asJson) {
        json::SecretWriter w;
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
        std::cout << w.str().view() << "\n";
        return;
    }
    std::map<std::string, int> perKind;
    std::set<std::string> entries;
    for (const Finding& f : r.findings) {
        std::cout << f.id << '\t' << terminalSafe(f.name) << '\t' << f.kind << '\t'
                  << terminalSafe(f.text) << "\n";
        ++perKind[f.kind];
        entries.insert(f.id);
    }
    // Counts findings, distinct entries with findings and checked entries, e.g. "3 findings in 2
    // of 10 live entries".
    std::cout << r.findings.size() << (r.findings.size() == 1 ? " finding" : " findings") << " in "
              << entries.size() << " of " << r.checked
              << (r.checked == 1 ? " live entry" : " live entries");
    // Kinds appear in this fixed order and only when present, e.g. ": 2 shared, 1 weak". A kind
    // not named here counts toward the total but is not listed.
    const char* kinds[] = {"shared", "reused", "weak", "old", "empty"};
    std::string parts;
    for (const char* k : kinds)
        if (perKind[k] > 0)
            parts += (parts.empty() ? "" : ", ") + std::to_string(perKind[k]) + " " + k;
    if (!parts.empty()) std::cout << ": " << parts;
    std::cout << "\n";
}

}  // namespace vl::cli
