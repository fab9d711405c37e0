// The record in which one revision reaches the page (and `vl --json`): the
// password only where the caller asks for it, times to whole seconds.
#pragma once

#include <string>
#include <vector>

#include "vault/json.h"
#include "vault/records.h"
#include "vault/secret.h"

namespace vl {

struct View {
    std::string ID;
    std::int64_t N = 0;
    std::string At;
    std::string Name, Username;
    SecretString Password;
    std::string URL;
    SecretString Notes;
    ~View();  // wipes the other texts too
    View() = default;
    View(const View&) = default;
    View(View&&) = default;
    View& operator=(const View&) = default;
    View& operator=(View&&) = default;
};

View view(const Entry& e, bool withPassword);

// Members in field order; "password" left out when empty.
// Only into a wiping buffer: a view carries the password and the notes.
void write(json::SecretWriter& w, const View& v);
// A list is "[]" when empty, never null.
void write(json::SecretWriter& w, const std::vector<View>& list);

}  // namespace vl
