#!/usr/bin/env bash
# korvane_sample_printers.exe in a fresh Wine prefix, through scripts/wine-run's first use: every
# printer of examples/printers/ is in Wine's spooler with the settings the native tool reads from
# its .reg file (korvane.exe export = korvane export), diff and import agree with the native
# tool's, an existing printer is kept unless --replace, and bad input fails with one line a step.
#   sample_printers_test.sh SOURCE_DIR WIN32_BUILD_DIR
set -euo pipefail

root=$1
build=$2
work=$(mktemp -d)
export KORVANE_WINEPREFIX=$work/prefix

cleanup() {
  WINEPREFIX=$KORVANE_WINEPREFIX wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# Windows programs end their lines with CRLF.
wine_run() {
  local status=0
  "$root/scripts/wine-run" "$@" >"$work/stdout.raw" 2>"$work/stderr.raw" || status=$?
  tr -d '\r' <"$work/stderr.raw" >"$work/stderr"
  tr -d '\r' <"$work/stdout.raw"
  return "$status"
}
samples() { wine_run "$build/korvane_sample_printers.exe" "$@"; }
wine_tool() { wine_run "$build/korvane.exe" "$@"; }

# The native tool, built by scripts/run when it is missing, over a copy of the samples.
mkdir -p "$work/store" "$work/changed"
cp "$root"/examples/printers/*.reg "$work/store/"
cp "$root"/examples/printers/*.reg "$work/changed/"
KORVANE_STORE=$work/store "$root/scripts/run" --version >/dev/null
native_tool() { "$root/build/native/korvane" --store "$work/store" "$@"; }

# First use: the prefix is made with the sample printers, and says so on standard error.
wine_tool printers >"$work/wine-printers"
grep -q "added the sample printers of examples/printers" "$work/stderr" ||
  fail "wine-run did not report adding the sample printers: $(cat "$work/stderr")"
native_tool printers >"$work/native-printers"
[[ -s $work/native-printers ]] || fail "the native store lists no printer"
diff -u "$work/native-printers" <(sort "$work/wine-printers") || fail "the printers differ"

mapfile -t printers <"$work/native-printers"
# With no --printer both tools take the default printer, which a sample file names.
wine_tool export >"$work/wine.json" || fail "korvane.exe export of the default printer"
native_tool export >"$work/native.json"
diff -u "$work/native.json" "$work/wine.json" || fail "the default printers differ"
default=$(sed -n 's/^  "printer": "\(.*\)",$/\1/p' "$work/native.json")
for printer in "${printers[@]}"; do
  wine_tool -p "$printer" export >"$work/wine.json" || fail "korvane.exe export of $printer"
  native_tool -p "$printer" export >"$work/native.json"
  diff -u "$work/native.json" "$work/wine.json" || fail "the settings of $printer differ"

  # A changed export: diff reports the same change on both sides, import makes them equal.
  "$root/build/native/korvane" --store "$work/changed" -p "$printer" set printer.width 640 >/dev/null
  "$root/build/native/korvane" --store "$work/changed" -p "$printer" export "$work/changed.json" \
    >/dev/null
  native_tool -p "$printer" diff "$work/changed.json" >"$work/native-diff"
  wine_tool -p "$printer" diff "Z:$work/changed.json" >"$work/wine-diff" ||
    fail "diff of $printer: $(cat "$work/stderr")"
  diff -u "$work/native-diff" "$work/wine-diff" || fail "diff of $printer differs"
  wine_tool -p "$printer" import "Z:$work/changed.json" >/dev/null ||
    fail "import into $printer: $(cat "$work/stderr")"
  wine_tool -p "$printer" export >"$work/wine.json"
  "$root/build/native/korvane" --store "$work/changed" -p "$printer" export >"$work/native.json"
  diff -u "$work/native.json" "$work/wine.json" || fail "the imported settings of $printer differ"
done

# An existing printer is kept as it is; with --replace it is made anew from its file.
expect_lines() {
  local what=$1 expected=$2 actual=$3
  [[ $actual == "$expected" ]] || fail "$what: expected
$expected
found
$actual"
}
# The store lists its printers in file-name order, the order in which the program takes them.
kept="" replaced="" index=0
for file in "$root"/examples/printers/*.reg; do
  name=${printers[index]}
  index=$((index + 1))
  kept+="kept \"$name\" as it is: the spooler has a printer of that name (${file##*/}; --replace replaces it)"$'\n'
  replaced+="replaced \"$name\" (${file##*/})"$'\n'
done
out=$(samples) || fail "a second run failed: $(cat "$work/stderr")"
expect_lines "a second run" "${kept%$'\n'}" "$out"
printer=${printers[0]}
wine_tool -p "$printer" set note.text --type string 'left over' >/dev/null
out=$(samples --replace) || fail "--replace failed: $(cat "$work/stderr")"
expect_lines "--replace" "${replaced}made \"$default\" the default printer" "$out"
wine_tool -p "$printer" get note.text --type string >/dev/null &&
  fail "a value of the replaced printer outlived --replace"
wine_tool -p "$printer" export >"$work/wine.json"
native_tool -p "$printer" export >"$work/native.json"
diff -u "$work/native.json" "$work/wine.json" || fail "the replaced $printer differs"

# Bad input (files named by Unix paths, which Wine opens on its Z: drive): one line per failed
# step, naming the printer (or the file) and the error; nothing is added.
printers_key='HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Print\Printers'
zeros=$(printf '00,%.0s' $(seq 64))
printf 'REGEDIT4\r\n\r\n[%s\\Short DevMode]\r\n"Default DevMode"=hex:%s01,04,00,00,dc,00,00,00\r\n' \
  "$printers_key" "$zeros" >"$work/short.reg"
long=$(printf 'L%.0s' $(seq 300))
printf 'REGEDIT4\r\n\r\n[%s\\%s]\r\n' "$printers_key" "$long" >"$work/long.reg"
printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n' >"$work/none.reg"
cases=(
  "$work/short.reg|$work/short.reg: printer \"Short DevMode\": its DEVMODE declares 220 + 0 bytes (dmSize + dmDriverExtra) but holds 72"
  "$work/long.reg|korvane_sample_printers: printer \"$long\": AddPrinterW: error 1801 (Invalid printer name)"
  "$work/none.reg|$work/none.reg: holds no printer"
  "$work/missing.reg|$work/missing.reg: cannot open it: error 2"
)
for entry in "${cases[@]}"; do
  file=${entry%%|*}
  expected=${entry#*|}
  status=0
  samples "$file" >/dev/null || status=$?
  [[ $status == 1 ]] || fail "${file##*/}: exit status $status, expected 1"
  grep -qF -- "$expected" "$work/stderr" || fail "${file##*/}: no line \"$expected\" in:
$(cat "$work/stderr")"
done
wine_tool printers >"$work/wine-printers"
diff -u "$work/native-printers" <(sort "$work/wine-printers") ||
  fail "a failed file left a printer behind"
status=0
samples --bogus >/dev/null || status=$?
[[ $status == 2 ]] || fail "an unknown option: exit status $status, expected 2"

if ((failures > 0)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "sample printers: ${#printers[@]} printers checked against the native tool"
