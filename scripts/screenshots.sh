#!/usr/bin/env bash
# Takes the pictures in docs/: the main window with one connection up, the same at 150 %
# scaling, the credentials dialog with "Дополнительно" pressed, the tray icon, and the window
# without the manager ("Нет связи со службой") at 100 % and 150 %. Runs the client under Xvfb with trayer as the
# tray host, against a real manager and the simulated VPN client, everything in a temporary
# directory; the machine's routing is never touched (recording route/dhclient first on PATH,
# route servers on a dead loopback port).
#
# Usage: scripts/screenshots.sh [build-dir]   (default: build; needs velmovpn, velmovpnman,
# vpncmd and the test driver plugin built there)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
docs=$root/docs
for f in bin/velmovpn bin/velmovpnman bin/vpncmd tests/plugins/generic/libvelmovpndriver.so; do
  [[ -e $build/$f ]] || { echo "missing $build/$f: build the targets velmovpn velmovpnman vpncmd velmovpndriver" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A loopback port nobody listens on now (state 0A is LISTEN in /proc/net/tcp).
free_port() {
  local port hex
  while :; do
    port=$((20000 + RANDOM % 40000))
    hex=$(printf '%04X' "$port")
    grep -q ":$hex [0-9A-F:]* 0A" /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$port"; return; }
  done
}

wait_for() {  # wait_for <seconds> <command...>
  local limit=$(($1 * 10)); shift
  for ((n = 0; n < limit; n++)); do "$@" && return 0; sleep 0.1; done
  echo "timed out waiting for: $*" >&2
  return 1
}

mkdir -p "$work/home" "$work/config/Corvane" "$work/tmp" "$work/vpnclient"
chmod 700 "$work/tmp"
export HOME=$work/home XDG_CONFIG_HOME=$work/config TMPDIR=$work/tmp XDG_RUNTIME_DIR=$work/tmp
export PATH=$root/platform/bin:$PATH
export VELMOVPN_VPNCLIENT_DIR=$work/vpnclient VELMOVPN_ROUTE_LOG=$work/route.log
dead=$(free_port)
export VELMOVPN_ROUTE_SERVERS=127.0.0.1:$dead,127.0.0.1:$dead
export VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS=0
export LC_ALL=C.UTF-8
unset ASAN_OPTIONS LSAN_OPTIONS
export ASAN_OPTIONS=detect_leaks=0

# The X server picks its own display number. At Xvfb's own 100 dpi the client, which follows the
# screen's scaling, would draw everything at 104 %; 96 dpi is 100 %.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 800x600x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 10 display <&3
export DISPLAY=:$display
trayer --edge top --align right --widthtype pixel --width 160 --height 40 --iconspacing 4 \
  --transparent false --tint 0xd8d8d8 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 10 xwininfo -name panel >/dev/null 2>&1

port=$(free_port)
"$build/bin/velmovpnman" -p "$port" >"$work/manager.log" 2>&1 &
manager=$!
pids+=($manager)
wait_for 30 grep -q "is listening on port $port" "$work/manager.log"
# Without notifications: the balloon of "vpn №1: Подключено" would lie over the tray picture.
printf '[General]\nnotifications=false\n[system]\nport=%s\n' "$port" >"$XDG_CONFIG_HOME/Corvane/velmovpn.conf"

# The client takes driver commands on a FIFO (see tests/client/driver) and answers in a file.
# start_client <name> [VAR=value...]: the commands go to descriptor 4, the answers to
# $work/<name>.answers.
start_client() {
  local name=$1; shift
  mkfifo "$work/$name.commands"
  env "$@" QT_QPA_PLATFORM=xcb QT_PLUGIN_PATH="$build/tests/plugins" \
    QT_QPA_GENERIC_PLUGINS=velmovpndriver "$build/bin/velmovpn" <"$work/$name.commands" \
    >"$work/$name.answers" 2>"$work/$name.log" &
  client=$!
  pids+=($client)
  exec 4>"$work/$name.commands"
  answers=$work/$name.answers
  wait_for 30 grep -qx ready "$answers"
}
say() { echo "$1" >&4; wait_for 30 grep -qxF "done $1" "$answers"; }
shot() {  # shot <window name> <file>
  local geometry
  geometry=$(xwininfo -name "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{printf "%dx%d+%d+%d", w, h, x, y}')
  import -window root -crop "$geometry" +repage "$2"
}

start_client client
# A fresh simulated VPN client has no adapter: the manager asks for credentials.
wait_for 30 xwininfo -name "Настройки" >/dev/null 2>&1
say "set lineEdit_login 79001234567"
say "set lineEdit_pwd secret"
say "click pushButton_advanced"
sleep 1
shot "Настройки" "$docs/cred-dialog.png"
say "accept"
wait_for 30 grep -q '"action":"create"\|CMD_NicCreate\|NicCreate' "$work/manager.log"

say "click pushButton_connect1"
# The client polls every 10 seconds; the connected state shows at the latest with the next poll.
wait_for 40 grep -q '"status1":"Connected","status2":"Offline"' "$work/manager.log"
sleep 2
shot VelmoVPN "$docs/main-window.png"
shot panel "$docs/tray.png"

# Ended through its exit entry, not killed: a killed client leaves its shared-memory segment.
say "trigger Выход"
wait "$client"

# As Windows at 150 % scaling shows it; the first status reply brings the connected line.
start_client client150 QT_SCALE_FACTOR=1.5
sleep 2
shot VelmoVPN "$docs/main-window-150.png"

# The manager ends: the window notices the closed link at once and claims no state.
kill "$manager"
wait "$manager" 2>/dev/null || true
sleep 2
shot VelmoVPN "$docs/main-window-nolink-150.png"
say "trigger Выход"
wait "$client"

# A client that starts while nothing listens.
start_client clientnolink
sleep 2
shot VelmoVPN "$docs/main-window-nolink.png"
shot panel "$docs/tray-nolink.png"
say "trigger Выход"
wait "$client"
echo "pictures written: $docs/main-window.png $docs/main-window-150.png $docs/cred-dialog.png $docs/tray.png" \
  "$docs/main-window-nolink.png $docs/main-window-nolink-150.png $docs/tray-nolink.png"
