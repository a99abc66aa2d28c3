#!/usr/bin/env bash
# Imports of many values stopped at random moments under Wine leave the printer holding all or
# none of each import, and the journal names each change put back by the next request:
#   wine_stop_test.sh KORVANE.EXE
# Each round imports the values the printer does not hold and is stopped a random moment into
# its run, in turn by the console's Ctrl-C (SIGINT to the program's process group, as Wine gives
# it), by SIGTERM to scripts/wine-run, by SIGKILL to scripts/wine-run (which its watchdog passes
# on as Ctrl-C) and by SIGKILL to the program itself, which leaves its change unfinished. One
# `get` follows, which puts such a change back and says so; `diff` then says whether the printer
# holds one import whole. The printer is a copy of the Kitchen sample printer under a name of
# this test's own, made anew (--replace) by korvane_sample_printers.exe beside the tool, its
# journal removed first. KORVANE_STOP_ROUNDS and KORVANE_STOP_VALUES change the rounds (default
# 20) and the values of an import (default 300); KORVANE_STOP_SEED the random moments;
# KORVANE_STOP_TRACE=1 prints a line a round.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
tool=$1
samples=$(dirname "$tool")/korvane_sample_printers.exe
rounds=${KORVANE_STOP_ROUNDS:-20}
values=${KORVANE_STOP_VALUES:-300}
printer="Korvane stop test"
prefix=${KORVANE_WINEPREFIX:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
marker=wine-stop-test-$$

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# This test uses the prefix for its whole run, as scripts/wine-run's own runs do, so that a
# stopped run is never the last to leave it (which would end the prefix's server, and each next
# run would start it anew).
mkdir -p "$(dirname "$prefix")"
exec 8>"$prefix.running"
flock -s 8

# The korvane.exe processes whose environment holds KORVANE_WINE_STOP_TEST=$1.
programs() {
  local environ count=0
  for environ in $(grep -lsz -x "KORVANE_WINE_STOP_TEST=$1" /proc/[0-9]*/environ 2>/dev/null); do
    tr '\0' ' ' <"${environ%/environ}/cmdline" 2>/dev/null | grep -q 'korvane\.exe' &&
      count=$((count + 1))
  done
  echo "$count"
}

run() {
  timeout 60 "$root/scripts/wine-run" "$tool" --printer "$printer" "$@"
}

# Waits for the process $1 at most 10 s, then ends its process group $2 (if given); its status.
finish() {
  local i
  for ((i = 0; i < 100; i++)); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$1" 2>/dev/null; then
    fail "round $round: the program did not end within 10 s of its stop"
    [[ -z ${2:-} ]] || kill -KILL -- "-$2" 2>/dev/null || true
    kill -KILL "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null
}

# The printer, without a journal from an earlier run, and the two imports of `values` settings:
# one sets each to 1, the other to 2.
rm -f "$prefix/drive_c/ProgramData/Korvane/history/korvane%20stop%20test".*
iconv -f UTF-16 -t UTF-8 "$root/examples/printers/kitchen.reg" |
  sed -e "s/\\\\Kitchen\([]\\\\]\)/\\\\$printer\1/" -e "s/^\"Name\"=\"Kitchen\"/\"Name\"=\"$printer\"/" |
  iconv -f UTF-8 -t UTF-16 >"$work/printer.reg"
"$root/scripts/wine-run" "$samples" --replace "Z:${work//\//\\}\\printer.reg" \
  >"$work/samples.log" 2>&1 || {
  tr -d '\r' <"$work/samples.log"
  exit 1
}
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

# How long an import takes here, start to end: the stops fall within it or just after.
started=$(date +%s%N)
run import "$work/import2.json" >/dev/null
run import "$work/import1.json" >/dev/null
span=$((($(date +%s%N) - started) / 2000000))
seed=${KORVANE_STOP_SEED:-$$}
RANDOM=$seed
echo "an import takes ${span} ms here; seed $seed"

held=1         # the import the printer holds whole
interrupted=0  # rounds whose program said it stopped a change and put it back
recovered=()   # the changes that a get put back
for ((round = 1; round <= rounds; round++)); do
  wanted=$((3 - held))
  kind=$((round % 4))
  delay=$((RANDOM % (span * 5 / 4 + 1)))
  log=$work/round$round
  if ((kind == 0 || kind == 3)); then
    # The program alone, in a process group of its own: its own exit status.
    (
      export WINEPREFIX=$prefix WINEDEBUG=-all
      export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
      exec setsid env --default-signal=INT wine "$tool" --printer "$printer" import \
        "$work/import$wanted.json" >"$log.out" 2>"$log.err" 8>&-
    ) &
  else
    KORVANE_WINE_STOP_TEST=$marker-$round env --default-signal=INT "$root/scripts/wine-run" \
      "$tool" --printer "$printer" import "$work/import$wanted.json" >"$log.out" 2>"$log.err" 8>&- &
  fi
  pid=$!
  sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
  case $kind in
  0) kill -INT -- "-$pid" 2>/dev/null || true ;;
  1) kill -TERM "$pid" 2>/dev/null || true ;;
  2) kill -KILL "$pid" 2>/dev/null || true ;;
  3) kill -KILL -- "-$pid" 2>/dev/null || true ;;
  esac
  status=0
  if ((kind == 0 || kind == 3)); then
    finish "$pid" "$pid" 2>/dev/null || status=$?
  else
    finish "$pid" 2>/dev/null || status=$?
  fi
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
  got=$(tr -d '\r' <<<"$got")
  if [[ $got =~ recovered\ change\ ([0-9a-f]{12}) ]]; then
    recovered+=("${BASH_REMATCH[1]}")
    ((kind == 3)) || fail "round $round: a change stopped by a stop request was left unfinished: $got"
  fi
  summary=$(run diff "$work/import$wanted.json" 2>&1 | tail -n 1)
  case $summary in
  "0 settings differ, $values unchanged") held=$wanted ;;
  "$values settings differ, 0 unchanged") ;;
  *) fail "round $round (stop $kind after $delay ms, status $status): the printer holds part of" \
    "an import: $summary" ;;
  esac
  if [[ -n ${KORVANE_STOP_TRACE:-} ]]; then
    echo "round $round: stop $kind after $delay ms, status $status, holds $held:" \
      "${stopped:0:70} ${got:0:70}"
  fi
done

# Each change put back by a get is in the history as recovered.
history=$(run history --limit 100 2>&1 | tr -d '\r')
for change in "${recovered[@]}"; do
  grep -q "^$change .* recovered" <<<"$history" ||
    fail "the history does not name the recovery of $change: $(grep "^$change" <<<"$history")"
done

echo "$rounds imports of $values values stopped at random moments: $interrupted stopped a change" \
  "and put it back, ${#recovered[@]} were put back by the next request; each left the printer" \
  "holding all or none of it"
exit $((failures != 0))
