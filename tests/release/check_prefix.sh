#!/usr/bin/env bash
# Checks an installed or unpacked Korvane prefix: every file of the expected list is there,
# nothing else is but the reference's pages, the version shows in the CMake package and the
# pkg-config file, and find_package takes the package for its own minor version only.
#   check_prefix.sh PREFIX EXPECTED_LIST VERSION
set -euo pipefail

prefix=$1 expected=$2 version=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

[[ -d $prefix ]] || { echo "FAIL: no prefix $prefix"; exit 1; }
prefix=$(cd "$prefix" && pwd -P)
found=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
# A line of the list may hold a * for what differs between architectures (a program's name).
mapfile -t patterns < <(grep -F '*' "$expected" || true)
matches_pattern() {
  local pattern
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053  # the pattern is meant to match
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
while read -r file; do
  if [[ $file == *'*'* ]]; then
    found_one=0
    while read -r present; do
      # shellcheck disable=SC2053
      [[ $present == $file ]] && found_one=1 && break
    done <<<"$found"
    ((found_one)) || fail "missing: $file"
    continue
  fi
  grep -qxF "$file" <<<"$found" || fail "missing: $file"
done <"$expected"
while read -r file; do
  grep -qxF "$file" "$expected" && continue
  matches_pattern "$file" && continue
  # Allowed beside the list: the reference's other pages, whose names are Doxygen's.
  [[ $file == share/doc/korvane/reference/* ]] || fail "unexpected: $file"
done <<<"$found"

# The version from project(VERSION), as the package and the pkg-config file give it.
grep -qx "Version: $version" "$prefix/lib/pkgconfig/korvane.pc" ||
  fail "lib/pkgconfig/korvane.pc does not give Version: $version"
grep -q "set(PACKAGE_VERSION \"$version\")" "$prefix/lib/cmake/Korvane/KorvaneConfigVersion.cmake" ||
  fail "KorvaneConfigVersion.cmake does not give version $version"

# find_package(Korvane V) from the prefix alone: found for this major.minor version, refused for
# an older or newer one (0.x minor versions may change the interface) and for a newer patch.
IFS=. read -r major minor patch <<<"$version"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '%s\n' 'cmake_minimum_required(VERSION 3.25)' 'project(find_korvane NONE)' \
  'find_package(Korvane ${WANTED} REQUIRED)' >"$scratch/CMakeLists.txt"
wanted_versions=("$major.$minor" "$version" "$major.$((minor + 1))" "$((major + 1)).0"
  "$major.$minor.$((patch + 1))")
((minor == 0)) || wanted_versions+=("$major.$((minor - 1))")
for wanted in "${wanted_versions[@]}"; do
  result=refused
  cmake -S "$scratch" -B "$scratch/build-$wanted" -DWANTED="$wanted" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null 2>&1 && result=found
  outcome=refused
  [[ $wanted == "$major.$minor" || $wanted == "$version" ]] && outcome=found
  [[ $result == "$outcome" ]] || fail "find_package(Korvane $wanted): $result, expected $outcome"
done

# A Windows prefix is for the architecture of its korvane.dll: the CMake package refuses a
# project whose pointers are of the other size, naming both architectures, and takes one of its
# own; korvane.pc names it.
if [[ -f $prefix/bin/korvane.dll ]]; then
  case $(od -An -tx2 -j$(($(od -An -tu4 -j60 -N4 "$prefix/bin/korvane.dll") + 4)) -N2 "$prefix/bin/korvane.dll" | tr -d ' ') in
  8664) own=8 other=4 arch=x64 own_text="x64 (64-bit)" other_text="x86 (32-bit)" ;;
  *) own=4 other=8 arch=x86 own_text="x86 (32-bit)" other_text="x64 (64-bit)" ;;
  esac
  cmake -S "$scratch" -B "$scratch/build-own" -DWANTED="$major.$minor" -DCMAKE_SIZEOF_VOID_P=$own \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null 2>&1 ||
    fail "find_package(Korvane) refuses a project of the package's own architecture, $arch"
  refusal=$(cmake -S "$scratch" -B "$scratch/build-other" -DWANTED="$major.$minor" \
    -DCMAKE_SIZEOF_VOID_P=$other -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF 2>&1) && fail "find_package(Korvane) takes the $arch package for a project of the other architecture"
  refusal=$(tr -s ' \n' ' ' <<<"$refusal")
  [[ $refusal == *"for $own_text Windows, not for this project's $other_text Windows"* ]] ||
    fail "find_package(Korvane)'s refusal does not name both architectures: $refusal"
  [[ $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --variable=arch korvane) == "$arch" ]] ||
    fail "lib/pkgconfig/korvane.pc does not give arch=$arch"
fi

# The Microsoft-format import library offers the same names as the mingw one (decorated on
# 32-bit), each imported by its undecorated name, as korvane.dll exports it; both are for the
# DLL's own machine.
if [[ -f $prefix/lib/korvane.lib ]]; then
  llvm_bin=$(compgen -G '/usr/lib/llvm-*/bin' | tail -n 1 || true)
  PATH=$PATH:$llvm_bin
  if [[ $(llvm-readobj --file-headers "$prefix/bin/korvane.dll") == *'Arch: x86_64'* ]]; then
    mingw_nm=x86_64-w64-mingw32-nm import_prefix=__imp_ name_type='Name type: name' arch=x86_64
  else
    mingw_nm=i686-w64-mingw32-nm import_prefix=__imp__ name_type='Name type: undecorate' arch=i386
  fi
  imports() { "$1" "$2" 2>/dev/null | awk -v p="^$import_prefix" '$NF ~ p { print $NF }' | sort -u; }
  msvc=$(imports llvm-nm "$prefix/lib/korvane.lib")
  mingw=$(imports "$mingw_nm" "$prefix/lib/libkorvane.dll.a")
  [[ -n $msvc && $msvc == "$mingw" ]] ||
    fail "lib/korvane.lib and lib/libkorvane.dll.a do not offer the same imports"
  undecorated=$(llvm-readobj "$prefix/lib/korvane.lib" | grep -c "$name_type\$" || true)
  [[ $undecorated == "$(wc -l <<<"$msvc")" ]] ||
    fail "lib/korvane.lib imports $undecorated of $(wc -l <<<"$msvc") names undecorated"
  for library in korvane.lib libkorvane.dll.a; do
    other=$(llvm-readobj "$prefix/lib/$library" | sed -n 's/^Arch: //p' | sort -u | grep -vx "$arch" || true)
    [[ -z $other ]] || fail "lib/$library holds members for $other beside korvane.dll's $arch"
  done
fi

if ((failures > 0)); then
  echo "$failures check(s) failed for $prefix"
  exit 1
fi
echo "$prefix: $(wc -l <"$expected") expected files, nothing from the build tree, version $version"
