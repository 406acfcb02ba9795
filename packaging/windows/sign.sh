#!/usr/bin/env bash
# Signs programs, DLLs and Windows Installer packages in place with Authenticode (SHA-256):
#   VELMOVPN_SIGN_PKCS12=<certificate and key, PKCS#12> VELMOVPN_SIGN_PASSWORD=<its password> \
#     packaging/windows/sign.sh <file>...
# VELMOVPN_SIGN_TIMESTAMP_URL, when set, names an RFC 3161 time-stamping server, so that the
# signatures stay valid after the certificate expires. Any file that cannot be signed stops it.
set -euo pipefail
: "${VELMOVPN_SIGN_PKCS12:?must name the PKCS#12 file to sign with}"
: "${VELMOVPN_SIGN_PASSWORD?must hold the password of that file}"
timestamp=()
[[ -n ${VELMOVPN_SIGN_TIMESTAMP_URL:-} ]] && timestamp=(-ts "$VELMOVPN_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  rm -f "$file.signed"
  # The password goes in on standard input, where no other user's ps can read it.
  printf '%s' "$VELMOVPN_SIGN_PASSWORD" |
    osslsigncode sign -pkcs12 "$VELMOVPN_SIGN_PKCS12" -readpass - -h sha256 "${timestamp[@]}" \
      -n VelmoVPN -i https://corvane.example/ -in "$file" -out "$file.signed" >/dev/null ||
    { rm -f "$file.signed"; echo "$0: signing $file failed" >&2; exit 1; }
  mv -f "$file.signed" "$file"
done
