#!/usr/bin/env bash
# Checks the header of an unpacked release: it compiles as C89 (and C99), pedantic, with warnings
# as errors, by the release's C compiler and by clang for the same target; its version macros give
# VERSION and compare, its function types fit the exports, and the reference shows it as Windows
# callers read it (`__stdcall`, the C names).
#   check_header.sh PREFIX VERSION C_COMPILER
set -euo pipefail

prefix=$1 version=$2 cc=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
IFS=. read -r major minor patch <<<"$version"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

target=$("$cc" -dumpmachine)
for compiler in "$cc" "clang --target=$target"; do
  for standard in c89 c99; do
    # shellcheck disable=SC2086 # the clang command carries its target option
    $compiler -std=$standard -pedantic-errors -Wall -Wextra -Werror -I"$prefix/include" \
      -DEXPECTED_MAJOR="$major" -DEXPECTED_MINOR="$minor" -DEXPECTED_PATCH="$patch" \
      -c "$here/header_c89.c" -o "$work/header_$standard.o"
  done
done

reference=$prefix/share/doc/korvane/reference/korvane_8h.html
grep -q '__stdcall' "$reference" || { echo "FAIL: the reference shows no __stdcall"; exit 1; }
signature=$(grep -m 1 'GetValueString</a> (' "$reference" || true)
if [[ -z $signature || $signature == *korvane::* ]]; then
  echo "FAIL: the reference's functions take korvane::StringBuffer, not the C name"
  exit 1
fi
echo "korvane.h: C89 and C99 ($cc, clang), version $version in its macros, function types of the twelve exports; the reference in its Windows form"
