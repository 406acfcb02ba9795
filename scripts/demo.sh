#!/usr/bin/env bash
# The whole product on this machine: the service-manager stand-in with the service host
# installed and started (it launches the manager on port 8092), the simulated VPN client,
# nginx serving demo route lists on loopback, the recording route/dhclient first on PATH, and
# the desktop client. With a display the window opens there; without one it runs under Xvfb,
# connects vpn №1, saves a screenshot and says where. Ctrl-C ends everything it started and
# removes the demo service. Nothing leaves this machine and the real routing table is untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/nginx-routes.sh
root=$PWD
bin=$root/build/bin

state=$(mktemp -d -t velmovpn-demo.XXXXXX)
mkdir -p "$state"/{vpnclient,scm,log,home/.config,nginx,routes/config}
export PATH="$root/platform/bin:$bin:$PATH"
export VELMOVPN_ROUTE_LOG=$state/route.log
export VELMOVPN_VPNCLIENT_DIR=$state/vpnclient
export VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS=1500
export VELMOVPN_SCM_DIR=$state/scm
export VELMOVPN_LOG_DIR=$state/log
export VELMOVPN_DATA_DIR=$state/data
# The desktop client keeps its settings and log in the demo's own home, not the user's.
export HOME=$state/home XDG_CONFIG_HOME=$state/home/.config

say() { printf '%s\n' "$*"; }
pids=()
service_installed=no

cleanup() {
  trap - EXIT INT TERM
  say "stopping the demo..."
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ $service_installed == yes ]]; then
    "$bin/velmovpnmansrv" -t >/dev/null 2>&1 || true
    "$bin/velmovpnmansrv" -u >/dev/null 2>&1 || true
  fi
  wait 2>/dev/null || true
  say "demo files (logs, recorded routes, screenshot) are kept in $state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$1
  while port_in_use "$p"; do p=$((p + 1)); done
  echo "$p"
}
wait_for() {  # wait_for <tries of 0.2 s> <command...>
  local tries=$1; shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [[ $tries -gt 0 ]] || return 1
    sleep 0.2
  done
}

if port_in_use 8092; then
  say "port 8092 is taken: stop whatever listens there (another velmovpnman?) and try again" >&2
  exit 1
fi

# Route-configuration servers: one nginx, two loopback ports, Basic authentication as the
# manager expects it.
route1=$(free_port 18082)
route2=$(free_port $((route1 + 1)))
export VELMOVPN_ROUTE_SERVERS="127.0.0.1:$route1,127.0.0.1:$route2"
printf 'kqqmhni:%s\n' "$(openssl passwd -apr1 strdafj)" >"$state/nginx/htpasswd"
cat >"$state/routes/config/operator-vpn" <<'JSON'
{"gw":"10.99.0.1","routes":[{"net":"198.51.100.0/24"},{"net":"203.0.113.0/24"}]}
JSON
cat >"$state/routes/config/operator-xweb" <<'JSON'
{"gw":"10.99.0.1","routes":[{"net":"192.0.2.0/24"}]}
JSON
nginx_routes_conf "$state" "$route1" "$route2"
/usr/sbin/nginx -p "$state/nginx" -c "$state/nginx/nginx.conf" &
pids+=($!)
wait_for 50 port_in_use "$route1" || { say "nginx did not start: see $state/nginx/error.log" >&2; exit 1; }
say "route lists served on 127.0.0.1:$route1 and :$route2"

# The service: installed in the stand-in's database, started; it launches the manager.
"$bin/velmovpnmansrv" -i
service_installed=yes
"$bin/velmovpnmansrv"
wait_for 100 port_in_use 8092 || { say "the manager did not come up; see $state/log" >&2; exit 1; }
"$bin/velmovpnmansrv" -v

client_env=()
if [[ -z ${DISPLAY:-} ]]; then
  display=90
  while [[ -e /tmp/.X11-unix/X$display || -e /tmp/.X$display-lock ]]; do display=$((display + 1)); done
  # 96 dpi is the 100 % the client scales from; Xvfb's own 100 dpi would draw it at 104 %.
  Xvfb ":$display" -screen 0 800x480x24 -dpi 96 -nolisten tcp >"$state/xvfb.log" 2>&1 &
  pids+=($!)
  export DISPLAY=":$display"
  wait_for 50 xdpyinfo
  trayer --edge top --align right --widthtype request --height 24 --transparent false \
    --tint 0xdddddd >/dev/null 2>&1 &
  pids+=($!)
  headless=yes
else
  headless=no
fi

if [[ $headless == yes ]]; then
  # Nobody is at the keyboard to answer the first-use credentials dialog: give the simulated
  # VPN client the adapter and accounts that dialog would set up, and connect vpn №1.
  vpncmd() { "$bin/vpncmd" /CLIENT localhost /CMD "$@" >/dev/null; }
  vpncmd NicCreate VPN99
  for n in 1 2; do
    vpncmd AccountCreate "Corvane_$n" "/SERVER:vpn$n.velmo.example:443" /HUB:operator-vpn \
      /NICNAME:VPN99 /USERNAME:demo
    vpncmd AccountPasswordSet "Corvane_$n" /PASSWORD:demo /TYPE:standard
  done
  "$bin/velmovpnctl" connect 1 operator-vpn
fi

"$bin/velmovpn" >"$state/client.out" 2>&1 &
pids+=($!)
wait_for 100 sh -c 'xwininfo -root -tree | grep -q "\"VelmoVPN\""'
say "the desktop client is up (settings in $XDG_CONFIG_HOME/Corvane/velmovpn.conf)"

if [[ $headless == yes ]]; then
  wait_for 50 sh -c "'$bin/velmovpnctl' status | grep -q 'vpn 1: Connected'"
  "$bin/velmovpnctl" status  # every reply reaches every client, the window included
  sleep 1                     # let the window repaint with it
  import -window root "$state/screenshot.png"
  say "screenshot of the running client: $state/screenshot.png"
  say "routes recorded so far:"; cat "$VELMOVPN_ROUTE_LOG" 2>/dev/null || true
else
  say "use the window: enter any login and password when asked, then connect."
fi

say "the product is running; velmovpnctl --help talks to it too. Ctrl-C ends the demo."
wait "${pids[0]}"
