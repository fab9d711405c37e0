// The storage engines side by side in one run: SQLite, PostgreSQL behind one
// vl-server and PostgreSQL shared by two vl-server processes (connections
// spread over both), each with durable pushes and pulls of 100 revisions at
// 16 and 64 keep-alive connections, p50/p99 latency included.
//
// Starts a throw-away PostgreSQL cluster with fsync on (tests/support/
// pg_cluster.sh), on a Unix socket only, and stops it at the end.
#pragma once

namespace vlbench {

int runEngines(double seconds);

}  // namespace vlbench
