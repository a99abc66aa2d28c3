#!/usr/bin/env bash
# Compares one build's binary interface with the released one (abi-baseline.txt beside this
# script) and fails, naming each difference, where a caller built against the baseline would
# break: an export gone, or the library exporting a name the header does not declare; for x86,
# an export's argument bytes (its __stdcall decoration, as a caller compiled with the header
# asks for it, and as korvane.def gives it to the import libraries); a record's size, a field's
# offset or size; a value or status code. An export or code the baseline lacks is allowed and
# listed.
#   check_abi.sh ABI LIBRARY CC TOOL INCLUDE_DIR [DEF]
# ABI is x86 or x64 (LIBRARY korvane.dll, TOOL the toolchain's objdump) or lp64 (LIBRARY
# libkorvane.so, TOOL nm); CC compiles for that ABI; DEF is korvane.def (x86).
set -euo pipefail

abi=$1 library=$2 cc=$3 tool=$4 include=$5 def=${6:-}
baseline=$(dirname "${BASH_SOURCE[0]}")/abi-baseline.txt
header=$include/korvane/korvane.h
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "ABI: $*"
  failures=$((failures + 1))
}
added=()
# True when one of the WORDs is NAME (with --prefix: begins with "NAME "):  has [--prefix] NAME
# WORD...  Not a pipe into `grep -q`, which leaves at its first match: the writer's broken pipe
# would then fail the check under pipefail now and then.
has() {
  local prefix=0 needle word
  [[ $1 == --prefix ]] && { prefix=1; shift; }
  needle=$1
  shift
  for word in "$@"; do
    if ((prefix)); then
      [[ $word == "$needle "* ]] && return 0
    else
      [[ $word == "$needle" ]] && return 0
    fi
  done
  return 1
}

# The baseline's lines, by kind.
mapfile -t base_exports < <(awk '$1 == "export" { print $2 " " $3 }' "$baseline")
mapfile -t base_sizes < <(awk -v abi="$abi" '$1 == "size" { print $2 " " (abi == "x86" ? $3 : $4) }' "$baseline")
mapfile -t base_fields < <(awk -v abi="$abi" '$1 == "field" {
  print $2 " " (abi == "x86" ? $3 " " $4 : $5 " " $6) }' "$baseline")
mapfile -t base_codes < <(awk '$1 == "code" { print $2 " " $3 }' "$baseline")

# The exports the header declares, and those the library has.
mapfile -t declared < <(grep -oE '^KORVANE_API [^(]*KORVANE_CALL [A-Za-z]+\(' "$header" |
  sed -E 's/.* ([A-Za-z]+)\($/\1/' | sort)
if [[ $abi == lp64 ]]; then
  mapfile -t exported < <("$tool" -D --defined-only "$library" | awk '{ print $NF }' | sort -u)
else
  mapfile -t exported < <("$tool" -p "$library" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
    inside && /^\t\[ *[0-9]+\] / { print $NF; next }
    inside && !/^\t/ { inside = 0 }' | sort -u)
fi
((${#exported[@]} > 0)) || fail "no exports read from $library"
for entry in "${base_exports[@]}"; do
  name=${entry% *}
  has "$name" "${exported[@]}" || fail "the export $name of the baseline is gone"
done
for name in "${exported[@]}"; do
  if ! has "$name" "${declared[@]}"; then
    fail "$library exports $name, which the header does not declare"
  elif ! has --prefix "$name" "${base_exports[@]}"; then
    added+=("export $name")
  fi
done

# A probe compiled for the ABI: each size, offset and code (plus one, so that no value is a
# zero the compiler may fold away) in one array, read from the assembly; and, for x86, a
# reference to each export, whose decorated name the object file shows.
{
  echo '#include <stddef.h>'
  echo '#include "korvane/korvane.h"'
  echo 'const int korvane_abi_values[] = {'
  for entry in "${base_sizes[@]}"; do echo "  (int)sizeof(${entry% *}) + 1,"; done
  for entry in "${base_fields[@]}"; do
    read -r member _ <<<"$entry"
    type=${member%%.*} field=${member#*.}
    echo "  (int)offsetof($type, $field) + 1, (int)sizeof(((const $type*)0)->$field) + 1,"
  done
  for entry in "${base_codes[@]}"; do echo "  (int)(${entry% *}) + 1,"; done
  echo '};'
  echo 'void korvane_abi_references(void (*use)(const void*));'
  echo 'void korvane_abi_references(void (*use)(const void*)) {'
  for name in "${declared[@]}"; do echo "  use((const void*)&$name);"; done
  echo '}'
} >"$work/probe.c"
"$cc" -std=c99 -O0 -I"$include" -S -o "$work/probe.s" "$work/probe.c"
mapfile -t values < <(awk '
  /^_?korvane_abi_values:/ { inside = 1; next }
  inside && /^[ \t]*\.long[ \t]/ { print $2 - 1; next }
  inside { exit }' "$work/probe.s")
index=0
for entry in "${base_sizes[@]}"; do
  [[ ${values[index]:-} == "${entry#* }" ]] ||
    fail "${entry% *} is ${values[index]:-?} bytes, the baseline ${entry#* }"
  index=$((index + 1))
done
for entry in "${base_fields[@]}"; do
  read -r member offset size <<<"$entry"
  [[ ${values[index]:-} == "$offset" ]] || fail "$member is at offset ${values[index]:-?}, the baseline $offset"
  [[ ${values[index + 1]:-} == "$size" ]] || fail "$member is ${values[index + 1]:-?} bytes, the baseline $size"
  index=$((index + 2))
done
for entry in "${base_codes[@]}"; do
  [[ ${values[index]:-} == "${entry#* }" ]] || fail "${entry% *} is ${values[index]:-?}, the baseline ${entry#* }"
  index=$((index + 1))
done
while read -r name; do
  has --prefix "$name" "${base_codes[@]}" || added+=("code $name")
done < <(sed -nE 's/^#define (k(Value|Array|Status)[A-Za-z]+) \(\((uint32_t|int32_t)\)-?[0-9]+\)$/\1/p' "$header")

if [[ $abi == x86 ]]; then
  "$cc" -std=c99 -O0 -I"$include" -c -o "$work/probe.o" "$work/probe.c"
  nm=${tool%objdump}nm
  decorated=$("$nm" -u "$work/probe.o" | sed -nE 's/.* __imp__([A-Za-z]+@[0-9]+)$/\1/p')
  for entry in "${base_exports[@]}"; do
    read -r name bytes <<<"$entry"
    caller=$(grep -E "^$name@" <<<"$decorated" || true)
    [[ $caller == "$name@$bytes" ]] ||
      fail "a caller compiled with the header asks for ${caller:-no $name}, the baseline $name@$bytes"
    if [[ -n $def ]] && ! grep -qxE "[[:space:]]*$name@$bytes[[:space:]]*" "$def"; then
      fail "korvane.def does not give $name@$bytes to the import libraries"
    fi
  done
fi

if ((failures > 0)); then
  echo "$failures difference(s) from the baseline that break callers of $abi"
  exit 1
fi
echo "abi $abi: ${#base_exports[@]} exports, ${#base_sizes[@]} records, ${#base_fields[@]} fields and ${#base_codes[@]} codes as in the baseline${added:+; added: ${added[*]}}"
