#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests, in a fresh temporary folder,
# reachable only through a Unix socket in that folder (no TCP port at all).
#
#   pg_cluster.sh start STATE [fsync]   initdb + start; writes the folder to STATE
#   pg_cluster.sh restart STATE [immediate|fast]
#                                        stop (default: immediate, a crash) and start
#   pg_cluster.sh stop STATE             stop and remove the folder
#
# Clients connect with postgresql://vl@/DBNAME?host=FOLDER&port=5432 (the
# cluster's superuser is vl, trusted on the socket). PostgreSQL refuses to
# run as root, so under root the cluster belongs to the unprivileged user
# nobody. Without the word fsync, the cluster skips fsync: a test's restart
# is a crash of the server process, not of the machine, and the log written
# to the operating system survives it either way.
set -euo pipefail

bin="${VL_PG_BIN:-}"
if [ -z "$bin" ]; then
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
fi
[ -x "$bin/pg_ctl" ] || { echo "pg_cluster.sh: no PostgreSQL server binaries (install postgresql)" >&2; exit 1; }

as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

cmd="${1:?usage: pg_cluster.sh start|restart|stop STATE}"
state="${2:?usage: pg_cluster.sh start|restart|stop STATE}"

start_server() {
  local dir="$1"
  as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 60 start >/dev/null
}

case "$cmd" in
  start)
    dir=$(mktemp -d /tmp/vl-pg.XXXXXX)
    chmod 0755 "$dir"
    [ "$(id -u)" = 0 ] && chown nobody "$dir"
    as_owner "$bin/initdb" -D "$dir/data" -U vl --auth=trust -E UTF8 --locale=C --no-sync >/dev/null
    fsync=off
    [ "${3:-}" = fsync ] && fsync=on
    cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
fsync = $fsync
max_connections = 200
CONF
    start_server "$dir"
    echo "$dir" >"$state"
    ;;
  restart)
    dir=$(cat "$state")
    as_owner "$bin/pg_ctl" -D "$dir/data" -m "${3:-immediate}" -w stop >/dev/null
    start_server "$dir"
    ;;
  stop)
    [ -f "$state" ] || exit 0
    dir=$(cat "$state")
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -rf "$dir" "$state"
    ;;
  *)
    echo "usage: pg_cluster.sh start|restart|stop STATE" >&2
    exit 2 ;;
esac
