#!/usr/bin/env bash
# Imports of many values stopped at random moments under Wine leave the printer holding all or
# none of each import:  wine_stop_test.sh KORVANE.EXE
# Each round imports the values the printer does not hold and is stopped a random moment into
# its run, in turn by the console's Ctrl-C (SIGINT to the program's process group, as Wine gives
# it), by SIGTERM to scripts/wine-run and by SIGKILL to scripts/wine-run (which its watchdog
# passes on). One `get` follows, then `diff` says whether the printer holds one import whole.
# The printer is a copy of the Kitchen sample printer under a name of this test's own, made
# anew (--replace) by korvane_sample_printers.exe beside the tool. KORVANE_STOP_ROUNDS and
# KORVANE_STOP_VALUES change the rounds (default 20) and the values of an import (default 300).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
tool=$1
samples=$(dirname "$tool")/korvane_sample_printers.exe
rounds=${KORVANE_STOP_ROUNDS:-20}
values=${KORVANE_STOP_VALUES:-300}
printer="Korvane stop test"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
marker=wine-stop-test-$$

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The korvane.exe processes whose environment holds KORVANE_WINE_STOP_TEST=$1.
programs() {
  local environ count=0
  for environ in $(grep -lsz -x "KORVANE_WINE_STOP_TEST=$1" /proc/[0-9]*/environ 2>/dev/null); do
    tr '\0' ' ' 2>/dev/null <"${environ%/environ}/cmdline" | grep -q 'korvane\.exe' &&
      count=$((count + 1))
  done
  echo "$count"
}

# This test uses the prefix for its whole run, as scripts/wine-run's own runs do, so that a
# stopped run is never the last to leave it (which would end the prefix's server, and each next
# run would start it anew).
exec 8>"${KORVANE_WINEPREFIX:?}.running"
flock -s 8

run() {
  timeout 120 "$root/scripts/wine-run" "$tool" --printer "$printer" "$@"
}

# The printer, and the two imports of `values` settings: one sets each to 1, the other to 2.
iconv -f UTF-16 -t UTF-8 "$root/examples/printers/kitchen.reg" |
  sed -e "s/\\\\Kitchen\([]\\\\]\)/\\\\$printer\1/" -e "s/^\"Name\"=\"Kitchen\"/\"Name\"=\"$printer\"/" |
  iconv -f UTF-8 -t UTF-16 >"$work/printer.reg"
"$root/scripts/wine-run" "$samples" --replace "Z:${work//\//\\}\\printer.reg" \
  >"$work/samples.log" 2>&1 || { tr -d '\r' <"$work/samples.log"; exit 1; }
for file in 1 2; do
  {
    printf '{"settings": ['
    for ((i = 0; i < values; i++)); do
      ((i == 0)) || printf ','
      printf '{"key": "trial.k%03d", "type": "kValueInteger", "value": %d}' "$i" "$file"
    done
    printf ']}\n'
  } >"$work/import$file.json"
done
if ! out=$(run import "$work/import1.json" 2>&1); then
  echo "the first import failed: $out"
  exit 1
fi

# How long an import takes here, start to end: the stops fall within it.
started=$(date +%s%N)
run import "$work/import2.json" >/dev/null
run import "$work/import1.json" >/dev/null
span=$((($(date +%s%N) - started) / 2000000))
seed=${KORVANE_STOP_SEED:-$$}
RANDOM=$seed
echo "an import takes ${span} ms here; seed $seed"

held=1        # the import the printer holds whole
interrupted=0 # rounds whose program said it stopped a change and put it back
for ((round = 1; round <= rounds; round++)); do
  wanted=$((3 - held))
  kind=$((round % 3))
  delay=$((RANDOM % (span * 5 / 4 + 1)))
  log=$work/round$round
  case $kind in
  0)
    # The program's own Ctrl-C, and its own exit status.
    (
      export WINEPREFIX=${KORVANE_WINEPREFIX:?} WINEDEBUG=-all
      export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
      exec setsid env --default-signal=INT wine "$tool" --printer "$printer" import \
        "$work/import$wanted.json" >"$log.out" 2>"$log.err"
    ) &
    ;;
  *)
    KORVANE_WINE_STOP_TEST=$marker-$round env --default-signal=INT "$root/scripts/wine-run" "$tool" --printer "$printer" import \
      "$work/import$wanted.json" >"$log.out" 2>"$log.err" &
    ;;
  esac
  pid=$!
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  case $kind in
  0) kill -INT -- "-$pid" 2>/dev/null || true ;;
  1) kill -TERM "$pid" 2>/dev/null || true ;;
  2) kill -KILL "$pid" 2>/dev/null || true ;;
  esac
  status=0
  wait "$pid" 2>/dev/null || status=$?
  if ((kind == 2)); then
    # Killed, scripts/wine-run said nothing; its watchdog ends the program within 5 s.
    for ((i = 0; i < 100 && $(programs "$marker-$round") > 0; i++)); do
      sleep 0.1
    done
    (($(programs "$marker-$round") == 0)) || fail "round $round: the program outlived scripts/wine-run"
  fi
  stopped=$(tr -d '\r' <"$log.err")
  if grep -q 'import interrupted at' <<<"$stopped"; then
    interrupted=$((interrupted + 1))
    ((kind != 0 || status == 130)) ||
      fail "round $round: the interrupted program exited with $status, not 130"
  elif [[ -n $stopped ]]; then
    fail "round $round (stop $kind after $delay ms): $stopped"
  fi
  got=$(run get trial.k000 --type integer 2>&1) || fail "round $round: get after the stop failed: $got"
  summary=$(run diff "$work/import$wanted.json" 2>&1 | tail -n 1)
  case $summary in
  "0 settings differ, $values unchanged") held=$wanted ;;
  "$values settings differ, 0 unchanged") ;;
  *) fail "round $round (stop $kind after $delay ms, status $status): the printer holds part of" \
    "an import: $summary" ;;
  esac
  [[ -n ${KORVANE_STOP_TRACE:-} ]] && echo "round $round: stop $kind after $delay ms, status $status, holds $held: ${stopped:0:80}"
done

echo "$rounds imports of $values values stopped at random moments: $interrupted stopped a change" \
  "and put it back; each left the printer holding all or none of it"
exit $((failures != 0))
