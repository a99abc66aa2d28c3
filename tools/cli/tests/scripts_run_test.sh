#!/usr/bin/env bash
# scripts/run seeds the printer store with the sample printers when its folder is missing or
# empty, and leaves a store that holds anything alone; it runs the optimized build of the release
# preset, which needs no test framework.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

check() {
  local what=$1 expected=$2 actual=$3
  if [[ $actual != "$expected" ]]; then
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$what" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

samples=$(printf 'Kitchen\nReceipt Printer')

# Missing, then empty: seeded, with a note on standard error.
mkdir -p "$work/empty"
for store in "$work/missing/printers" "$work/empty"; do
  out=$(KORVANE_STORE=$store "$root/scripts/run" printers 2>"$work/err")
  check "printers of a seeded store ($store)" "$samples" "$out"
  check "the note on seeding ($store)" \
    "scripts/run: put the sample printers of examples/printers into the printer store $store" \
    "$(<"$work/err")"
done

# A store that holds something is not seeded.
mkdir -p "$work/other"
cp "$root/examples/printers/kitchen.reg" "$work/other/"
out=$(KORVANE_STORE=$work/other "$root/scripts/run" printers 2>"$work/err")
check "printers of a store left alone" "Kitchen" "$out"
check "no note for a store left alone" "" "$(<"$work/err")"

# On a machine without the tests' packages, scripts/run installs nothing: the package queries
# say that only those are missing, and an apt-get would be recorded.
# shellcheck source=../../../scripts/lib/packages.sh
source "$root/scripts/lib/packages.sh"
mkdir -p "$work/bin"
cat >"$work/bin/dpkg-query" <<EOF
#!/bin/sh
for package; do :; done
case " ${KORVANE_PACKAGES_NATIVE_TESTS[*]} " in
  *" \$package "*) printf 'un ' ;;
  *) printf 'ii ' ;;
esac
EOF
cat >"$work/bin/apt-get" <<EOF
#!/bin/sh
echo "apt-get \$*" >>"$work/apt-get.log"
exit 1
EOF
chmod +x "$work/bin/dpkg-query" "$work/bin/apt-get"
out=$(PATH=$work/bin:$PATH KORVANE_STORE=$work/other "$root/scripts/run" printers 2>"$work/err")
check "printers without a test framework" "Kitchen" "$out"
check "no package installed without a test framework" "" "$(cat "$work/apt-get.log" 2>/dev/null)"
check "the build scripts/run runs" "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo KORVANE_TESTS:BOOL=OFF" \
  "$(grep -E '^(CMAKE_BUILD_TYPE|KORVANE_TESTS):' "$root/build/release/CMakeCache.txt" | sort | xargs)"

((failures == 0)) && echo "scripts/run seeds only a missing or empty store and runs the release build"
exit $((failures != 0))
