#!/usr/bin/env bash
# The Windows build under Wine, headless: builds the Linux programs (for velmovpnctl) and the
# Windows package, unzips the package into a private Wine prefix under a temporary directory and
# checks the service host against Wine's service control manager, the Linux velmovpnctl
# against the Windows manager, and the desktop client under Xvfb. Saves the client's picture as
# docs/windows-client.png. Everything runs on loopback; the simulated VPN client and the
# recording route.exe stand in for the real ones. Everything started here is ended on any exit.
# Needs Qt for Windows (scripts/build-qt-windows.sh) and port 8092 free (it waits for another Wine
# run that holds /tmp/velmovpn-wine.lock): the service launches
# the manager on the port fixed in the product.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/nginx-routes.sh
source scripts/wine-checks.sh
root=$PWD
began=$(date +%s)

need_qt_for_windows

scripts/build.sh release >&2
zip=$(scripts/package-windows.sh)
ctl=$root/build/bin/velmovpnctl
winbin=$root/build-win64/bin

free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" || { echo "$port"; return; }
  done
}
hold_wine_lock

work=$(mktemp -d -t velmovpn-wine.XXXXXX)
pids=()
xvfb=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # Quietly: the shell would report each process the prefix's end killed as "Killed".
  {
    end_prefix
    end_processes $(printf '%s\n' "${pids[@]}" | tac) $xvfb
  } 2>/dev/null
  keep_failed_run "$status" "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A line of the service log: the timestamp form, then the text.
line='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} - '
service_log() { tr -d '\r' <"$drive/Velmo/velmovpnman.log"; }

# --- System commands: taken from the system folder only, never found by a search. ---
# route.exe goes where Windows keeps it. Copies of a program that records that it ran are
# planted under the system commands' names where a search for a bare name would find them: the
# program's own folder (searched first) and C:\windows (on PATH). dhclient exists nowhere else.
plant_system_commands() {
  cp "$winbin/route.exe" "$drive/windows/system32/route.exe"
  local place
  for place in "$app/route.exe" "$app/dhclient.exe" "$drive/windows/dhclient.exe"; do
    cp "$work/planted.exe" "$place"
  done
}
no_planted_program_ran() {
  local planted
  planted=$(grep '^planted ' "$drive/velmo-test/route.log" 2>/dev/null) || return 0
  fail "a program was found by a search and run: $planted"
}
# After a connect: every disconnect asks for dhclient, which is not run, and said so once.
check_system_commands() {
  say "== system commands: route.exe from the system folder, dhclient never searched for"
  no_planted_program_ran
  "$ctl" disconnect >/dev/null
  "$ctl" disconnect >/dev/null
  wait_for 30 "the manager to log that dhclient is not present" \
    grep -q 'dhclient is not present on this system; it is not run\.' "$work/manager.log"
  expect_equal "lines saying dhclient is not present, after two disconnects" 1 \
    "$(grep -c 'dhclient is not present on this system; it is not run\.' "$work/manager.log")"
  expect_match "route.exe from the system folder deleted the routes" "^route 'delete' '198\.51\.100\.0/24'$" \
    "$(cat "$drive/velmo-test/route.log")"
  no_planted_program_ran
}

# --- The service keeps its manager, and the manager never outlives the service host. ---
check_killed_manager_comes_back() {
  say "== a killed manager is started again by the service"
  local pid
  pid=$(running_of_this_prefix velmovpnman.ex)
  [[ -n $pid ]] || fail "no velmovpnman.exe of this prefix runs"
  kill -9 $pid
  wait_for 10 "port 8092 to close after the manager was killed" eval '! listening 8092'
  wait_for 20 "the manager to serve again after it was killed" listening 8092
  expect_equal "velmovpnctl against the restarted manager" $'vpn 1: Offline\nvpn 2: Offline' "$("$ctl" status)"
  expect_match "the restart's line in the service log" \
    "${line}Warning: The manager ended \(exit code [0-9]+(, crashed)?\); it is started again in 1000 ms$" "$(service_log)"
}
# The stop ends the manager and waits for it before the service reports stopped.
check_stop_ended_manager() {
  ! listening 8092 || fail "the service reported stopped while its manager still listened on 8092"
  wait_for 10 "velmovpnman.exe to be reaped after -t" gone velmovpnman.ex
}
# In a foreground run: Wine's service manager never notices that a service's process died (the
# service reads as running for good), so a service host is not killed here. The manager is tied
# to its host the same way in both runs.
check_manager_dies_with_host() {
  say "== the manager never outlives a killed service host"
  local host
  /usr/lib/wine/wine64 "$srv" -e </dev/null >"$work/foreground.log" 2>&1 &
  wait_for 60 "the manager of a foreground run on 127.0.0.1:8092" listening 8092
  host=$(running_of_this_prefix velmovpnmansrv)
  [[ -n $host ]] || fail "no velmovpnmansrv.exe of this prefix runs"
  kill -9 $host
  wait_for 10 "the manager to end with its killed host" eval '! listening 8092'
  wait_for 10 "velmovpnman.exe to end with its killed host" gone velmovpnman.ex
}

# --- The boundary: Wine builds each file's access rules from its Unix mode, giving Everyone
# write, delete and the rest for a write bit of others' (and only read otherwise), so the same
# Windows code that reads the rules refuses here what it refuses on Windows. ---
check_unsafe_program_folder() {
  say "== -i refuses a program folder others may change"
  local out code=0
  chmod o+w "$app"
  out=$(wine "$srv" -i 2>&1 | tr -d '\r') || code=$?
  chmod o-w "$app"
  [[ $code != 0 ]] || fail "-i from a folder Everyone may write succeeded: $out"
  expect_match "-i from a folder Everyone may write" \
    "^Служба не установлена: изменить C:.Program Files.VelmoVPN может не только администратор" "$out"
  ! wine sc query "Velmo VPN" >/dev/null 2>&1 || fail "-i from an unsafe folder installed the service"
}
published() { wine_out reg query "$services\\Parameters" /v ManagerProcessId 2>/dev/null | sed -n 's/^ *ManagerProcessId *REG_[A-Z]* *//p'; }
# Wine's TCP table names no process (every row reads process 0), so the client under Wine sends
# no password to anyone; what is shown here is the host's side of the check.
check_published_manager() {
  say "== the service publishes its manager's process for the clients"
  local id
  wait_for 10 "ManagerProcessId in the service's Parameters key" eval '[[ -n $(published) ]]'
  id=$(published)
  expect_match "the published manager process" '^0x[1-9a-f][0-9a-f]*$' "$id"
  # Wine's reg shows no REG_QWORD's value, only that it is there.
  expect_match "the published start time" '^ +ManagerStartTime +REG_QWORD' \
    "$(wine_out reg query "$services\\Parameters" /v ManagerStartTime)"
  # SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
  expect_equal "the controls the service accepts" "controls 0x5" "$(wine_out "$work/sccontrols.exe" "Velmo VPN")"
}
check_published_manager_withdrawn() {
  [[ -z $(published) ]] || fail "the manager's process stays published after the stop"
}
check_log_folder_others_may_write() {
  say "== the log folder is refused when Everyone may write to it"
  local before
  before=$(service_log | wc -l)
  chmod o+w "$drive/Velmo"
  wine "$srv" -t >/dev/null 2>&1 || true
  chmod o-w "$drive/Velmo"
  expect_equal "lines logged while Everyone may write to the folder" "$before" "$(service_log | wc -l)"
  wine "$srv" -t >/dev/null 2>&1 || true
  ((before < $(service_log | wc -l))) || fail "the log folder was not used again once it was safe"
}

# --- Recovery: -i registers failure actions, which Wine's service manager may not keep. ---
check_failure_actions() {
  local read
  if read=$(wine "$work/scfailure.exe" "Velmo VPN" 2>&1 | tr -d '\r'); then
    expect_equal "failure actions after -i" "reset 86400 actions 1/5000 1/5000 1/60000" "$read"
  else
    expect_match "failure actions after -i" 'error 124$' "$read"
    say "   Wine keeps no failure actions (QueryServiceConfig2W: error 124, invalid level)"
  fi
}

# The run's own probes, plain Win32: a program that records that it ran, readers of a
# service's failure actions and accepted controls, and the session's end as Restart Manager
# brings it to a program.
build_probes() {
  x86_64-w64-mingw32-g++ -municode -O1 -static -o "$work/planted.exe" tests/windows/planted.cpp
  x86_64-w64-mingw32-g++ -municode -O1 -static -o "$work/scfailure.exe" tests/windows/scfailure.cpp -ladvapi32
  x86_64-w64-mingw32-g++ -municode -O1 -static -o "$work/sccontrols.exe" tests/windows/sccontrols.cpp -ladvapi32
  x86_64-w64-mingw32-g++ -municode -O1 -static -o "$work/endsession.exe" tests/windows/endsession.cpp
}

# Nothing of the machine's own: home, XDG directories and the Wine prefix are temporary, Wine
# makes no menu entries or file associations, and asks for no Mono or Gecko download.
mkdir -p "$work/nginx" "$work/routes/config"
build_probes
wine_environment "$work"

# Route-configuration server: nginx on loopback with Basic authentication, as the Linux tests
# run it. Before the prefix exists: wineboot starts Wine's service manager, which passes this
# environment on to the service host and the manager it launches, so that every Windows process
# sees route servers that point here and never at the organisation's.
route_port=$(free_port)
export VELMOVPN_ROUTE_SERVERS="127.0.0.1:$route_port,127.0.0.1:$route_port"
export VELMOVPN_ROUTE_LOG='C:\velmo-test\route.log' VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS=2000
printf 'kqqmhni:%s\n' "$(openssl passwd -apr1 strdafj)" >"$work/nginx/htpasswd"
printf '%s\n' '{"gw":"10.99.0.1","routes":[{"net":"198.51.100.0/24"},{"net":"203.0.113.0/24"}]}' \
  >"$work/routes/config/operator-vpn"
nginx_routes_conf "$work" "$route_port"
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)
wait_for 10 "nginx on 127.0.0.1:$route_port (see $work/nginx/error.log)" listening "$route_port"

# The X server picks a free display itself; Wine's windows live there.
Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
wait_for 10 "Xvfb to choose a display" grep -q . "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")
wait_for 10 "Xvfb on $DISPLAY" xdpyinfo

say "== the Wine prefix"
# A new prefix is usable only once wineboot has run and its wineserver has gone idle: before
# that, a service installed a moment earlier reads as not installed and cannot be started.
wine wineboot -i >"$work/wineboot.log" 2>&1 || true
timeout 120 /usr/lib/wine/wineserver -w || fail "the new Wine prefix did not settle"
# From here on one wineserver, with Wine's own services, serves the whole run. Started by a
# command inside $(...), they would hold that substitution's pipe open for as long as they live,
# which is for good once a service of ours runs: start them here, outside any substitution.
/usr/lib/wine/wineserver -p
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
drive=$WINEPREFIX/drive_c
[[ -d $drive/windows/system32 ]] || fail "wineboot did not create the prefix (see $work/wineboot.log)"
app_dir="C:\\Program Files\\VelmoVPN"
app=$drive/Program\ Files/VelmoVPN
unzip -q "$zip" -d "$drive/Program Files"
for program in velmovpn velmovpnman velmovpnmansrv velmovpnctl; do
  [[ -f $app/$program.exe ]] || fail "the package lacks $program.exe"
done
# The client is a GUI program carrying its icon resource; the others are console programs.
subsystem() { x86_64-w64-mingw32-objdump -p "$app/$1.exe" | sed -n 's/^Subsystem.*(\(.*\))$/\1/p'; }
expect_equal "velmovpn.exe's subsystem" "Windows GUI" "$(subsystem velmovpn)"
expect_match "velmovpn.exe's sections" ' \.rsrc ' "$(x86_64-w64-mingw32-objdump -h "$app/velmovpn.exe")"
for program in velmovpnman velmovpnmansrv velmovpnctl; do
  expect_equal "$program.exe's subsystem" "Windows CUI" "$(subsystem "$program")"
done
for standin in vpncmd route dhclient; do
  [[ ! -e $app/$standin.exe ]] || fail "the package holds the stand-in $standin.exe"
done
cp "$winbin/vpncmd.exe" "$app/"
plant_system_commands
mkdir -p "$drive/velmo-test" "$drive/Velmo"
say "== the simulated VPN client, run as vpncmd.exe"
# Without VELMOVPN_VPNCLIENT_DIR its state lives beside the program, in the prefix.
vpncmd() { wine "$app_dir\\vpncmd.exe" /CLIENT localhost /CMD "$@" >/dev/null || fail "vpncmd $*"; }
vpncmd NicCreate VPN99
for n in 1 2; do
  vpncmd AccountCreate "Corvane_$n" "/SERVER:vpn$n.velmo.example:443" /HUB:operator-vpn \
    /NICNAME:VPN99 /USERNAME:оператор
  vpncmd AccountPasswordSet "Corvane_$n" /PASSWORD:пароль /TYPE:standard
done
[[ -f $app/vpnclient.json ]] || fail "vpncmd.exe kept no state beside itself"
grep -q '"username": "оператор"' "$app/vpnclient.json" ||
  fail "vpncmd.exe lost the Cyrillic user name on its command line"
expect_match "vpncmd.exe NicList" '^VPN99,' "$(wine_out "$app_dir\\vpncmd.exe" /CLIENT localhost /CSV /CMD NicList)"

say "== the service host against Wine's service control manager"
srv="$app_dir\\velmovpnmansrv.exe"
services='HKLM\System\CurrentControlSet\Services\Velmo VPN'
version_text() { printf 'The service\n\tVelmo VPN\n\t%s\n\nis %s and %s\n' "$srv" "$1" "$2"; }
check_unsafe_program_folder
expect_equal "-i" "The service Velmo VPN has been installed under: $srv" "$(wine_out "$srv" -i)"
expect_equal "-v after install" "$(version_text installed 'not running')" "$(wine_out "$srv" -v)"
# Wine's sc has no qc: the service database it keeps in the registry is what sc qc would show.
registration=$(wine_out reg query "$services")
# Quoted: the service manager reads it as a command line, where a blank ends an unquoted path.
expect_match "registered binary path" '^ +ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\VelmoVPN\\velmovpnmansrv\.exe"$' "$registration"
expect_match "registered display name" '^ +DisplayName +REG_SZ +Velmo VPN$' "$registration"
expect_match "registered start type (demand)" '^ +Start +REG_DWORD +0x3$' "$registration"
expect_match "registered type (own process, interactive)" '^ +Type +REG_DWORD +0x110$' "$registration"
expect_match "registered description" '^ +Description +REG_SZ +Velmo VPN controller$' "$registration"
expect_match "sc query before the start" 'STATE +: 1 +STOPPED' "$(wine_out sc query "Velmo VPN")"
check_failure_actions

# A program at C:\Program.exe must not be what the service manager runs for the service.
cp "$winbin/route.exe" "$drive/Program.exe"
started=$(wine "$srv" 2>&1) || fail "the console start failed: $started"
expect_equal "the console start prints" "" "$started"
wait_for 60 "the launched manager on 127.0.0.1:8092" listening 8092
! grep -q '^Program' "$drive/velmo-test/route.log" 2>/dev/null ||
  fail "the service manager ran C:\Program.exe instead of the service host"
service_reports() { [[ $(wine_out "$srv" -v) == *"is installed and $1"* ]]; }
wait_for 30 "the service to report running" service_reports running
expect_equal "-v while running" "$(version_text installed running)" "$(wine_out "$srv" -v)"
expect_match "sc query while running" 'STATE +: 4 +RUNNING' "$(wine_out sc query "Velmo VPN")"
expect_equal "velmovpnctl against the service's manager" $'vpn 1: Offline\nvpn 2: Offline' "$("$ctl" status)"
check_published_manager
check_killed_manager_comes_back

expect_equal "-t prints" "" "$(wine_out "$srv" -t)"
sc_stopped() { grep -Eq 'STATE +: 1 +STOPPED' <<<"$(wine_out sc query "Velmo VPN")"; }
wait_for 30 "sc query to say stopped" sc_stopped
check_stop_ended_manager
check_published_manager_withdrawn
# Wine's service manager forgets a service deleted while its process is still ending only when
# that process has gone: wait for the service host and the manager it launched to be reaped.
wait_for 30 "velmovpnmansrv.exe to end after -t" gone velmovpnmansrv
! listening 8092 || fail "a manager was started again after the service stopped"
check_manager_dies_with_host
wait_for 30 "velmovpnmansrv.exe to be reaped after it was killed" gone velmovpnmansrv
expect_equal "-v after -t" "$(version_text installed 'not running')" "$(wine_out "$srv" -v)"
expect_equal "-u" "The service Velmo VPN has been uninstalled." "$(wine_out "$srv" -u)"
sc_forgot() { ! wine sc query "Velmo VPN"; }
wait_for 30 "sc query to no longer find the service after -u" sc_forgot
expect_equal "-v after -u" "$(version_text 'not installed' 'not running')" "$(wine_out "$srv" -v)"
expect_equal "-t without the service prints" "" "$(wine_out "$srv" -t)"

log=$(service_log)
expect_match "service log entry line" "${line}Debug: started$" "$log"
expect_match "service log program line" "${line}Debug: C:\\\\Program Files\\\\VelmoVPN\\\\velmovpnmansrv\.exe$" "$log"
expect_match "service log: -t without the service" "${line}Critical: The service could not be stopped\. \(.+\)$" "$log"
# Nothing else may appear. A stop that timed out would add "stopping" and a second
# could-not-be-stopped line.
unexpected=$(grep -Ev "${line}(Debug: started|Debug: .*velmovpnmansrv\.exe|Critical: The service could not be stopped\. \(.+\)|Warning: The manager ended \(exit code [0-9]+(, crashed)?\); it is started again in 1000 ms)$" <<<"$log" || true)
[[ -z $unexpected ]] || fail "unexpected lines in the service log: $unexpected"
expect_equal "could-not-be-stopped lines (only the -t without a service)" 1 \
  "$(grep -Ec "${line}Critical: The service could not be stopped" <<<"$log")"
# The service has no console: what its manager printed is kept beside the service log.
expect_match "the manager's console output kept by the service" \
  'velmovpn manager is listening on port 8092\.\.\.' "$(tr -d '\r' <"$drive/Velmo/velmovpnman-console.log")"
check_log_folder_others_may_write

# Russian text and a folder with a Cyrillic name. The run's ANSI code page is 1252 (Wine's for
# the C.UTF-8 locale), as on a Western Windows: text that went through a code page would lose
# every Cyrillic letter. in_console gives a program a console: script(1) runs Wine on a
# pseudo-terminal, wide enough that no line wraps, where Wine draws the console in UTF-8 with
# tabs as spaces and cursor sequences: a blank may come as a cursor step forward, which turns
# back into spaces here; the other sequences and the carriage returns are taken out.
in_console() {
  script -qec "stty cols 200 rows 50; exec $(printf '%q ' timeout 120 /usr/lib/wine/wine64 "$@")" \
    /dev/null </dev/null | perl -pe 's/\e\[(\d*)C/" " x ($1 || 1)/ge; s/\e\[[0-9;?]*[A-Za-z]|\r//g'
}
check_cyrillic_folder() {
  say "== Russian text and the programs in a Cyrillic folder"
  local dir="C:\\Program Files\\ВелмоВПН"
  local man="$dir\\velmovpnman.exe" host="$dir\\velmovpnmansrv.exe" help version
  cp -r "$app" "$drive/Program Files/ВелмоВПН"
  help=$(printf 'Usage: %s [options]\nvpn connection manager.\n\nOptions:\n' "$man"
    printf '  %-17s  %s\n' '-?, -h, --help' 'Displays help on commandline options.' \
      '--help-all' 'Displays help including Qt specific options.' \
      '-v, --version' 'Displays version information.' \
      '-d, --delete' 'удалить все настройки' \
      '-p, --port <port>' 'port. По умолчанию 8092.')
  expect_equal "velmovpnman.exe -h through a pipe" "$help" "$(wine_out "$man" -h)"
  expect_equal "velmovpnman.exe -h in a console" "$help" "$(in_console "$man" -h)"
  expect_equal "velmovpnman.exe with a Cyrillic unknown option, standard error through a pipe" \
    "velmovpn manager: Unknown option 'порт'." "$(wine "$man" --порт 2>&1 >/dev/null | tr -d '\r')"

  expect_equal "-i from the Cyrillic folder" \
    "The service Velmo VPN has been installed under: $host" "$(wine_out "$host" -i)"
  expect_match "registered binary path (Wine's reg in a console)" \
    "^ +ImagePath +REG_(EXPAND_)?SZ +\"C:\\\\Program Files\\\\ВелмоВПН\\\\velmovpnmansrv\.exe\"$" \
    "$(in_console reg query "$services")"
  version=$(printf 'The service\n\tVelmo VPN\n\t%s\n\nis installed and not running\n' "$host")
  expect_equal "-v from the Cyrillic folder through a pipe" "$version" "$(wine_out "$host" -v)"
  expect_equal "-v from the Cyrillic folder in a console" "$(expand <<<"$version")" \
    "$(in_console "$host" -v)"

  local started
  started=$(wine "$host" 2>&1) || fail "the console start from the Cyrillic folder failed: $started"
  wait_for 60 "the manager launched from the Cyrillic folder on 127.0.0.1:8092" listening 8092
  # The manager beside the host ran: a Wine process maps its program's file.
  local pid programs=
  for pid in $(of_this_prefix velmovpnman.ex); do
    programs+=$(grep -o '/drive_c/.*\.exe$' "/proc/$pid/maps" 2>/dev/null | sort -u)$'\n'
  done
  expect_match "the launched manager's program" '^/drive_c/Program Files/ВелмоВПН/velmovpnman\.exe$' "$programs"
  expect_equal "velmovpnctl against the manager from the Cyrillic folder" \
    $'vpn 1: Offline\nvpn 2: Offline' "$("$ctl" status)"
  expect_equal "velmovpnctl.exe from the Cyrillic folder through a pipe" \
    $'vpn 1: Offline\nvpn 2: Offline' "$(wine_out "$dir\\velmovpnctl.exe" status)"
  expect_equal "-t from the Cyrillic folder prints" "" "$(wine_out "$host" -t)"
  wait_for 30 "port 8092 to close after -t from the Cyrillic folder" eval '! listening 8092'
  wait_for 30 "sc query to say stopped" sc_stopped
  wait_for 30 "velmovpnman.exe to end" gone velmovpnman.ex
  wait_for 30 "velmovpnmansrv.exe to end" gone velmovpnmansrv
  expect_equal "-u from the Cyrillic folder" "The service Velmo VPN has been uninstalled." \
    "$(wine_out "$host" -u)"
  wait_for 30 "sc query to no longer find the service" sc_forgot
}
check_cyrillic_folder

say "== velmovpnctl (Linux) and the desktop client against the Windows manager"
/usr/lib/wine/wine64 "$app_dir\\velmovpnman.exe" >"$work/manager.log" 2>&1 &
pids+=($!)
wait_for 60 "velmovpnman.exe on 127.0.0.1:8092 (see $work/manager.log)" listening 8092

/usr/lib/wine/wine64 "$app_dir\\velmovpn.exe" >"$work/client.log" 2>&1 &
client=$!
pids+=($client)
window_id() { xwininfo -root -tree | awk '/"VelmoVPN": \(/ {print $1; exit}'; }
has_window() { [[ -n $(window_id) ]]; }
wait_for 60 "the client's window" has_window
settings='HKCU\Software\Corvane\velmovpn'
settings_written() { grep -q port <<<"$(wine_out reg query "$settings\\system")"; }
wait_for 30 "the client's settings in the registry" settings_written
expect_match "setting system/port" '^ +port +REG_(DWORD +0x1f9c|SZ +8092)$' "$(wine_out reg query "$settings\\system")"
expect_match "setting system/log" '^ +log +REG_SZ +false$' "$(wine_out reg query "$settings\\system")"
uninstall=$(wine_out reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoVPN')
expect_match "uninstall DisplayName" '^ +DisplayName +REG_SZ +VelmoVPN$' "$uninstall"
expect_match "uninstall DisplayVersion" '^ +DisplayVersion +REG_SZ +1\.2$' "$uninstall"
expect_match "uninstall Publisher" '^ +Publisher +REG_SZ +Corvane$' "$uninstall"
expect_match "uninstall UrlInfoAbout" '^ +UrlInfoAbout +REG_SZ +https?://' "$uninstall"
expect_match "uninstall InstallLocation" '^ +InstallLocation +REG_SZ +C:\\Program Files\\VelmoVPN$' "$uninstall"
expect_match "uninstall UninstallString" '^ +UninstallString +REG_SZ +"C:\\Program Files\\VelmoVPN\\uninstall\.bat"$' "$uninstall"
expect_match "uninstall NoModify" '^ +NoModify +REG_DWORD +0x1$' "$uninstall"
expect_match "uninstall NoRepair" '^ +NoRepair +REG_DWORD +0x1$' "$uninstall"
expect_equal "uninstall entry has eight values" 8 "$(grep -c 'REG_' <<<"$uninstall")"

# The single-instance guard: a second client ends at once with 0 and opens no window.
second=0
timeout 60 /usr/lib/wine/wine64 "$app_dir\\velmovpn.exe" >/dev/null 2>&1 || second=$?
expect_equal "a second velmovpn.exe exits with" 0 "$second"
expect_equal "windows named VelmoVPN after the second start" 1 \
  "$(xwininfo -root -tree | grep -c '"VelmoVPN": (')"
kill -0 "$client" 2>/dev/null || fail "the first client ended when the second started"

# The client's first status line turns bold green (#008000) once vpn №1 reports Connected.
green_pixels() {
  import -window "$(window_id)" "$work/window.png" 2>/dev/null &&
    convert "$work/window.png" -fill black +opaque '#008000' -fill white -opaque '#008000' \
      -format '%[fx:int(mean*w*h)]' info:
}
expect_equal "green pixels in the window before connecting" 0 "$(green_pixels)"

expect_match "velmovpnctl connect 1" '^vpn 1: Connect(ing|ed)$' "$("$ctl" connect 1 operator-vpn)"
routes=$drive/velmo-test/route.log
# The manager runs several route.exe at once, so the two adds may be recorded in either order.
recorded_adds() { grep -c "^route 'add'" "$routes"; }
two_adds_recorded() { [[ $(recorded_adds) -ge 2 ]]; }
wait_for 30 "route.exe to record the route list's routes" two_adds_recorded
expect_equal "routes recorded by route.exe" \
  "$(printf "route 'add' '198.51.100.0/24' '10.99.0.1'\nroute 'add' '203.0.113.0/24' '10.99.0.1'")" \
  "$(grep "^route 'add'" "$routes" | sort)"
grep -q 'GET /config/operator-vpn HTTP/1.1" 200 ' "$work/nginx/access.log" ||
  fail "nginx served no authenticated route list (see $work/nginx/access.log)"
# Every status reply reaches every client, the window included.
connected() { grep -q '^vpn 1: Connected$' <<<"$("$ctl" status)"; }
wait_for 30 "vpn 1 to report Connected" connected
turned_green() { [[ $(green_pixels) -gt 20 ]]; }
wait_for 30 "the first status line to turn bold green" turned_green
manager_log=$(tr -d '\r' <"$work/manager.log")
expect_match "the manager's vpncmd command line" \
  '  "C:/Program Files/VelmoVPN\\vpncmd" /CLIENT localhost /CSV /CMD AccountList$' "$manager_log"
cp "$work/window.png" docs/windows-client.png
check_system_commands

# Last, as nothing after it needs the client. Closing the window only hides it in the tray, so
# without the client's own answer to the session's end it would keep running (Qt here is built
# without a session manager, which would otherwise quit on its own).
shown() { grep -q 'Map State: IsViewable' <<<"$(xwininfo -id "$(window_id)" 2>/dev/null)"; }
check_client_ends_with_session() {
  say "== the client hides on its close command, and ends when the session ends (WM_ENDSESSION)"
  local sent status=0
  # The title-bar button and Alt+F4 send the window's close command: it only hides the window
  # in the tray, where the session's end must find it too.
  sent=$(wine_out "$work/endsession.exe" --close-command velmovpn.exe) ||
    fail "no shown window of velmovpn.exe: $sent"
  wait_for 10 "the client's window to hide after its close command" eval '! shown'
  [[ -n $(running_of_this_prefix velmovpn.exe) ]] || fail "the client ended on its window's close command"
  sent=$(wine_out "$work/endsession.exe" velmovpn.exe) || fail "no window of velmovpn.exe to end: $sent"
  expect_match "windows of velmovpn.exe sent the session's end" '^windows [1-9][0-9]*$' "$sent"
  wait_for 10 "velmovpn.exe to end after WM_ENDSESSION" eval '[[ -z $(running_of_this_prefix velmovpn.exe) ]]'
  wait "$client" || status=$?
  expect_equal "velmovpn.exe's exit code after WM_ENDSESSION" 0 "$status"
  wait_for 10 "the client's window to go with it" eval '! has_window'
}
check_client_ends_with_session

say "Windows run passed in $(($(date +%s) - began)) s; picture: docs/windows-client.png"
