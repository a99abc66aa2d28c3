#!/usr/bin/env bash
# Builds one of the example consumers shipped in a Korvane prefix against that prefix alone and
# runs it under Wine against a printer of its own, through consumer_runner, which checks through
# the spooler that the consumer stored the mode it was given.
#   consumer_test.sh KIND PREFIX WORK_FOLDER CONSUMER_RUNNER MODE
# KIND is c99 (mingw-w64 gcc), cmake (find_package with the mingw toolchain file in
# $KORVANE_TOOLCHAIN_FILE) or clang-cl (Microsoft ABI; $CLANG_CL, $LLD_LINK, $LLVM_DLLTOOL).
set -euo pipefail

kind=$1 prefix=$2 work=$3 runner=$4 mode=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
wine_run=$here/../../scripts/wine-run
examples=$prefix/share/doc/korvane/examples
out=$work/$kind

rm -rf "$out"
mkdir -p "$out"
case $kind in
c99 | clang-cl)
  "$examples/$kind/build.sh" "$prefix" "$out"
  ;;
cmake)
  cmake -S "$examples/cmake" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$KORVANE_TOOLCHAIN_FILE" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out"
  ;;
*)
  echo "no consumer $kind" >&2
  exit 2
  ;;
esac

output=$("$wine_run" "$runner" "$mode" "$out/korvane_consumer.exe" | tr -d '\r')
echo "$output"
grep -q "^font.placeholder: Receipt A$" <<<"$output" || {
  echo "FAIL: the consumer did not read font.placeholder"
  exit 1
}
grep -qx "the spooler holds cutter.DocEnd.Mode = $mode" <<<"$output"
