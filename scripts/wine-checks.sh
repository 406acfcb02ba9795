# shellcheck shell=bash
# Sourced by the Wine runs: checks that stop the run with a message, waits on conditions with
# deadlines, the loopback port probes, and a private Wine prefix with its own home and XDG
# directories under a work folder. Nothing here reads or writes the machine's own Wine prefix.

say() { printf '%s\n' "$*"; }
fail() {
  say "FAIL: $*" >&2
  exit 1
}

# wait_for <seconds> <what> <command...>: polls the command until it succeeds or time is up.
wait_for() {
  local limit=$(($1 * 10)) what=$2
  shift 2
  for ((n = 0; n < limit; n++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
expect_equal() { # <what> <expected> <actual>
  [[ $2 == "$3" ]] || fail "$1: expected $(printf '%q' "$2"), got $(printf '%q' "$3")"
}
# Texts are compared from here-strings, never from a pipe into grep -q: under pipefail grep's
# early exit would fail the writer.
expect_match() { # <what> <extended regex> <text>
  grep -Eq -- "$2" <<<"$3" || fail "$1: no line matches /$2/ in: $(printf '%q' "${3:0:600}")"
}

# The Windows build needs Qt for Windows, built once per machine.
need_qt_for_windows() {
  local prefix
  prefix=$(scripts/winqt-prefix.sh)
  [[ -f $prefix/.complete ]] ||
    fail "no Qt for Windows in $prefix; build it with: scripts/install.sh windows && scripts/build-qt-windows.sh"
}

# The service launches the manager on the product's fixed port 8092: one Wine run at a time on
# this machine. The lock is held on descriptor 9 until the run's shell ends; never take it from
# outside a run as well, or the run waits for itself.
hold_wine_lock() {
  exec 9>/tmp/velmovpn-wine.lock
  flock -w 1800 9 || fail "another Wine run held /tmp/velmovpn-wine.lock for half an hour"
  port_in_use 8092 && fail "port 8092 is taken: stop whatever listens there (another velmovpnman?) and run again"
  return 0
}

listening() { # on 127.0.0.1 (state 0A is LISTEN in /proc/net/tcp)
  grep -q " 0100007F:$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp
}
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# wine_environment <work folder>: home, XDG directories and the Wine prefix under the work
# folder; Wine makes no menu entries or file associations and asks for no Mono or Gecko.
wine_environment() {
  mkdir -p "$1/home" "$1/run"
  chmod 700 "$1/run"
  export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share
  export XDG_CACHE_HOME=$1/home/.cache XDG_RUNTIME_DIR=$1/run
  export WINEPREFIX=$1/wine WINEARCH=win64 WINEDEBUG=-all
  export WINELOADER=/usr/lib/wine/wine64 WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
  export LC_ALL=C.UTF-8
}
wine() { timeout 120 /usr/lib/wine/wine64 "$@"; }
# The console programs write text mode: CR LF at every line end.
wine_out() { wine "$@" | tr -d '\r'; }

# new_prefix <log file>: a new prefix is usable only once wineboot has run and its wineserver
# has gone idle: before that, a service installed a moment earlier reads as not installed and
# cannot be started. Wine's service manager hands the environment of this moment on to every
# service it starts.
new_prefix() {
  wine wineboot -i >"$1" 2>&1 || true
  timeout 120 /usr/lib/wine/wineserver -w || fail "the new Wine prefix did not settle"
  [[ -d $WINEPREFIX/drive_c/windows/system32 ]] || fail "wineboot did not create the prefix (see $1)"
}

# Every Windows process of the private prefix, services included, belongs to its wineserver.
end_prefix() {
  if [[ -d ${WINEPREFIX:-/nonexistent} ]]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    timeout 30 /usr/lib/wine/wineserver -w 2>/dev/null || true
  fi
}

# end_processes <pid...>: ends each process started here and reaps it.
end_processes() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

# keep_failed_run <status> <work folder>: a failed run's files stay for a look.
keep_failed_run() {
  if [[ $1 -eq 0 ]]; then
    rm -rf "$2"
  else
    say "the run's files (logs, Wine prefix) are kept in $2" >&2
  fi
}

# The processes named <name> (as pgrep sees it) of this prefix, a zombie known by its parent's
# environment: programs of the same name may run outside it meanwhile (the Linux tests).
of_this_prefix() {
  local pid parent
  for pid in $(pgrep "^$1"); do
    parent=$(awk '{print $4}' "/proc/$pid/stat" 2>/dev/null) || continue
    grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" "/proc/$parent/environ" 2>/dev/null && echo "$pid"
  done
  return 0
}
gone() { [[ -z $(of_this_prefix "$1") ]]; }

# The running (not yet reaped) processes of this prefix by that name.
running_of_this_prefix() {
  local pid
  for pid in $(of_this_prefix "$1"); do
    [[ $(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null) == [RSD] ]] && echo "$pid"
  done
  return 0
}
