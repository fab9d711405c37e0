// The GTK 3 + WebKitGTK shell.
#pragma once

#include <memory>

#include "../shell.h"
#include "vault/result.h"

namespace vl::desktop {

// Initialises GTK; fails (with "cannot open display") when there is no
// display to show a window on.
Result<std::unique_ptr<Shell>> makeGtkShell();

}  // namespace vl::desktop
