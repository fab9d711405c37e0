// The attack mode of the server benchmark: honest clients pushing, pulling
// and signing in while hostile clients hold slow heads, flood headers and
// guess passwords, all on loopback and bounded in count and time.
#pragma once

namespace vlbench {

// Runs the attack for `seconds` (at most 60) against a server of its own,
// after 10 s of the same honest load alone; prints the figures; answers the
// process exit status (0 when the server stayed up). `niceAttackers` runs the
// attacking threads at nice 10.
int runAttack(double seconds, bool niceAttackers);

}  // namespace vlbench
