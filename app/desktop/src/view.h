// View: one revision of one entry as the page receives it.
#pragma once

#include <cstdint>
#include <string>

#include "vault/json.h"
#include "vault/records.h"

namespace vl::desktop {

struct View {
    std::string ID;
    std::int64_t N = 0;
    std::string At;  // RFC 3339 to whole seconds
    std::string Name;
    std::string Username;
    std::string Password;  // only from Get and History; left out of the JSON when empty
    std::string URL;
    std::string Notes;

    View() = default;
    View(const View&) = default;
    View& operator=(const View&) = default;
    View(View&&) = default;
    View& operator=(View&&) = default;
    ~View();  // wipes the password
};

// The page's record of an opened revision; the password only when asked for.
View view(const Entry& e, bool withPassword);

// {"id","n","at","name","username"[,"password"],"url","notes"} in this order.
void write(json::Writer& w, const View& v);

}  // namespace vl::desktop
