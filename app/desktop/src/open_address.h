// Which addresses the page may open in the system browser.
#pragma once

#include <string_view>

namespace vl::desktop {

// False for an address that does not parse as a URL; whose scheme is empty,
// javascript, data, file or ftp; that is http or https without a host; or
// that holds control characters, blanks or shell metacharacters.
bool mayOpenInBrowser(std::string_view address);

}  // namespace vl::desktop
