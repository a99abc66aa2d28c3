#!/usr/bin/env bash
# scripts/wine-run, stopped while its program runs, leaves none of the Wine processes it started,
# so the next run does not wait on them:  wine_run_test.sh KORVANE.EXE
# The program is `korvane serve`, which runs until it is stopped. Its processes are told from
# those of other tests in the same prefix by a variable of their environment.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
tool=$1
work=$(mktemp -d)
runner=
trap '[[ -n $runner ]] && kill -KILL "$runner" 2>/dev/null; rm -rf "$work"' EXIT
marker=wine-run-test-$$
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# The korvane.exe processes whose environment holds the marker (the prefix's server and services,
# which the first run in it starts, serve the other runs too).
processes() {
  local environ count=0
  for environ in $(grep -lsz -x "KORVANE_WINE_RUN_TEST=$marker" /proc/[0-9]*/environ); do
    tr '\0' ' ' <"${environ%/environ}/cmdline" 2>/dev/null | grep -q 'korvane\.exe' &&
      count=$((count + 1))
  done
  echo "$count"
}

for signal in TERM HUP; do
  KORVANE_WINE_RUN_TEST=$marker "$root/scripts/wine-run" "$tool" serve >"$work/out" 2>&1 &
  runner=$!
  for ((i = 0; i < 600; i++)); do
    grep -q "serving the printers' settings at" "$work/out" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q "serving the printers' settings at" "$work/out"; then
    fail "korvane serve did not start under scripts/wine-run: $(tr -d '\r' <"$work/out")"
    break
  fi
  (($(processes) > 0)) || fail "no process of the run is seen ($signal)"
  kill "-$signal" "$runner"
  status=0
  wait "$runner" || status=$?
  runner=
  ((status > 128)) || fail "scripts/wine-run stopped by SIG$signal exited with $status"
  for ((i = 0; i < 100 && $(processes) > 0; i++)); do
    sleep 0.1
  done
  (($(processes) == 0)) || fail "SIG$signal left $(processes) processes of the run behind"
done

# The next run finds nothing in its way.
if ! out=$(timeout 120 "$root/scripts/wine-run" "$tool" printers 2>&1); then
  fail "the run after the stopped ones failed: $out"
fi

((failures == 0)) && echo "scripts/wine-run, stopped, leaves no process of its run behind"
exit $((failures != 0))
