#!/usr/bin/env bash
# Builds an optimised tree without sanitizers (-O2 with debug info, in build-bench/) and runs
# every benchmark, printing each figure. Every process runs with a temporary HOME, configuration
# and simulated-VPN-client state, the recording route/dhclient first on PATH and the route
# servers at a dead loopback port; the benchmark programs stop every process they start.
# Usage: bench/run.sh [status-runs [fanout-clients [fanout-runs [client-runs]]]]
# VELMOVPN_BENCH_ROUTES="10 1000" measures route lists of other sizes (default 10 1000 10000).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELMOVPN_BENCH_BUILD:-$root/build-bench}
status_runs=${1:-300}
fanout_clients=${2:-500}
fanout_runs=${3:-50}
client_runs=${4:-30}
route_counts=${VELMOVPN_BENCH_ROUTES:-10 1000 10000}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOVPN_SANITIZE=OFF >/dev/null
targets=(velmovpnman vpncmd bench_status bench_fanout benchclient bench_push bench_stalled bench_routes)
known_targets=$(cmake --build "$build" --target help)
if grep -q '^\.\.\. bench_desktopclient$' <<<"$known_targets"; then
  targets+=(velmovpn bench_desktopclient)
fi
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dead_port=$("$build/bench/benchclient" --free-port)
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work
export VELMOVPN_VPNCLIENT_DIR=$work/vpnclient VELMOVPN_ROUTE_LOG=$work/route.log
export VELMOVPN_ROUTE_SERVERS=127.0.0.1:$dead_port,127.0.0.1:$dead_port
export PATH=$root/platform/bin:$PATH
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$VELMOVPN_VPNCLIENT_DIR"

echo "== machine: $(nproc) cores, $(uname -sr), load average $(cut -d" " -f1-3 /proc/loadavg); build: $build (RelWithDebInfo, no sanitizers)"

# The state the manager's status request finds: the adapter and both accounts.
vpncmd=$build/bin/vpncmd
"$vpncmd" /CLIENT localhost /CMD NicCreate VPN99 >/dev/null
for n in 1 2; do
  "$vpncmd" /CLIENT localhost /CMD AccountCreate "Corvane_$n" "/SERVER:vpn$n.corvane.example:443" \
    /HUB:operator-vpn /NICNAME:VPN99 /USERNAME:bench >/dev/null
done
for command in NicList AccountList; do
  hyperfine -N --style none --warmup 20 --runs 300 --export-json "$work/$command.json" \
    "$vpncmd /CLIENT localhost /CSV /CMD $command" >/dev/null 2>&1
  median=$(grep -o '"median": *[0-9.e-]*' "$work/$command.json" | head -1 | sed 's/.*: *//')
  echo "vpncmd /CSV /CMD $command, start to exit (hyperfine -N, 300 runs): median $(awk -v s="$median" 'BEGIN { printf "%.3f", s * 1000 }') ms"
done

for log in collected discarded; do
  echo "== status round-trip against the floor ($status_runs runs, console log $log)"
  "$build/bench/bench_status" "$status_runs" "$log"
done
echo "== fan-out and memory per idle client ($fanout_clients clients, $fanout_runs runs)"
"$build/bench/bench_fanout" "$fanout_clients" "$fanout_runs"
echo "== status pushed on a change (50 clients, 20 connects, connect delay 2000 ms, idle 60 s)"
"$build/bench/bench_push" 50 20 2000 60
echo "== memory with 100 clients that do not read (6000 status requests, socket buffers of 4 KiB)"
# In a network namespace of its own with small socket buffers, the kernel holds little of what
# the stalled clients do not read; without one (not root), it holds several MiB for each.
if unshare -n true 2>/dev/null; then
  unshare -n sh -c 'ip link set lo up &&
    sysctl -q -w net.ipv4.tcp_wmem="4096 4096 4096" net.ipv4.tcp_rmem="4096 4096 4096" &&
    exec "$0" 100 6000' "$build/bench/bench_stalled"
else
  echo "(no network namespace of its own: the kernel's buffers hold much of what waits)"
  "$build/bench/bench_stalled" 100 6000
fi
echo "== routes: installed, removed and a stop, with realistic tool costs (counts: ${route_counts})"
"$build/bench/bench_routes" $route_counts
if [ -x "$build/bench/bench_desktopclient" ]; then
  echo "== desktop client ($client_runs starts)"
  "$build/bench/bench_desktopclient" "$client_runs" 2>/dev/null
fi
