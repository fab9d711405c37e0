// The C library's allocator settings under which vl-desktop runs.
//
// Freed memory keeps its bytes until it is reused, and WebKit's own allocator
// never clears it: the page's messages and our replies (a master password,
// entries) would outlive Lock in this process. So the window runs WebKit on
// the C library's allocator (Malloc=1), told to fill every block it frees
// (perturb; the per-thread cache is off, as its blocks skip the fill). Both
// are read once, before main, so they are put in the environment of the
// program about to start: by the launcher, or by the window starting itself
// again when it was run directly.
#pragma once

#include <string>

namespace vl::desktop {

// Adds the settings to this process's environment, for a program it is about
// to start; the environment as it was is kept for takeFreedMemorySettings.
void addFreedMemorySettings();

// This program's file ("" when it cannot be read).
std::string thisProgram();

// Replaces this process with `program` (same arguments) started with the
// settings. Returns only when that fails, with the settings taken out again.
void startWithFreedMemorySettings(const std::string& program, char** argv);

// True when this process was started with the settings. Either way they
// leave its environment, so that WebKit's own processes keep WebKit's
// hardened allocator.
bool takeFreedMemorySettings();

}  // namespace vl::desktop
