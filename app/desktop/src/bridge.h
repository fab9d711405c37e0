// The bridge between the page and App: one bound operation called by name
// with a JSON array of positional arguments.
//
// Arguments are decoded into the operation's parameter types by the
// project's JSON reading rules (null gives the zero value); a wrong count or
// a value that does not decode fails the call before App sees it. The result
// is JSON text in a wiping buffer (a result may carry passwords): null for an operation without
// one, a View list as an array
// ("[]" when empty). An operation's error comes back with its exact text. An
// exception escaping an operation is caught, reported on standard error and
// turned into an error; the program goes on.
//
// Thread-safety: as App's; dispatch itself holds no state.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app.h"
#include "vault/result.h"
#include "vault/secret.h"

namespace vl::desktop {

// The bound operations, in the order the page's bridge object lists them.
inline constexpr std::array<std::string_view, 12> kBoundOperations = {
    "Exists",  "Unlock", "Setup",  "Lock", "List", "Get",
    "History", "Save",   "Delete", "Sync", "Copy", "Generate"};

// The arguments are copied into a wiping buffer and parsed there; the
// caller wipes its own copy.
Result<SecretString> dispatch(App& app, std::string_view name, std::string_view argsJson);

}  // namespace vl::desktop
