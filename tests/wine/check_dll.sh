#!/usr/bin/env bash
# Checks what korvane.dll shows a loader: its machine, exactly the twelve exports by undecorated
# name, imports from system DLLs only, and a version resource. The objects it is linked from
# show the calling convention: on 32-bit Windows __stdcall symbols are decorated _Name@N, N
# being the bytes of the arguments; on 64-bit Windows, with its one convention, they are the
# plain names.
#   check_dll.sh OBJDUMP NM DLL STATIC_LIBRARY_OF_THE_SAME_OBJECTS x86|x64
set -euo pipefail

objdump=$1 nm=$2 dll=$3 objects=$4 arch=$5

# Name and argument bytes of each export on 32-bit Windows (every argument is 32 bits wide).
declare -A argument_bytes=(
  [Initialize]=4 [Finalize]=4 [RegisterCallback]=12 [UnregisterCallback]=4
  [CreateDriverSetting]=8 [DeleteDriverSetting]=4 [GetValue]=20 [GetValueString]=16
  [GetArray]=28 [GetArrayString]=24 [SetValue]=20 [SetArray]=24)

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

headers=$("$objdump" -p "$dll")

declare -A machine_of=([x86]=i386 [x64]=i386:x86-64)
machine=$("$objdump" -f "$dll" | sed -n 's/^architecture: \([^,]*\),.*/\1/p')
[[ $machine == "${machine_of[$arch]}" ]] ||
  fail "the machine is ${machine:-unknown}, not ${machine_of[$arch]} ($arch)"

# The export name table: the "[  n] Name" lines after "[Ordinal/Name Pointer] Table".
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
               in_table && /^[[:space:]]*\[ *[0-9]+\]/ { print $NF; next }
               in_table { in_table = 0 }' <<<"$headers" | sort)
wanted=$(printf '%s\n' "${!argument_bytes[@]}" | sort)
if [[ $exports != "$wanted" ]]; then
  fail "the export names are not exactly the twelve (< wanted, > found):"
  diff <(echo "$wanted") <(echo "$exports") | grep '^[<>]' | sed 's/^/  /' || true
fi

# Imports: system DLLs only, no runtime DLL of the compiler (libstdc++, libgcc, libwinpthread).
imports=$(awk '/DLL Name:/ { print $3 }' <<<"$headers" | sort -u)
while read -r name; do
  [[ -z $name ]] && continue
  case ${name,,} in
  kernel32.dll | winspool.drv | msvcrt.dll | api-ms-win-*) ;;
  *) fail "imports from $name" ;;
  esac
done <<<"$imports"
grep -qix 'kernel32.dll' <<<"$imports" || fail "no import from KERNEL32.dll"
grep -qix 'winspool.drv' <<<"$imports" || fail "no import from WINSPOOL.DRV"

# The version resource: type 16 (RT_VERSION) among the top-level entries of the resource
# directory, which objdump indents by three spaces.
if ! awk '/The \.rsrc Resource Directory section/ { in_rsrc = 1; next }
          in_rsrc && /^[0-9a-f]+   Entry: ID: 0x0*10,/ { found = 1 }
          END { exit !found }' <<<"$headers"; then
  fail "no version resource"
fi

# Calling convention, from the symbols of the objects.
symbols=$("$nm" -g --defined-only "$objects" 2>/dev/null || true)
for name in $wanted; do
  if [[ $arch == x64 ]]; then
    grep -Eq " T ${name}\$" <<<"$symbols" || fail "$name is not defined by its plain name"
  else
    decorated="_${name}@${argument_bytes[$name]}"
    grep -Eq " T ${decorated}\$" <<<"$symbols" || fail "$name is not defined as __stdcall $decorated"
  fi
done

echo "exports:" $exports
echo "imports:" $imports
if ((failures > 0)); then
  echo "$failures check(s) failed for $dll"
  exit 1
fi
if [[ $arch == x64 ]]; then
  echo "$dll: x64, the twelve exports by name, system imports only, version resource"
else
  echo "$dll: x86, the twelve __stdcall exports by undecorated name, system imports only, version resource"
fi
