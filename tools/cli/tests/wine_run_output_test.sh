#!/usr/bin/env bash
# scripts/wine-run's output ends when its program ends, even while a process the program started
# (as Wine's services are, by the first program of a session) keeps the program's output open;
# all that the program wrote is passed on, stdout and stderr each to its own place or together
# as they were given, also while it stops; and its exit status is passed through.
# Wine itself is stood in for by a script, so this runs without Wine:  wine_run_output_test.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
work=$(mktemp -d)
cleanup() {
  local pid
  for pid in $(cat "$work"/lingerer.* 2>/dev/null); do
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A stand-in for Wine: it leaves a process behind that holds its output, as the services do, says
# one line on each stream, and exits 3; or, given "wait", waits for Ctrl-C and says so as it stops.
mkdir -p "$work/bin" "$work/prefix"
cat >"$work/bin/wine" <<EOF
#!/usr/bin/env bash
if [[ \${2:-} != wait ]]; then
  sleep 300 &
  echo \$! >"$work/lingerer.\$\$"
fi
[[ \${2:-} == wait ]] && trap 'echo "put back what it wrote"; exit 130' INT
echo "to stdout"
echo "to stderr" >&2
if [[ \${2:-} == wait ]]; then
  while :; do sleep 0.1; done
fi
exit 3
EOF
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wine" "$work/bin/wineserver"
# A prefix that is made already, and a file whose header names a 64-bit Windows program.
echo '#arch=win64' >"$work/prefix/system.reg"
touch "$work/prefix/.korvane-ready" "$work/prefix/.korvane-samples"
{
  head -c 60 /dev/zero
  printf '\x40\x00\x00\x00PE\x00\x00\x64\x86'
} >"$work/program.exe"

wine_run() {
  PATH=$work/bin:$PATH KORVANE_WINEPREFIX=$work/prefix "$root/scripts/wine-run" "$work/program.exe" "$@"
}

# Both streams into one pipe, read to its end: the end comes with the program's.
status=0
out=$( (wine_run 2>&1 || echo "status $?") | timeout 60 cat) || status=$?
((status == 0)) || fail "the output did not end with the program (the reader waited $status)"
[[ $out == $'to stdout\nto stderr\nstatus 3' ]] || fail "one pipe got: $out"

# Each stream to a pipe of its own.
exec 3> >(timeout 60 cat >"$work/err")
status=0
out=$(wine_run 2>&3 | timeout 60 cat) || status=$?
exec 3>&-
for ((i = 0; i < 100; i++)); do
  [[ -s $work/err ]] && break
  sleep 0.1
done
[[ $out == "to stdout" ]] || fail "stdout got: $out"
[[ $(cat "$work/err") == "to stderr" ]] || fail "stderr got: $(cat "$work/err")"

# Stopped by SIGTERM: what the program says as it stops reaches the reader, and the run says 143.
PATH=$work/bin:$PATH KORVANE_WINEPREFIX=$work/prefix "$root/scripts/wine-run" "$work/program.exe" wait \
  >"$work/stop.out" 2>&1 &
runner=$!
for ((i = 0; i < 100; i++)); do
  grep -q "to stderr" "$work/stop.out" && break
  sleep 0.1
done
kill -TERM "$runner"
status=0
wait "$runner" || status=$?
((status == 143)) || fail "the stopped run exited with $status"
grep -qx "put back what it wrote" "$work/stop.out" ||
  fail "what the program said as it stopped was lost: $(cat "$work/stop.out")"

((failures == 0)) && echo "scripts/wine-run's output ends with its program and keeps all it wrote"
exit $((failures != 0))
