// The record in which one revision reaches the page (and `vl --json`): the
// password only where the caller asks for it, times to whole seconds.
#pragma once

#include <string>
#include <vector>

#include "vault/json.h"
#include "vault/records.h"

namespace vl {

struct View {
    std::string ID;
    std::int64_t N = 0;
    std::string At;
    std::string Name, Username, Password, URL, Notes;
    ~View();  // wipes the password
    View() = default;
    View(const View&) = default;
    View(View&&) = default;
    View& operator=(const View&) = default;
    View& operator=(View&&) = default;
};

View view(const Entry& e, bool withPassword);

// Members in field order; "password" left out when empty.
void write(json::Writer& w, const View& v);
// A list is "[]" when empty, never null.
void write(json::Writer& w, const std::vector<View>& list);

}  // namespace vl
