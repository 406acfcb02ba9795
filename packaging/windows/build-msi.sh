#!/usr/bin/env bash
# Builds the Windows Installer package from the staged program folder:
#   packaging/windows/build-msi.sh <staged folder> <logfoldercheck.dll> <version> <output .msi>
# velmovpn.wxs describes the product, components.sh lists the staged folder's files, wixl
# builds the package and msibuild adds what wixl cannot write: the files' versions and the log
# folder's access rules. logfoldercheck.dll (built with the programs) is the custom action that
# refuses an unsafe C:\Velmo before anything is installed. <version> is the product's (1.2 or 1.2.3); Windows Installer compares three fields, so
# a missing third one is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
check_dll=$2
version=$3
msi=$(realpath -m "$4")

# Fixed for good: it is what makes every later version an upgrade of this one.
upgrade_code=DB5888A7-72A2-489D-B976-C92D74365ECE

[[ $version =~ ^[0-9]+\.[0-9]+(\.[0-9]+)?$ ]] || { echo "$0: version $version is not X.Y or X.Y.Z" >&2; exit 2; }
msi_version=$version
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] && msi_version=$version.0
# A new product code for each version, the same for every build of it, so rebuilds are alike.
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$msi_version")

# wixl finds sources relative to the .wxs files, so they are gathered in one work folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/velmovpn.wxs" "$work/"
ln -s "$stage" "$work/program"
cp "$here/../../client/icons/form/velmovpn.ico" "$work/"
cp "$check_dll" "$work/logfoldercheck.dll"
"$here/components.sh" "$stage" "$here/velmovpn.wxs" >"$work/components.wxs"

# wixl fails on what it cannot read, but not always on what it cannot write: the file is checked.
mkdir -p "$(dirname "$msi")"
rm -f "$msi"
(cd "$work" && wixl --arch x64 -D Version="$msi_version" -D ProductCode="$product_code" \
  -D UpgradeCode="$upgrade_code" -o "$msi" velmovpn.wxs components.wxs)

# Windows Installer replaces a versioned file only with a newer one and repairs it by its
# version; wixl leaves the File table's Version and Language empty, which makes every DLL
# unversioned data. They are read from each file's version resource.
while read -r id source; do
  read -r file_version languages < <("$here/pe-version.sh" "$stage/$source") || continue
  msibuild "$msi" -q "UPDATE \`File\` SET \`Version\` = '$file_version', \`Language\` = '$languages' WHERE \`File\` = '$id'"
done < <(sed -n 's/.*<File Id="\([^"]*\)" Source="program\/\([^"]*\)".*/\1 \2/p' "$work/velmovpn.wxs" "$work/components.wxs")

# C:\Velmo: owned by Administrators, full control for the system account and Administrators,
# nothing inherited from C:\ (which lets every user create and change files in new folders).
msibuild "$msi" -q 'CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)'
msibuild "$msi" -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LogFolderAccess', 'VelmoLogDir', 'CreateFolder', 'O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)')"
grep -q LogFolderAccess <<<"$(msiinfo export "$msi" MsiLockPermissionsEx 2>/dev/null)" ||
  { echo "$0: writing $msi failed" >&2; exit 1; }
echo "$msi"
