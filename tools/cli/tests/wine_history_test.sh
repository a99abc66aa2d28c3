#!/usr/bin/env bash
# history, show, undo and recover say the same under Wine as natively: the same changes made on a
# printer of Wine's spooler and on the same printer in a native store give the same output, once
# what differs by nature (change ids, times, account and host) is named alike:
#   wine_history_test.sh KORVANE.EXE
# The printer is a copy of the Kitchen sample printer under a name of this test's own, made anew
# by korvane_sample_printers.exe beside the tool, its journal removed first; the native tool is
# build/native/korvane (scripts/run builds it when it is missing).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
tool=$1
samples=$(dirname "$tool")/korvane_sample_printers.exe
printer="Korvane history test"
prefix=${KORVANE_WINEPREFIX:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/store"
iconv -f UTF-16 -t UTF-8 "$root/examples/printers/kitchen.reg" |
  sed -e "s/\\\\Kitchen\([]\\\\]\)/\\\\$printer\1/" -e "s/^\"Name\"=\"Kitchen\"/\"Name\"=\"$printer\"/" |
  iconv -f UTF-8 -t UTF-16 >"$work/store/history-test.reg"
rm -f "$prefix/drive_c/ProgramData/Korvane/history/korvane%20history%20test".*
"$root/scripts/wine-run" "$samples" --replace "Z:${work//\//\\}\\store\\history-test.reg" \
  >"$work/samples.log" 2>&1 || {
  tr -d '\r' <"$work/samples.log"
  exit 1
}
[[ -x $root/build/native/korvane ]] || KORVANE_STORE=$work/store "$root/scripts/run" --version >/dev/null
cat >"$work/change.json" <<'EOF'
{"settings": [{"key": "printer.width", "type": "kValueInteger", "value": 640},
              {"key": "trial.note", "type": "kValueString", "value": "two words"}]}
EOF

windows() {
  KORVANE_SIM_FAULT=${fault:-} timeout 60 "$root/scripts/wine-run" "$tool" --printer "$printer" "$@"
}
native() {
  KORVANE_SIM_FAULT=${fault:-} "$root/build/native/korvane" --store "$work/store" --printer "$printer" "$@"
}

# The steps on one side ($1: windows or native), each with its output, standard error and status;
# the change ids as the first change's id names them in order, times, account and host alike.
steps() {
  local side=$1 file=$2 id1
  step() {
    local status=0
    echo "\$ $*"
    "$side" "$@" >"$work/out" 2>"$work/err" || status=$?
    tr -d '\r' <"$work/out"
    tr -d '\r' <"$work/err"
    echo "status $status"
  }
  {
    step --message "wider paper" set printer.width 600
    id1=$("$side" --json history --limit 1 | tr -d '\r' | sed -n 's/.*"id": "\([0-9a-f]*\)".*/\1/p')
    step import "$file"
    step history
    step show "$id1"
    step undo "$id1" --dry-run
    step undo "$id1" --force
    fault=stop-after-save step set printer.width 700
    step recover
    step get printer.width
    step --json history --limit 3
    step history --verify
    step --json recover
  } | perl -pe '
    BEGIN { %names = (); $count = 0; }
    # The shell'"'"'s own word on the native tool it saw killed.
    $_ = "" if /^\S+: line \d+: +\d+ Killed /;
    s/\b([0-9a-f]{12})\b/$names{$1} \/\/= "CHANGE" . ++$count/ge;
    s/\d{4}-\d\d-\d\dT[\d:.]+Z/TIME/g;
    s/"(account|host)": "[^"]*"/"$1": "\U$1"/g;
    s/^(CHANGE\d+  TIME  )\S+  /$1WHO  /;
    s/ by \S+ with / by WHO with /;
    s/(Z:\\\S*\\|\/\S*\/)change\.json/CHANGE.json/g;
  ' >"$work/$side"
}
steps windows "Z:${work//\//\\}\\change.json"
steps native "$work/change.json"
if ! diff -u "$work/native" "$work/windows"; then
  echo "FAILED: history, show, undo and recover say otherwise under Wine (+) than natively (-)"
  exit 1
fi
grep -q 'recovered change CHANGE' "$work/windows" || {
  echo "FAILED: no change was recovered:"
  cat "$work/windows"
  exit 1
}
echo "history, show, undo and recover say the same under Wine as natively ($(wc -l <"$work/native") lines)"
