#!/usr/bin/env bash
# Builds the Windows Installer package from the staged program folder:
#   packaging/windows/build-msi.sh <staged folder> <version> <output .msi>
# velmovpn.wxs describes the product, components.sh lists the staged folder's files, wixl
# builds the package and msibuild adds the one table wixl cannot write: the log folder's access
# rules. <version> is the product's (1.2 or 1.2.3); Windows Installer compares three fields, so
# a missing third one is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
version=$2
msi=$(realpath -m "$3")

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
"$here/components.sh" "$stage" "$here/velmovpn.wxs" >"$work/components.wxs"

# wixl fails on what it cannot read, but not always on what it cannot write: the file is checked.
mkdir -p "$(dirname "$msi")"
rm -f "$msi"
(cd "$work" && wixl --arch x64 -D Version="$msi_version" -D ProductCode="$product_code" \
  -D UpgradeCode="$upgrade_code" -o "$msi" velmovpn.wxs components.wxs)

# C:\Velmo: owned by Administrators, full control for the system account and Administrators,
# nothing inherited from C:\ (which lets every user create and change files in new folders).
msibuild "$msi" -q 'CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `SDDLText` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)'
msibuild "$msi" -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LogFolderAccess', 'VelmoLogDir', 'CreateFolder', 'O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)')"
grep -q LogFolderAccess <<<"$(msiinfo export "$msi" MsiLockPermissionsEx 2>/dev/null)" ||
  { echo "$0: writing $msi failed" >&2; exit 1; }
echo "$msi"
