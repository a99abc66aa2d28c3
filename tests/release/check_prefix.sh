#!/usr/bin/env bash
# Checks an installed or unpacked Korvane prefix: every file of the expected list is there,
# nothing else is but further programs in bin/ and the reference's pages, and the version shows
# in the CMake package and the pkg-config file.
#   check_prefix.sh PREFIX EXPECTED_LIST VERSION
set -euo pipefail

prefix=$1 expected=$2 version=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[[ -d $prefix ]] || { echo "FAIL: no prefix $prefix"; exit 1; }
found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
while read -r file; do
  grep -qxF "$file" <<<"$found" || fail "missing: $file"
done <"$expected"
while read -r file; do
  grep -qxF "$file" "$expected" && continue
  # Allowed beside the list: the reference's other pages, and further programs in bin/.
  if [[ $file != share/doc/korvane/reference/* && ! ($file == bin/* && $file != bin/*/*) ]]; then
    fail "unexpected: $file"
  fi
done <<<"$found"

# The version from project(VERSION), as the package and the pkg-config file give it.
grep -qx "Version: $version" "$prefix/lib/pkgconfig/korvane.pc" ||
  fail "lib/pkgconfig/korvane.pc does not give Version: $version"
grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/Korvane/KorvaneConfigVersion.cmake" ||
  fail "KorvaneConfigVersion.cmake does not give version $version"

# The Microsoft-format import library offers the same decorated names as the mingw one, each
# imported by its undecorated name, as korvane.dll exports it.
if [[ -f $prefix/lib/korvane.lib ]]; then
  llvm_bin=$(compgen -G '/usr/lib/llvm-*/bin' | tail -n 1 || true)
  PATH=$PATH:$llvm_bin
  imports() { "$1" "$2" 2>/dev/null | awk '$NF ~ /^__imp__/ { print $NF }' | sort -u; }
  msvc=$(imports llvm-nm "$prefix/lib/korvane.lib")
  mingw=$(imports i686-w64-mingw32-nm "$prefix/lib/libkorvane.dll.a")
  [[ -n $msvc && $msvc == "$mingw" ]] ||
    fail "lib/korvane.lib and lib/libkorvane.dll.a do not offer the same imports"
  undecorated=$(llvm-readobj "$prefix/lib/korvane.lib" | grep -c 'Name type: undecorate' || true)
  [[ $undecorated == "$(wc -l <<<"$msvc")" ]] ||
    fail "lib/korvane.lib imports $undecorated of $(wc -l <<<"$msvc") names undecorated"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed for $prefix"
  exit 1
fi
echo "$prefix: $(wc -l <"$expected") expected files, nothing from the build tree, version $version"
