#!/bin/sh
# Maps a drive letter of the Wine prefix PREFIX to an empty folder, for the
# test of listing an empty drive root: wine-empty-drive.sh PREFIX LETTER FOLDER
set -eu
if [ $# -ne 3 ]; then
  echo "usage: wine-empty-drive.sh PREFIX LETTER FOLDER" >&2
  exit 2
fi
rm -rf "$3"
mkdir -p "$3" "$1/dosdevices"
ln -sfn "$(cd "$3" && pwd)" "$1/dosdevices/$2:"
