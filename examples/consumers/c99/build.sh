#!/bin/sh
# Builds korvane_consumer.exe from this folder against a Korvane prefix (an unpacked release):
#   build.sh PREFIX OUTPUT_FOLDER
# and puts korvane.dll beside it, where Windows looks for it first.
set -eu
prefix=$1
out=$2
here=$(dirname "$0")
mkdir -p "$out"
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -pedantic -Werror -I"$prefix/include" \
  "$here/korvane_consumer.c" -L"$prefix/lib" -lkorvane -lwinspool -o "$out/korvane_consumer.exe"
cp "$prefix/bin/korvane.dll" "$out/"
