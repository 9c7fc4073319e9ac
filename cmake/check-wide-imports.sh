#!/bin/sh
# Fails when the Windows program imports a call that takes a file or folder
# name in the ANSI code page: every name must go through the wide (UTF-16)
# calls, or a name the code page cannot hold is mapped to another one.
# check-wide-imports.sh OBJDUMP PROGRAM.exe
set -eu
if [ $# -ne 2 ]; then
  echo "usage: check-wide-imports.sh OBJDUMP PROGRAM.exe" >&2
  exit 2
fi
imports=$("$1" -p "$2" | awk '/^The / { dll = 0 } /DLL Name:/ { dll = 1 } dll && NF >= 3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print $NF }')
if [ -z "$imports" ]; then
  echo "check-wide-imports.sh: no imports found in $2" >&2
  exit 1
fi
narrow='^(CreateFileA|OpenFile|_lopen|_lcreat|FindFirstFileA|FindFirstFileExA|FindNextFileA|MoveFileA|MoveFileExA|MoveFileWithProgressA|ReplaceFileA|CopyFileA|DeleteFileA|CreateDirectoryA|RemoveDirectoryA|GetFileAttributesA|GetFileAttributesExA|SetFileAttributesA|GetCurrentDirectoryA|SetCurrentDirectoryA|GetFullPathNameA|GetLongPathNameA|GetShortPathNameA|GetCommandLineA|CreateProcessA|fopen|freopen|_fsopen|_open|_sopen|_creat|_access|_chmod|_stat|_stat32|_stat64|_stati64|_mkdir|_rmdir|_chdir|_getcwd|_unlink|remove|rename|_findfirst|_findfirst64|_findnext|_findnext64|opendir|__getmainargs)$'
found=$(printf '%s\n' "$imports" | grep -E "$narrow" || true)
if [ -n "$found" ]; then
  echo "$2 imports calls that take names in the ANSI code page:" >&2
  printf '  %s\n' $found >&2
  exit 1
fi
echo "no narrow name calls among $(printf '%s\n' "$imports" | wc -l) imports"
