// The script the shell injects into the page before the page's own script
// runs: the bridge object window.vestrel.app, with one async function per
// bound operation, and window.vestrel.openURL(address).
//
// Each function posts [name, argumentsJson] as one JSON text to the script
// message handler kMessageHandler and receives one JSON text back:
// {"ok":<result>} or {"error":"<text>"}. An error rejects the promise with an
// Error whose message is that text.
#pragma once

#include <string>
#include <string_view>

#include "vault/secret.h"

namespace vl::desktop {

inline constexpr std::string_view kMessageHandler = "vestrel";
// The shell's own message beside the bound operations.
inline constexpr std::string_view kOpenURL = "openURL";

std::string pageRuntimeScript();

// The reply envelopes. A result may carry passwords: its envelope is a
// wiping buffer.
SecretString replyOk(std::string_view resultJson);
std::string replyError(std::string_view text);

}  // namespace vl::desktop
