/*
 * Turns a stored entry into a View for display and writes it as JSON through a SecretWriter, one
 * object per view or an array for a list. The password is copied only on request, and a View's
 * destructor wipes its plain string fields.
 */
#include "vault/view.h"

#include "vault/secret.h"

namespace vl {

View::~View() {
    // Each buffer is wiped over its whole capacity, so bytes past the current length are cleared
    // too.
    for (std::string* s : {&ID, &At, &Name, &Username, &URL}) wipe(s->data(), s->capacity());
}

View view(const Entry& e, bool withPassword) {
    View v;
    v.ID = e.ID;
    v.N = e.N;
    v.At = formatRFC3339Seconds(e.At);
    v.Name = e.item.Name;
    v.Username = e.item.Username;
    if (withPassword) v.Password = e.item.Password;
    v.URL = e.item.URL;
    v.Notes = e.item.Notes;
    return v;
}

void write(json::SecretWriter& w, const View& v) {
    w.beginObject();
    w.key("id");
    w.string(v.ID);
    w.key("n");
    w.integer(v.N);
    w.key("at");
    w.string(v.At);
    w.key("name");
    w.string(v.Name);
    w.key("username");
    w.string(v.Username);
    // An empty password, as view gives without withPassword, leaves the "password" key out
    // entirely.
    if (!v.Password.empty()) {
        w.key("password");
        w.string(v.Password.view());
    }
    w.key("url");
    w.string(v.URL);
    w.key("notes");
    w.string(v.Notes.view());
    w.endObject();
}

void write(json::SecretWriter& w, const std::vector<View>& list) {
    w.beginArray();
    for (const View& v : list) write(w, v);
    w.endArray();
}

}  // namespace vl
