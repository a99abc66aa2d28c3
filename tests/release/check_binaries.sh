#!/usr/bin/env bash
# Checks the binaries of an unpacked release against what a release gate reads from them: every
# PE file is marked DYNAMIC_BASE, NX_COMPAT and NO_SEH, carries a version resource (and a program
# its manifest), no symbols or debug sections, and names its debug file in a .gnu_debuglink; the symbols archive holds that file, gdb finds it
# beside the binary and names an export from it; the programs are built with the stack
# protector; korvane.dll imports from KERNEL32, msvcrt and WINSPOOL.DRV only.
#   check_binaries.sh PREFIX SYMBOLS_ZIP OBJDUMP NM
set -euo pipefail

prefix=$1 symbols_zip=$2 objdump=$3 nm=$4
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The debug files, unpacked over a copy of the binaries as the README tells a user to.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$symbols_zip" -d "$work"
debug_root=$work/$(basename "$prefix")
[[ -d $debug_root ]] || { echo "FAIL: ${symbols_zip##*/} holds no $(basename "$prefix")/"; exit 1; }

mapfile -t binaries < <(cd "$prefix" && find . -type f \( -name '*.dll' -o -name '*.exe' \) |
  sed 's|^\./||' | sort)
((${#binaries[@]} > 0)) || fail "no binaries in $prefix"
for binary in "${binaries[@]}"; do
  headers=$("$objdump" -p "$prefix/$binary")
  characteristics=$(awk '$1 == "DllCharacteristics" { print $2 }' <<<"$headers")
  # IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE 0x40, NX_COMPAT 0x100, and for 32-bit images (magic
  # 0x10b) NO_SEH 0x400; 64-bit ones unwind through their tables.
  flags=(DYNAMIC_BASE:0x40 NX_COMPAT:0x100)
  [[ $(awk '$1 == "Magic" { print $2 }' <<<"$headers") == 010b ]] && flags+=(NO_SEH:0x400)
  for flag in "${flags[@]}"; do
    ((0x${characteristics:-0} & ${flag#*:})) || fail "$binary: DllCharacteristics $characteristics lacks ${flag%:*}"
  done
  sections=$("$objdump" -h "$prefix/$binary")
  grep -q ' \.debug_' <<<"$sections" && fail "$binary: holds debug sections"
  grep -q ' \.gnu_debuglink ' <<<"$sections" || fail "$binary: has no .gnu_debuglink"
  [[ $("$nm" "$prefix/$binary" 2>&1) == *"no symbols"* ]] || fail "$binary: holds a symbol table"
  [[ -f $debug_root/$binary.debug ]] || fail "$binary: ${symbols_zip##*/} has no $binary.debug"
  # A version resource (RT_VERSION, 16) naming the maker, the copyright and the product, and for
  # a program an application manifest (RT_MANIFEST, 24) that runs it as the invoking user on the
  # Windows versions it declares.
  resources=$(awk '/The \.rsrc Resource Directory section/ { in_rsrc = 1; next }
                   in_rsrc && /^[0-9a-f]+   Entry: ID: 0x/ { print $4 }' <<<"$headers")
  grep -qx '0x0*10,' <<<"$resources" || fail "$binary: no version resource"
  texts=$(strings -el "$prefix/$binary")
  for field in CompanyName LegalCopyright ProductName FileVersion; do
    grep -qx "$field" <<<"$texts" || fail "$binary: its version resource has no $field"
  done
  if [[ $binary == *.exe ]]; then
    grep -qx '0x0*18,' <<<"$resources" || fail "$binary: no application manifest"
    manifest=$(strings -a "$prefix/$binary" | sed -n '/<assembly /,/<\/assembly>/p')
    [[ $manifest == *'requestedExecutionLevel level="asInvoker"'* ]] ||
      fail "$binary: its manifest does not run it as the invoking user"
    # Windows 10 and 11.
    [[ $manifest == *'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'* ]] ||
      fail "$binary: its manifest declares no supported Windows version"
  fi
  printf '  %-75s %8d bytes, DllCharacteristics %s\n' "$binary" "$(stat -c %s "$prefix/$binary")" "$characteristics"
done

# gdb reads the debug file through the binary's debug link: an export's address gives its source
# line, under the sources' folder as the source archive names it.
cp "$prefix/bin/korvane.dll" "$debug_root/bin/"
# (decorated on 32-bit Windows)
address=$(awk '$3 == "_Initialize@4" || $3 == "Initialize" { print $1 }' <<<"$("$nm" "$debug_root/bin/korvane.dll.debug")")
if [[ -z $address ]]; then
  fail "korvane.dll.debug has no symbol _Initialize@4 (32-bit) or Initialize (64-bit)"
else
  found=$(gdb -nx -batch -ex "info line *0x$address" "$debug_root/bin/korvane.dll" 2>&1 || true)
  [[ $found =~ ^Line\ [0-9]+\ of\ \"korvane-[0-9.]+/engine/exports\.cpp\" ]] ||
    fail "gdb with the symbols gives for Initialize: '$found'"
fi

# The stack protector is in the programs (korvane.dll goes without: see cmake/KorvaneWindowsFlags.cmake).
for program in bin/korvane.exe; do
  # (__stack_chk_fail, with the underscore of 32-bit C names before it there)
  [[ $("$nm" "$debug_root/$program.debug") =~ \ T\ _?__stack_chk_fail$'\n' ]] ||
    fail "$program: built without the stack protector"
done

imports=$("$objdump" -p "$prefix/bin/korvane.dll" | awk '/DLL Name:/ { print $3 }' | sort -f | tr '\n' ' ')
[[ $imports == "KERNEL32.dll msvcrt.dll WINSPOOL.DRV " ]] || fail "korvane.dll imports from $imports"

if ((failures > 0)); then
  echo "$failures check(s) failed for the binaries of $prefix"
  exit 1
fi
flags="DYNAMIC_BASE, NX_COMPAT"
[[ $(awk '$1 == "Magic" { print $2 }' <<<"$("$objdump" -p "$prefix/bin/korvane.dll")") == 010b ]] &&
  flags+=", NO_SEH"
echo "${#binaries[@]} binaries: $flags; stripped, their debug files in ${symbols_zip##*/}; korvane.dll imports $imports"
