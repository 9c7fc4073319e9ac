#!/bin/sh
# Creates the Wine prefix PREFIX once: wine-prefix.sh PREFIX
# Wine's first start in a new prefix takes several seconds; doing it up front
# keeps that out of the tests' own time.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: wine-prefix.sh PREFIX" >&2
  exit 2
fi
# Wine wants an absolute prefix path.
mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)
export WINEPREFIX
export WINEDEBUG=-all
# No Mono or Gecko installers: the programs here need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -f "$WINEPREFIX/system.reg" ]; then
  exit 0
fi
log="$WINEPREFIX.log"
if ! wineboot -i </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
wineserver -w
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-prefix.sh: no Wine prefix was made in $WINEPREFIX" >&2
  cat "$log" >&2
  exit 1
fi
