#!/bin/sh
# Creates the Wine prefix PREFIX once: wine-prefix.sh PREFIX
# Wine's first start in a new prefix takes several seconds; doing it up front
# keeps that out of the tests' own time.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: wine-prefix.sh PREFIX" >&2
  exit 2
fi
WINEPREFIX=$1
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs here need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -f "$WINEPREFIX/system.reg" ]; then
  exit 0
fi
mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w
test -f "$WINEPREFIX/system.reg"
