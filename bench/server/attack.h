// The attack mode of the server benchmark: honest clients pushing, pulling
// and signing in while hostile clients hold slow heads, flood headers and
// guess passwords, all on loopback and bounded in count and time.
#pragma once

namespace vlbench {

// Runs the attack for `seconds` (at most 60) against a server of its own;
// prints the figures; answers the process exit status (0 when the server
// stayed up).
int runAttack(double seconds);

}  // namespace vlbench
