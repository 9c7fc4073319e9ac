#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is the Wine prefix to use (created on first use, which takes a few
# seconds; .ci/run and the tests' setup create it beforehand with wineboot).
# The program's exit code is passed on. The script returns only when the
# Wine server and every Wine process of the prefix have ended, so nothing
# keeps the caller's output pipes open.
set -u
if [ $# -lt 2 ]; then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
# Wine wants an absolute prefix path.
mkdir -p "$1" && WINEPREFIX=$(cd "$1" && pwd) || exit 2
shift
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine "$@"
rc=$?
wineserver -w
exit $rc
