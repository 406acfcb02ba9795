#!/usr/bin/env bash
# Prints where Qt for Windows lives on this machine (scripts/build-qt-windows.sh builds it).
echo "${VELMOVPN_WINQT_PREFIX:-${HOME:-/root}/.cache/velmovpn/qt5-win64}"
