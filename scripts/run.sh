#!/usr/bin/env bash
# The main job: the connection manager on its default port (or the one given with -p), driving
# the simulated VPN client beside it. Routes go to the recording route/dhclient only, and the
# route servers are loopback addresses, so nothing leaves this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

state=${VELMOVPN_DEMO_DIR:-$(mktemp -d -t velmovpn-demo.XXXXXX)}
mkdir -p "$state/vpnclient"
export PATH="$PWD/platform/bin:$PATH"
export VELMOVPN_ROUTE_LOG="$state/route.log"
export VELMOVPN_VPNCLIENT_DIR="$state/vpnclient"
export VELMOVPN_ROUTE_SERVERS="${VELMOVPN_ROUTE_SERVERS:-127.0.0.1:8082,127.0.0.1:8083}"
echo "state and route log in $state"
exec build/bin/velmovpnman "$@"
