#!/bin/sh
# Builds korvane_consumer.exe from this folder against a Korvane prefix (an unpacked release),
# for the prefix's architecture (32-bit or 64-bit mingw-w64):
#   build.sh PREFIX OUTPUT_FOLDER
# and puts korvane.dll beside it, where Windows looks for it first.
set -eu
prefix=$1
out=$2
here=$(dirname "$0")
# The prefix's architecture, from the machine field of korvane.dll's PE header.
dll=$prefix/bin/korvane.dll
pe_offset=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
case $(od -An -tx2 -j$((pe_offset + 4)) -N2 "$dll" | tr -d ' ') in
8664) arch=x64 ;;
014c) arch=x86 ;;
*)
  echo "$dll is no 32-bit or 64-bit Windows DLL" >&2
  exit 1
  ;;
esac
if [ "$arch" = x64 ]; then
  gcc=x86_64-w64-mingw32-gcc
else
  gcc=i686-w64-mingw32-gcc
fi
mkdir -p "$out"
"$gcc" -std=c99 -Wall -Wextra -pedantic -Werror -I"$prefix/include" \
  "$here/korvane_consumer.c" -L"$prefix/lib" -lkorvane -lwinspool -o "$out/korvane_consumer.exe"
cp "$prefix/bin/korvane.dll" "$out/"
