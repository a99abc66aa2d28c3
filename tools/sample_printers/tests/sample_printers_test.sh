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

# First use, by two programs at once: the prefix is made once, with the sample printers, and the
# one that made it says so on standard error.
native_tool printers >"$work/native-printers"
[[ -s $work/native-printers ]] || fail "the native store lists no printer"
for run in 1 2; do
  "$root/scripts/wine-run" "$build/korvane.exe" printers >"$work/first-$run" 2>"$work/first-$run.err" &
done
wait
for run in 1 2; do
  diff -u "$work/native-printers" <(tr -d '\r' <"$work/first-$run" | sort) ||
    fail "the printers differ (run $run): $(cat "$work/first-$run.err")"
done
made=$(cat "$work"/first-*.err | grep -c "added the sample printers of examples/printers") || true
[[ $made == 1 ]] || fail "wine-run reported making the prefix $made times: $(cat "$work"/first-*.err)"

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

# A file with a per-user DEVMODE beside its global one: the per-user one is stored. The native
# tool writes the layout into the per-user DEVMODE, which the store saves beside the global one.
files=("$work"/changed/*.reg)
printer=${printers[0]}
"$root/build/native/korvane" --store "$work/changed" -p "$printer" set layout "$(printf '5a%.0s' $(seq 192))" \
  >/dev/null
samples --replace "${files[0]}" >/dev/null || fail "--replace ${files[0]}: $(cat "$work/stderr")"
wine_tool -p "$printer" export >"$work/wine.json"
"$root/build/native/korvane" --store "$work/changed" -p "$printer" export >"$work/native.json"
diff -u "$work/native.json" "$work/wine.json" || fail "the per-user DEVMODE of $printer was not stored"

# An interrupted first use is redone. The sample step, when its mark is missing, runs again with
# --replace, which makes a printer left half made whole again.
printer=${printers[0]}
wine_tool -p "$printer" set printer.width 1 >/dev/null
rm "$KORVANE_WINEPREFIX/.korvane-samples"
wine_tool printers >/dev/null
grep -q "replaced \"$printer\"" "$work/stderr" || fail "the sample step was not redone: $(cat "$work/stderr")"
wine_tool -p "$printer" export >"$work/wine.json"
native_tool -p "$printer" export >"$work/native.json"
diff -u "$work/native.json" "$work/wine.json" || fail "the redone $printer differs"
# A prefix whose boot did not finish is removed and made anew.
half=$work/half/prefix
mkdir -p "$half"
touch "$half/.korvane-making" "$half/left-over"
KORVANE_WINEPREFIX=$half wine_tool printers >"$work/wine-printers" || fail "the half-made prefix"
diff -u "$work/native-printers" <(sort "$work/wine-printers") || fail "the remade prefix's printers"
[[ ! -e $half/left-over && -f $half/.korvane-ready ]] || fail "the half-made prefix was not remade"
WINEPREFIX=$half wineserver -k 2>/dev/null || true
# A program from outside any build folder (as from an unpacked release) in a fresh prefix: the
# prefix gets the sample printers all the same, from this tree's win32 build.
outside=$work/outside
mkdir -p "$outside/bin"
cp "$build/korvane.exe" "$build/korvane.dll" "$outside/bin/"
KORVANE_WINEPREFIX=$outside/prefix wine_run "$outside/bin/korvane.exe" printers \
  >"$work/wine-printers" || fail "korvane.exe from outside a build folder: $(cat "$work/stderr")"
diff -u "$work/native-printers" <(sort "$work/wine-printers") ||
  fail "the printers for a program from outside a build folder: $(cat "$work/stderr")"
WINEPREFIX=$outside/prefix wineserver -k 2>/dev/null || true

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
