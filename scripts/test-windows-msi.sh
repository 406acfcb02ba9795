#!/usr/bin/env bash
# The Windows Installer package, read and then run under Wine, headless. Builds the package at
# the project's version and at a higher one, reads both packages' tables with msiinfo before
# anything is installed, then in a private Wine prefix: installs silently; installs the higher
# version over it with the basic interface; is refused the lower one; and removes the product
# silently by its product code. After each step it checks the files, the service, the manager on
# 127.0.0.1:8092 answering the Linux velmovpnctl, the shortcut, the Run value, the one uninstall
# entry and a user's setting. The simulated VPN client (vpncmd.exe) is copied beside the
# programs after the install, as the real one is put there apart from the package. Everything
# started here is ended on any exit. The package at the project's version is signed with a
# throwaway self-signed certificate and its signatures checked, the higher one is built unsigned.
# Before Wine, it also reads back the programs' version resources and manifests. With --tables it
# stops after reading the tables.
# Needs Qt for Windows (scripts/build-qt-windows.sh) and port 8092 free, where the installed
# service's manager listens; it waits for other Wine runs on this machine that hold
# /tmp/velmovpn-wine.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-checks.sh
root=$PWD
began=$(date +%s)

need_qt_for_windows

scripts/build.sh release >&2
ctl=$root/build/bin/velmovpnctl
# The throwaway certificate and the packages' unpacked files; the Wine run has its own folder.
scratch=$(mktemp -d -t velmovpn-msi-files.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=VelmoVPN test signing" \
  -addext extendedKeyUsage=codeSigning -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -passout pass:throwaway \
  -out "$scratch/cert.p12"
zip=$(VELMOVPN_SIGN_PKCS12=$scratch/cert.p12 VELMOVPN_SIGN_PASSWORD=throwaway scripts/package-windows.sh)
msi=${zip%.zip}.msi
# msiinfo ends each exported row with CR LF.
msi_table() { msiinfo export "$1" "$2" | tr -d '\r'; }
property() { sed -n "s/^$2\t//p" <<<"$(msi_table "$1" Property)"; }
version=$(property "$msi" ProductVersion)
IFS=. read -r major minor build <<<"$version"
newer_zip=$(VELMOVPN_VERSION="$major.$minor.$((build + 1))" scripts/package-windows.sh 2> >(tee "$scratch/unsigned.err" >&2))
newer=${newer_zip%.zip}.msi
newer_version=$(property "$newer" ProductVersion)
code=$(property "$msi" ProductCode)
newer_code=$(property "$newer" ProductCode)
winbin=$root/build-win64/bin

say "== the packages' tables ($(du -k "$msi" | cut -f1) KiB, $(du -k "$zip" | cut -f1) KiB zip)"
table() { msi_table "$msi" "$1"; }
has_row() { # <table> <column values...>: a row exactly so, tab-separated
  local table=$1 row
  shift
  row=$(IFS=$'\t' && echo "$*")
  grep -Fxq -- "$row" <<<"$(table "$table")" || fail "$table has no row $(printf '%q' "$row") in $msi"
}
sequence_of() { sed -n "s/^$1\t[^\t]*\t//p" <<<"$(table InstallExecuteSequence)"; }
in_order() { # <action> <action> ...: each one runs after the one before it
  local before=0 action at
  for action in "$@"; do
    at=$(sequence_of "$action")
    [[ -n $at && $at -gt $before ]] || fail "InstallExecuteSequence: $action (${at:-absent}) does not follow at $before"
    before=$at
  done
}
for package in "$msi" "$newer"; do
  [[ $(property "$package" UpgradeCode) == "{DB5888A7-72A2-489D-B976-C92D74365ECE}" ]] ||
    fail "$package has another upgrade code"
done
[[ $code != "$newer_code" ]] || fail "both versions have the product code $code"
expect_match "summary information" '^Template: x64;1033$' "$(msiinfo suminfo "$msi")"
expect_match "summary information" '^Version: 500 ' "$(msiinfo suminfo "$msi")"
has_row Property ALLUSERS 1
has_row Property ProductName VelmoVPN
has_row Property Manufacturer Corvane
has_row Property ARPPRODUCTICON velmovpn.ico
has_row Property ARPURLINFOABOUT https://corvane.example/
has_row Property ARPNOREPAIR 1
expect_match "the package's streams" '^Icon\.velmovpn\.ico$' "$(msiinfo streams "$msi")"
# The programs' folder: what the zip holds, but uninstall.bat, and never the VPN client's vpncmd.
shipped=$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^VelmoVPN/||' | grep -vx uninstall.bat | sort)
expect_equal "the File table's names" "$(sed 's|.*/||' <<<"$shipped" | sort)" \
  "$(table File | tail -n +4 | cut -f3 | sed 's/^[^|]*|//' | sort)"
has_row Directory INSTALLDIR ProgramFiles64Folder VelmoVPN
has_row Directory VelmoLogDir TARGETDIR Velmo
has_row CustomAction SetLogDir 51 VelmoLogDir 'C:\Velmo\' ''
has_row CreateFolder VelmoLogDir LogFolder
has_row MsiLockPermissionsEx LogFolderAccess VelmoLogDir CreateFolder 'O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)' ''
# The local system account (no StartName), own process, automatic start, normal error control.
has_row ServiceInstall ServiceHost 'Velmo VPN' 'Velmo VPN' 16 2 1 '' '' '' '' '' ServiceHost 'Velmo VPN controller'
# Start on install (1), stop on install and removal (2 + 32), delete on removal (128).
has_row ServiceControl ServiceHost 'Velmo VPN' 163 '' 1 ServiceHost
has_row CustomAction SetServiceConfigTool 51 ServiceConfigTool '[System64Folder]sc.exe' ''
has_row CustomAction SetServiceFailureActions 3122 ServiceConfigTool \
  'failure "Velmo VPN" reset= 86400 actions= restart/5000/restart/5000/restart/60000' ''
in_order CostFinalize SetServiceConfigTool InstallInitialize InstallServices SetServiceFailureActions StartServices
# Not on a repair: it would undo what an administrator set since.
has_row InstallExecuteSequence SetServiceFailureActions 'NOT Installed' 5850
# velmovpnman.exe -d as the system account, its failure ignored; on removal only, after the
# service has stopped and before the files go.
has_row CustomAction CleanUpVpnClient 3154 velmovpnman.exe -d ''
has_row InstallExecuteSequence CleanUpVpnClient 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE' 1950
in_order StopServices CleanUpVpnClient DeleteServices RemoveFiles
# The host's own stop, which returns once the manager has ended, before anything is deleted.
has_row CustomAction StopServiceHost 3154 velmovpnmansrv.exe -t ''
has_row InstallExecuteSequence StopServiceHost 'REMOVE~="ALL"' 1890
in_order StopServiceHost StopServices DeleteServices
has_row Shortcut StartMenuClient ProgramMenuFolder VelmoVPN Client '[#velmovpn.exe]' '' '' '' '' '' '' INSTALLDIR '' '' '' ''
has_row Registry RunClient 2 'Software\Microsoft\Windows\CurrentVersion\Run' VelmoVPN '"[#velmovpn.exe]"' Client
has_row Registry PackageLocation 2 'Software\Corvane\VelmoVPN' InstallLocation '[INSTALLDIR]' Client
# Older versions are removed first; a newer one installed refuses this package.
has_row Upgrade "$(property "$msi" UpgradeCode)" '' "$version" '' 1 '' WIX_UPGRADE_DETECTED
has_row Upgrade "$(property "$msi" UpgradeCode)" "$version" '' '' 2 '' WIX_DOWNGRADE_DETECTED
has_row LaunchCondition 'NOT WIX_DOWNGRADE_DETECTED' 'A newer version of VelmoVPN is already installed. Remove it first to install this one.'
in_order FindRelatedProducts LaunchConditions InstallValidate RemoveExistingProducts InstallInitialize
# An immediate action runs in the installing user's context: the no-impersonation bit (2048)
# belongs to deferred ones (1024) only.
while IFS=$'\t' read -r action type _; do
  ((type & 1024 || !(type & 2048))) || fail "CustomAction $action (type $type) is immediate but marked no-impersonate"
done < <(table CustomAction | tail -n +4)
# The check of C:\Velmo: a DLL in the package, before the older version's removal changes anything.
has_row CustomAction CheckLogFolder 1 LogFolderCheck CheckLogFolder ''
has_row InstallExecuteSequence CheckLogFolder 'NOT REMOVE~="ALL"' 995
in_order SetLogDir CheckLogFolder RemoveExistingProducts InstallInitialize
# Clients of the installed folder asked to end before Windows Installer checks for files in use;
# its failure ignored (64).
has_row CustomAction CloseClients 65 LogFolderCheck CloseClients ''
has_row InstallExecuteSequence CloseClients 'WIX_UPGRADE_DETECTED OR REMOVE~="ALL"' 1030
in_order CostFinalize CloseClients InstallValidate RemoveExistingProducts
expect_match "the package's streams" '^Binary\.LogFolderCheck$' "$(msiinfo streams "$msi")"

say "== the programs' version resources and manifests, the files' versions, the signatures"
unzip -q "$zip" -d "$scratch/signed"
unzip -q "$newer_zip" -d "$scratch/unsigned"
files=$scratch/signed/VelmoVPN
resources() { x86_64-w64-mingw32-windres -J coff -i "$1" -O rc; }
project_version=$(sed -n 's/^project(VelmoVPN VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r -a numbers <<<"$project_version.0.0.0"
file_version=${numbers[0]}.${numbers[1]}.${numbers[2]}.${numbers[3]}
for program in velmovpn velmovpnman velmovpnmansrv velmovpnctl; do
  rc=$(resources "$files/$program.exe")
  expect_match "$program.exe: FILEVERSION" "^ FILEVERSION ${file_version//./, }\$" "$rc"
  for value in "CompanyName\", \"Corvane" "ProductName\", \"VelmoVPN" "FileVersion\", \"$file_version" \
               "OriginalFilename\", \"$program.exe" "FileDescription\", \"VelmoVPN "; do
    grep -Fq "VALUE \"$value" <<<"$rc" || fail "$program.exe: its version resource has no $value"
  done
  # The manifest, as windres prints it: each quote doubled.
  for setting in 'requestedExecutionLevel level=""asInvoker""' \
                 'supportedOS Id=""{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}""' '>true</longPathAware>'; do
    grep -Fq "$setting" <<<"$rc" || fail "$program.exe: its manifest lacks $setting"
  done
  dpi=$(grep -Fc '>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$rc" || true)
  expect_equal "$program.exe: per-monitor v2 DPI awareness declared" "$([[ $program == velmovpn ]] && echo 1 || echo 0)" "$dpi"
done
# Every versioned file's version and languages in the File table, as its resource reads.
# Tabs are IFS white space, which would merge empty columns: each becomes a unit separator.
while IFS=$'\037' read -r _ _ name _ table_version table_languages _; do
  name=${name#*|}
  [[ $name == *.exe || $name == *.dll ]] || continue
  file=$(find "$files" -name "$name" -print -quit)
  expect_equal "File table's version of $name" "$(packaging/windows/pe-version.sh "$file")" \
    "$(printf '%s\t%s' "$table_version" "$table_languages" | sed 's/^\t$//')"
done < <(table File | tail -n +4 | tr '\t' '\037')
expect_match "File table's version of the programs" "^velmovpn\.exe"$'\t'".*"$'\t'"$file_version"$'\t'"1033"$'\t' "$(table File)"
expect_match "File table's version of Qt" "^f_Qt5Core\.dll"$'\t'".*"$'\t'"5\.15\.[0-9]+\.[0-9]+"$'\t' "$(table File)"
verify() { osslsigncode verify -CAfile "$scratch/cert.pem" -in "$1" >"$scratch/verify.out" 2>&1; }
msiinfo extract "$msi" Binary.LogFolderCheck >"$scratch/logfoldercheck.dll"
signed=0
while IFS= read -r file; do
  verify "$file" || fail "${file#"$scratch"/} is not signed, or its signature does not verify: $(tail -n 3 "$scratch/verify.out")"
  ((++signed))
done < <(find "$files" "$scratch/logfoldercheck.dll" "$msi" -iname '*.exe' -o -iname '*.dll' -o -iname '*.msi')
# One byte of code changed after signing must show.
cp "$files/velmovpnctl.exe" "$scratch/changed.exe"
offset=$(($(stat -c %s "$scratch/changed.exe") / 3))
byte=$(od -An -tu1 -j "$offset" -N1 "$scratch/changed.exe" | tr -d ' ')
printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$scratch/changed.exe" bs=1 seek="$offset" conv=notrunc status=none
! verify "$scratch/changed.exe" || fail "velmovpnctl.exe with one byte changed still verifies"
grep -q MISMATCH "$scratch/verify.out" || fail "the changed velmovpnctl.exe failed for another reason: $(tail -n 3 "$scratch/verify.out")"
# The unsigned build says so, once, and is unsigned.
expect_equal "lines saying the higher version is unsigned" 1 "$(grep -c 'not signed' "$scratch/unsigned.err")"
! verify "$newer" || fail "$newer verifies although it was built without a certificate"
! verify "$scratch/unsigned/VelmoVPN/velmovpn.exe" || fail "the unsigned zip's velmovpn.exe verifies"
say "$signed files signed and verified"

if [[ ${1:-} == --tables ]]; then
  say "the packages' tables hold what the installer needs"
  exit 0
fi

hold_wine_lock

work=$(mktemp -d -t velmovpn-wine-msi.XXXXXX)
xvfb=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # Quietly: the shell would report each process the prefix's end killed as "Killed".
  {
    end_prefix
    end_processes "${xvfb[@]}"
  } 2>/dev/null
  keep_failed_run "$status" "$work"
  rm -rf "$scratch"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wine_environment "$work"
# The manager never reaches the organisation's route servers from here, whatever it is asked.
export VELMOVPN_ROUTE_SERVERS=127.0.0.1:9,127.0.0.1:9
# The basic interface and the client need a display; the X server picks a free one itself.
Xvfb -displayfd 4 -screen 0 800x600x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=($!)
wait_for 10 "Xvfb to choose a display" grep -q . "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")

say "== a fresh Wine prefix"
new_prefix "$work/wineboot.log"
drive=$WINEPREFIX/drive_c
app=$drive/Program\ Files/VelmoVPN
app_dir='C:\Program Files\VelmoVPN'
cp "$msi" "$newer" "$drive/"
# msiexec's exit status reaches Linux cut to its low byte: 1603 arrives as 67.
# A failure names the status itself: the caller's own $? would be a command substitution's.
msiexec() { # <log name> <msiexec arguments...>
  local log=$1 status=0
  shift
  wine msiexec "$@" /l*v "C:\\$log.log" >"$work/$log.out" 2>&1 || status=$?
  cp "$drive/$log.log" "$work/" 2>/dev/null || true
  [[ $status -eq 0 ]] || say "msiexec $* exited with $status at $(date +%T) (log: $work/$log.log)" >&2
  return "$status"
}

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
user_uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoVPN'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
settings='HKCU\Software\Corvane\velmovpn'
absent() { ! wine reg query "$@" >/dev/null 2>&1; }
entries() { grep -Ec '^ +DisplayName +REG_SZ +VelmoVPN$' <<<"$(wine_out reg query "$uninstall_key" /s)" || true; }
shortcuts() { find "$drive/users" "$drive/ProgramData" -path '*/Start Menu/Programs/VelmoVPN.lnk' 2>/dev/null; }
# The VPN client's own files beside the programs: the simulated vpncmd.exe and its state.
installed_files() {
  [[ -d $app ]] || return 0
  (cd "$app" && find . -type f | sed 's|^\./||' | grep -vx -e vpncmd.exe -e vpnclient.json -e vpnclient.lock | sort)
}
vpncmd() { wine_out "$app_dir\\vpncmd.exe" /CLIENT localhost /CSV /CMD "$@"; }
set_up_vpn_client() {
  local n
  vpncmd NicCreate VPN99 >/dev/null || fail "vpncmd NicCreate"
  for n in 1 2; do
    vpncmd AccountCreate "Corvane_$n" "/SERVER:vpn$n.velmo.example:443" /HUB:operator-vpn \
      /NICNAME:VPN99 /USERNAME:operator >/dev/null || fail "vpncmd AccountCreate Corvane_$n"
  done
}
# The simulated VPN client's state beside it: vpncmd.exe itself needs the Qt DLLs the removal
# takes away.
vpn_state() { cat "$app/vpnclient.json"; }
service_running() { grep -Eq 'STATE +: 4 +RUNNING' <<<"$(wine_out sc query "Velmo VPN")"; }

# check_installed <version> <product code>: what an install or an upgrade must leave.
check_installed() {
  expect_equal "installed files" "$shipped" "$(installed_files)"
  [[ ! -e $app/uninstall.bat ]] || fail "the package installed uninstall.bat"
  local registration
  registration=$(wine_out reg query 'HKLM\System\CurrentControlSet\Services\Velmo VPN')
  # Wine's msiexec registers the path without the quotes Windows Installer puts around it.
  expect_match "service binary path" '^ +ImagePath +REG_(EXPAND_)?SZ +"?C:\\Program Files\\VelmoVPN\\velmovpnmansrv\.exe"?$' "$registration"
  expect_match "service start type (automatic)" '^ +Start +REG_DWORD +0x2$' "$registration"
  expect_match "service account" '^ +ObjectName +REG_SZ +LocalSystem$' "$registration"
  expect_match "service type (own process)" '^ +Type +REG_DWORD +0x10$' "$registration"
  expect_match "service description" '^ +Description +REG_SZ +Velmo VPN controller$' "$registration"
  wait_for 30 "the service to run" service_running
  wait_for 60 "the service's manager on 127.0.0.1:8092" listening 8092
  expect_match "the Run value" '^ +VelmoVPN +REG_SZ +"C:\\Program Files\\VelmoVPN\\velmovpn\.exe"$' \
    "$(wine_out reg query "$run_key" /v VelmoVPN)"
  expect_equal "Start-menu shortcuts" 1 "$(shortcuts | grep -c .)"
  [[ -d $drive/Velmo ]] || fail "no log folder C:\\Velmo"
  expect_equal "uninstall entries named VelmoVPN" 1 "$(entries)"
  local entry
  entry=$(wine_out reg query "$uninstall_key\\$2")
  expect_match "entry's version" "^ +DisplayVersion +REG_SZ +$1\$" "$entry"
  expect_match "entry's publisher" '^ +Publisher +REG_SZ +Corvane$' "$entry"
  expect_match "entry's folder" '^ +InstallLocation +REG_SZ +C:\\Program Files\\VelmoVPN\\$' "$entry"
  expect_match "entry's removal" "^ +UninstallString +REG_EXPAND_SZ +MsiExec\.exe /X$2\$" "$entry"
}
# check_removed: nothing of the product's own is left; the VPN client's files and the service
# log may stay, and so do the users' settings.
check_removed() {
  absent 'HKLM\System\CurrentControlSet\Services\Velmo VPN' || fail "the service is still registered"
  ! wine sc query "Velmo VPN" >/dev/null 2>&1 || fail "sc query still finds the service"
  wait_for 30 "port 8092 to close" eval '! listening 8092'
  expect_equal "files of the product left in $app_dir" "" "$(installed_files)"
  expect_equal "uninstall entries named VelmoVPN" 0 "$(entries)"
  absent "$run_key" /v VelmoVPN || fail "the Run value is still there"
  absent 'HKLM\Software\Corvane\VelmoVPN' || fail "the package's own key is still there"
  expect_equal "Start-menu shortcuts" "" "$(shortcuts)"
  expect_match "the user's setting after removal" '^ +hub +REG_SZ +operator-xweb$' "$(wine_out reg query "$settings\\user")"
}

say "== a C:\\Velmo that leads elsewhere is refused, and nothing is changed"
# Any user may create it before the package runs: here as a link (Wine shows a symbolic link in
# the prefix's drive as a reparse point, as Windows shows a junction).
mkdir "$work/elsewhere"
touch -d @0 "$work/elsewhere"
before=$(stat -c '%Y %a %U' "$work/elsewhere")
ln -s "$work/elsewhere" "$drive/Velmo"
status=0
msiexec refused /i "C:\\$(basename "$msi")" /qn || status=$?
expect_equal "msiexec's exit status with C:\\Velmo a link (1603, low byte)" 67 "$status"
expect_match "the refusal in the install log" '^C:\\Velmo is a link or junction to another place\. .* Remove C:\\Velmo and run the installation again\.$' \
  "$(tr -d '\0\r' <"$work/refused.log")"
expect_equal "C:\\Velmo after the refusal" "$work/elsewhere" "$(readlink "$drive/Velmo")"
expect_equal "the folder it leads to after the refusal" "$before" "$(stat -c '%Y %a %U' "$work/elsewhere")"
expect_equal "files in the folder it leads to" "" "$(ls -A "$work/elsewhere")"
[[ ! -e $app ]] || fail "the refused install left $app_dir"
absent 'HKLM\System\CurrentControlSet\Services\Velmo VPN' || fail "the refused install registered the service"
expect_equal "uninstall entries named VelmoVPN after the refusal" 0 "$(entries)"
rm "$drive/Velmo"

say "== install $version silently"
msiexec install /i "C:\\$(basename "$msi")" /qn || fail "msiexec /i $(basename "$msi") /qn failed"
check_installed "$version" "$code"
while IFS= read -r file; do
  verify "$file" || fail "the installed ${file#"$app"/} does not verify: $(tail -n 3 "$scratch/verify.out")"
done < <(find "$app" -iname '*.exe' -o -iname '*.dll')
wait_for 30 "the service's log" grep -q 'Debug: started' "$drive/Velmo/velmovpnman.log"
cp "$winbin/vpncmd.exe" "$app/"
set_up_vpn_client
expect_equal "velmovpnctl against the installed manager" $'vpn 1: Offline\nvpn 2: Offline' "$("$ctl" status)"

say "== the client lists no uninstall entry of its own"
client_window() { [[ -n $(xwininfo -root -tree | awk '/"VelmoVPN": \(/ {print $1; exit}') ]]; }
start_client_once() { # until its window shows: the entry is settled before the window is built
  /usr/lib/wine/wine64 "$app_dir\\velmovpn.exe" >>"$work/client.log" 2>&1 &
  local client=$!
  wait_for 60 "the client's window" client_window
  wine taskkill /F /IM velmovpn.exe >/dev/null 2>&1 || true
  wait "$client" 2>/dev/null || true
  wait_for 30 "the client's window to close" eval '! client_window'
}
start_client_once
grep -q port <<<"$(wine_out reg query "$settings\\system")" || fail "the client wrote no settings"
absent "$user_uninstall_key" || fail "the client wrote its own uninstall entry beside the package's"
# What an unzipped copy in this folder registered before: its uninstall.bat is not here.
wine reg add "$user_uninstall_key" /v DisplayName /d VelmoVPN /f >/dev/null
wine reg add "$user_uninstall_key" /v InstallLocation /d "$app_dir" /f >/dev/null
start_client_once
absent "$user_uninstall_key" || fail "the client kept the entry an unzipped copy left for this folder"
wine reg add "$settings\\user" /v hub /t REG_SZ /d operator-xweb /f >/dev/null

# Windows Installer's StopServices waits for the service to stop; Wine's does not, and Wine
# keeps for good a service deleted while its process still runs, or while its service manager
# still counts it as running, with the files it holds. So before msiexec removes or replaces the
# installed version, the run stops the service itself and waits until its processes have ended
# and Wine's service manager reads it as stopped, as Windows would have.
service_stopped() { grep -Eq 'STATE +: 1 +STOPPED' <<<"$(wine_out sc query "Velmo VPN")"; }
stops=0
stop_service_first() {
  local log=$drive/Velmo/velmovpnman.log logged failed
  logged=$(wc -l <"$log")
  ((++stops))
  wine "$app_dir\\velmovpnmansrv.exe" -t >"$work/stop$stops.out" 2>&1 || true
  # The service runs here: -t logs only a stop it could not make, or one not answered in time.
  failed=$(tail -n "+$((logged + 1))" "$log" | grep -a 'could not be stopped' || true)
  [[ -z $failed ]] || fail "the service's stop failed: $failed"
  wait_for 30 "the service host and the manager to end" eval 'gone velmovpnmansrv && gone velmovpnman.ex'
  wait_for 30 "Wine's service manager to read the service as stopped" service_stopped
}

say "== upgrade to $newer_version with the basic interface, the client running"
# As a logged-in user's client runs, from the Run value. Wine's msiexec has no Restart Manager:
# the package's own CloseClients is what ends it here.
/usr/lib/wine/wine64 "$app_dir\\velmovpn.exe" >>"$work/client.log" 2>&1 &
client=$!
wait_for 60 "the client's window" client_window
stop_service_first
status=0
msiexec upgrade /i "C:\\$(basename "$newer")" /qb || status=$?
# A file still in use is replaced only at the next restart: 3010 arrives as 194.
expect_equal "msiexec's exit status for the upgrade with the client running (194: 3010, reboot required)" 0 "$status"
wait_for 30 "the client to end during the upgrade" eval '[[ -z $(running_of_this_prefix velmovpn.exe) ]]'
wait "$client" 2>/dev/null || true
expect_match "the upgrade's log" '^.*CloseClients: 1 client\(s\) of C:\\Program Files\\VelmoVPN\\ asked to end, 0 still running$' \
  "$(tr -d '\0\r' <"$work/upgrade.log")"
check_installed "$newer_version" "$newer_code"
absent "$uninstall_key\\$code" || fail "the entry of $version is still there"
expect_match "the user's setting after the upgrade" '^ +hub +REG_SZ +operator-xweb$' "$(wine_out reg query "$settings\\user")"
# Windows Installer tells the older version's removal that it is part of an upgrade
# (UPGRADINGPRODUCTCODE), so the VPN client's accounts stay; Wine's msiexec does not, and the
# clean-up ran. That the accounts stay on an upgrade's removal is shown below.
grep -q '"name": "Corvane_1"' <<<"$(vpn_state)" || set_up_vpn_client
expect_equal "velmovpnctl after the upgrade" $'vpn 1: Offline\nvpn 2: Offline' "$("$ctl" status)"

say "== $version over $newer_version is refused"
status=0
msiexec downgrade /i "C:\\$(basename "$msi")" /qn || status=$?
expect_equal "msiexec's exit status for the older version (1603, low byte)" 67 "$status"
check_installed "$newer_version" "$newer_code"

say "== removal as part of an upgrade keeps the VPN client's accounts"
stop_service_first
msiexec upgrade-removal /x "$newer_code" /qn UPGRADINGPRODUCTCODE="$code" || fail "msiexec /x failed"
check_removed
expect_match "accounts after an upgrade's removal" '"name": "Corvane_1"' "$(vpn_state)"

say "== install $newer_version again and remove it silently by its product code"
msiexec reinstall /i "C:\\$(basename "$newer")" /qn || fail "msiexec /i $(basename "$newer") /qn failed"
check_installed "$newer_version" "$newer_code"
stop_service_first
msiexec removal /x "$newer_code" /qn || fail "msiexec /x $newer_code /qn failed"
check_removed
! grep -q '"name": "Corvane_' <<<"$(vpn_state)" || fail "the removal left the VPN client's accounts"
! grep -q '"name": "VPN99"' <<<"$(vpn_state)" || fail "the removal left the VPN client's adapter"

say "Windows Installer run passed in $(($(date +%s) - began)) s; package $(du -k "$msi" | cut -f1) KiB"
