#!/usr/bin/env bash
# Builds one of the example consumers shipped in a Korvane prefix against that prefix alone and
# runs it under Wine against a printer of its own, through consumer_runner, which checks through
# the spooler that the consumer stored the mode it was given.
#   consumer_test.sh KIND PREFIX WORK_FOLDER CONSUMER_RUNNER MODE
# KIND is c99 (mingw-w64 gcc), cmake (find_package with the prefix's own mingw-w64 toolchain
# file), clang-cl (Microsoft ABI; $CLANG_CL, $LLD_LINK, $LLVM_DLLTOOL), or
# cmake-clang-cl and cmake-clang (the clang-cl example for the Microsoft ABI through find_package,
# compiled by clang-cl or by clang --target=i686-pc-windows-msvc, linked by lld-link /safeseh;
# for a 64-bit prefix x86_64-pc-windows-msvc, without /safeseh, which is a 32-bit one).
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
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Korvane/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$out"
  ;;
cmake-clang-cl | cmake-clang)
  llvm_bin=$(dirname "$(readlink -f "$CLANG_CL")")
  compiler=$CLANG_CL
  [[ $kind == cmake-clang ]] && compiler=$llvm_bin/clang
  # For the architecture of the prefix's korvane.dll (the machine field of its PE header).
  dll=$prefix/bin/korvane.dll
  if [[ $(od -An -tx2 -j$(($(od -An -tu4 -j60 -N4 "$dll") + 4)) -N2 "$dll" | tr -d ' ') == 8664 ]]; then
    processor=AMD64 target=x86_64-pc-windows-msvc
  else
    processor=X86 target=i686-pc-windows-msvc
  fi
  cmake -S "$here/msvc_cmake_consumer" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=$processor -DCMAKE_C_COMPILER="$compiler" \
    -DCMAKE_C_COMPILER_TARGET=$target -DCMAKE_C_COMPILER_WORKS=ON \
    -DCMAKE_C_STANDARD_LIBRARIES= -DCMAKE_LINKER="$LLD_LINK" \
    -DCMAKE_MT="$llvm_bin/llvm-mt" -DCMAKE_PREFIX_PATH="$prefix" \
    -DKORVANE_EXAMPLE="$examples/clang-cl" -DLLVM_DLLTOOL="$LLVM_DLLTOOL" >/dev/null
  cmake --build "$out"
  cp "$prefix/bin/korvane.dll" "$out/"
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
