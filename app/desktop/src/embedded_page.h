// The page, compiled into the program.
#pragma once

#include <string_view>

namespace vl::desktop {

std::string_view embeddedPage();

}  // namespace vl::desktop
