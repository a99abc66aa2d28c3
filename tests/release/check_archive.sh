#!/usr/bin/env bash
# Checks the archives that scripts/package made: the release archive unpacks into an empty
# folder as one prefix whose SHA256SUMS hold, with the expected files and nothing else; its
# binaries are hardened and stripped, their debug files in the symbols archive; the
# project's version shows in the archive names, the DLL's version resource, `korvane --version`,
# the CMake package, korvane.pc and the changelog's newest release; consumer (1), the C99 example,
# builds from the unpacked archive alone and runs under Wine against a printer of its own, as
# does the Microsoft-ABI consumer. BUILD_FOLDER is the win32 or the win64 build, which gives the
# archive's architecture, the toolchain's tools, the consumers' runner and the Wine prefix.
#   check_archive.sh DIST_FOLDER BUILD_FOLDER
set -euo pipefail

dist=$1 build=$(cd "$2" && pwd -P)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
wine_run=$here/../../scripts/wine-run
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [[ $(sed -n 's/^CMAKE_SIZEOF_VOID_P:[A-Z]*=//p' "$build/CMakeCache.txt") == 8 ]] ||
  grep -q '^CMAKE_TOOLCHAIN_FILE:.*x86_64' "$build/CMakeCache.txt"; then
  arch=win64
else
  arch=win32
fi
name=korvane-$version-$arch
export KORVANE_WINEPREFIX=$build/wineprefix

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
[[ -z $(ls -A "$unpacked") ]]
unzip -q "$dist/$name.zip" -d "$unpacked"
[[ $(ls -A "$unpacked") == "$name" ]] || { echo "FAIL: $name.zip holds more than $name/"; exit 1; }
prefix=$unpacked/$name

# Every file of the prefix is summed, and the sums hold.
listed=$(sed 's/^[0-9a-f]\{64\}  //' "$prefix/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$prefix" && find . -type f ! -path ./SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[[ $listed == "$present" ]] || { echo "FAIL: SHA256SUMS does not list exactly the files"; exit 1; }
(cd "$prefix" && sha256sum --check --quiet SHA256SUMS)
echo "SHA256SUMS: $(wc -l <"$prefix/SHA256SUMS") files, all sums hold"

# SHA256SUMS aside, the prefix is what cmake --install lays out.
mv "$prefix/SHA256SUMS" "$unpacked/SHA256SUMS"
bash "$here/check_prefix.sh" "$prefix" "$here/prefix-win32.txt" "$version"
mv "$unpacked/SHA256SUMS" "$prefix/SHA256SUMS"

# The binaries as a release gate reads them, with their debug files from the symbols archive.
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$build/CMakeCache.txt")
nm=$(sed -n 's/^CMAKE_NM:[A-Z]*=//p' "$build/CMakeCache.txt")
bash "$here/check_binaries.sh" "$prefix" "$dist/$name-symbols.zip" "$objdump" "$nm"

cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
bash "$here/check_header.sh" "$prefix" "$version" "$cc"
bash "$here/check_notices.sh" "$prefix" "$dist/$name-symbols.zip" "$nm"

# The version resource's FileVersion and ProductVersion strings (UTF-16 in the DLL).
[[ $(strings -el "$prefix/bin/korvane.dll" | grep -cxF "$version") -ge 2 ]] ||
  { echo "FAIL: the DLL's version resource does not give $version"; exit 1; }
tool_version=$("$wine_run" "$prefix/bin/korvane.exe" --version | tr -d '\r')
[[ $tool_version == "korvane $version" ]] ||
  { echo "FAIL: korvane --version gives '$tool_version'"; exit 1; }
# The changelog's newest release is this version (the changes since, if any, are under
# Unreleased; scripts/release tags only a commit with none).
newest=$(grep -m 1 -E '^## \[[0-9]' "$prefix/CHANGELOG.md" || true)
[[ $newest == "## [$version] - "* ]] ||
  { echo "FAIL: CHANGELOG.md's newest release is '$newest', not $version"; exit 1; }
echo "version $version: archive name, version resource, korvane --version, CMake package, korvane.pc, CHANGELOG.md"

# The source archive: the tree of the commit under korvane-VERSION/.
tar -tzf "$dist/korvane-$version-src.tar.gz" >"$unpacked/sources.txt"
grep -qx "korvane-$version/CMakeLists.txt" "$unpacked/sources.txt" ||
  { echo "FAIL: korvane-$version-src.tar.gz holds no korvane-$version/CMakeLists.txt"; exit 1; }

# Consumer (1) from the unpacked archive alone; the Microsoft-ABI consumer through the CMake
# package, compiled by each of clang's two drivers, gets korvane.lib (lld-link /safeseh refuses
# the mingw import library).
bash "$here/consumer_test.sh" c99 "$prefix" "$unpacked/work" "$build/consumer_runner.exe" 7
llvm_bin=$(compgen -G '/usr/lib/llvm-*/bin' | sort -V | tail -n 1)
export CLANG_CL=$llvm_bin/clang-cl LLD_LINK=$llvm_bin/lld-link LLVM_DLLTOOL=$llvm_bin/llvm-dlltool
bash "$here/consumer_test.sh" cmake-clang-cl "$prefix" "$unpacked/work" "$build/consumer_runner.exe" 8
bash "$here/consumer_test.sh" cmake-clang "$prefix" "$unpacked/work" "$build/consumer_runner.exe" 9

# The dynamic-loading example loads korvane.dll from its own folder by full path: beside it, it
# reads the printer; with no korvane.dll beside it, it does not take the one in the folder it is
# started from (where a planted DLL would lie).
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
mkdir -p "$unpacked/dll_client/program" "$unpacked/dll_client/started from"
"$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -static -I"$prefix/include" \
  "$prefix/share/doc/korvane/examples/dll_client/dll_client.cpp" -lwinspool \
  -o "$unpacked/dll_client/program/dll_client.exe"
cp "$prefix/bin/korvane.dll" "$unpacked/dll_client/started from/"
loaded=$(cd "$unpacked/dll_client/started from" && "$wine_run" ../program/dll_client.exe "Receipt Printer" 2>&1 | tr -d '\r' || true)
[[ $loaded == "korvane.dll does not load" ]] ||
  { echo "FAIL: dll_client without korvane.dll beside it gives '$loaded'"; exit 1; }
mv "$unpacked/dll_client/started from/korvane.dll" "$unpacked/dll_client/program/"
loaded=$("$wine_run" "$unpacked/dll_client/program/dll_client.exe" "Receipt Printer" | tr -d '\r')
grep -qx "OEM area: found" <<<"$loaded" ||
  { echo "FAIL: dll_client with korvane.dll beside it gives: $loaded"; exit 1; }
echo "dll_client: loads korvane.dll from its own folder only"
