#!/usr/bin/env bash
# scripts/wine-run, stopped while its program runs, leaves none of the Wine processes it started,
# so the next run does not wait on them; a second Ctrl-C reaches the program as natively (the
# server that waits for a slow client stops at once, and says so):  wine_run_test.sh KORVANE.EXE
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
  KORVANE_WINE_RUN_TEST=$marker "$root/scripts/wine-run" "$tool" serve \
    --address-file "$work/address" >"$work/out" 2>&1 &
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

# Ctrl-C while a client reads its answers slowly: the server says what it waits for, and a second
# Ctrl-C stops it with the line it ends with natively.
# (A background job of a script starts with Ctrl-C ignored, as a terminal's would not.)
rm -f "$work/address"
KORVANE_WINE_RUN_TEST=$marker env --default-signal=INT "$root/scripts/wine-run" "$tool" serve \
  --address-file "$work/address" >"$work/out" 2>&1 &
runner=$!
for ((i = 0; i < 600; i++)); do
  [[ -s $work/address ]] && break
  sleep 0.1
done
port=$(sed -n 's|^http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$work/address" 2>/dev/null | head -n 1)
if [[ -z $port ]]; then
  fail "korvane serve did not start under scripts/wine-run: $(tr -d '\r' <"$work/out")"
else
  # The page's script asked for again and again on one connection, and the answers never read.
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  for ((i = 0; i < 1000; i++)); do
    printf 'GET /app.js HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$port"
  done >&3
  sleep 1
  kill -INT "$runner"
  for ((i = 0; i < 100; i++)); do
    grep -q "Ctrl-C again stops at once" "$work/out" && break
    sleep 0.1
  done
  grep -q "Ctrl-C again stops at once" "$work/out" ||
    fail "the server does not say what it waits for: $(tr -d '\r' <"$work/out")"
  kill -INT "$runner"
  for ((i = 0; i < 150 && $(kill -0 "$runner" 2>/dev/null && echo 1); i++)); do
    sleep 0.1
  done
  if kill -0 "$runner" 2>/dev/null; then
    fail "scripts/wine-run did not stop on a second Ctrl-C"
    kill -TERM "$runner"
  fi
  status=0
  wait "$runner" || status=$?
  runner=
  exec 3>&-
  ((status == 130)) || fail "scripts/wine-run stopped by two Ctrl-C exited with $status"
  tr -d '\r' <"$work/out" | grep -qx "korvane: stopped" ||
    fail "no \"stopped\" line after the second Ctrl-C: $(tr -d '\r' <"$work/out")"
fi

# The next run finds nothing in its way.
if ! out=$(timeout 120 "$root/scripts/wine-run" "$tool" printers 2>&1); then
  fail "the run after the stopped ones failed: $out"
fi

((failures == 0)) && echo "scripts/wine-run, stopped, leaves no process of its run behind"
exit $((failures != 0))
