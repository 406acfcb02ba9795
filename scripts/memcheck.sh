#!/usr/bin/env bash
# Runs velmovpnman under valgrind memcheck for one end-to-end session (status, update with
# credentials, connect 1, status, disconnect, status), stops it with SIGTERM and prints the
# valgrind summary. Exits non-zero on any memcheck error or definite leak.
# Reuses the benchmark tree (build-bench/: optimised, with debug info, no sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOVPN_BENCH_BUILD:-$root/build-bench}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOVPN_SANITIZE=OFF >/dev/null
cmake --build "$build" -j2 --target velmovpnman vpncmd benchclient >/dev/null

work=$(mktemp -d)
manager_pid=
cleanup() {
  if [ -n "$manager_pid" ] && kill -0 "$manager_pid" 2>/dev/null; then
    kill -KILL "$manager_pid"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

client=$build/bench/benchclient
port=$("$client" --free-port)
dead_port=$("$client" --free-port)
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work
export VELMOVPN_VPNCLIENT_DIR=$work/vpnclient VELMOVPN_ROUTE_LOG=$work/route.log
export VELMOVPN_ROUTE_SERVERS=127.0.0.1:$dead_port,127.0.0.1:$dead_port
export VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS=200 LC_ALL=C.UTF-8
export PATH=$root/platform/bin:$PATH
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$VELMOVPN_VPNCLIENT_DIR"

# Only the manager runs under valgrind; the vpncmd, route and dhclient it starts run natively.
valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 \
  --num-callers=30 --suppressions="$root/scripts/memcheck.supp" --log-file="$work/valgrind.log" \
  "$build/bin/velmovpnman" -p "$port" >"$work/manager.log" 2>&1 &
manager_pid=$!

wait_for_log() {
  for _ in $(seq 1 600); do
    grep -q -- "$1" "$work/manager.log" && return 0
    kill -0 "$manager_pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "memcheck: the manager never logged \"$1\"" >&2
  cat "$work/manager.log" "$work/valgrind.log" >&2
  return 1
}

wait_for_log "is listening on port $port"
"$client" --port "$port" --timeout 120000 \
  '{"action":"status","msg_id":1}' \
  '{"action":"update","hub":"operator-vpn","login":"memcheck","msg_id":2,"pwd":"secret pass"}' \
  '{"action":"connect","hub":"operator-vpn","id":1,"msg_id":3}'
# The route download that connect starts ends in the manager's event loop (here: refused by the
# dead port); let it end under valgrind before the session goes on.
wait_for_log "== downloadRoutes FAILED =="
"$client" --port "$port" --timeout 120000 \
  '{"action":"status","msg_id":4}' \
  '{"action":"disconnect","msg_id":5}' \
  '{"action":"status","msg_id":6}'

kill -TERM "$manager_pid"
status=0
wait "$manager_pid" || status=$?
manager_pid=
echo "== valgrind summary (manager exit code $status)"
grep -E "ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|suppressed:|All heap blocks were freed" \
  "$work/valgrind.log" | awk '{ sub(/^==[0-9]*== */, ""); print }'
if [ "$status" -ne 0 ]; then
  echo "memcheck: FAILED; the full valgrind log follows" >&2
  cat "$work/valgrind.log" >&2
  exit 1
fi
echo "memcheck: no errors, no definite leaks"
