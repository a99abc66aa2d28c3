#!/usr/bin/env bash
# scripts/test: a stage named alone brings the stages it needs, in the order of the run; a failed
# test is named with where it failed and the command that reruns just it; scripts/figures shows
# only this run's fuzz figures as this run's, an earlier run's with its date.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $1"
  [[ -f $work/out ]] && sed 's/^/  /' "$work/out"
  failures=$((failures + 1))
}

# The stages `scripts/test --dry-run ARGS` would run, on one line.
plans() {
  local expected=$1
  shift
  "$root/scripts/test" --dry-run "$@" >"$work/out" 2>&1 || { fail "--dry-run $* exits non-zero"; return; }
  [[ $(grep -v '^==>' "$work/out" | tr '\n' ' ') == "$expected " ]] || fail "--dry-run $* plans: $expected"
}
plans "install build_native test_native" test_native
plans "install build_win32 build_win64 test_win64" test_win64
plans "install format build_native build_win32 build_win64 package" package format
plans "install build_native valgrind" valgrind build_native
grep -qx '==> build_native runs first: it is needed by test_native' <<<"$("$root/scripts/test" --dry-run test_native 2>&1)" ||
  fail "--dry-run test_native does not say why build_native runs"
if "$root/scripts/test" --dry-run no_such_stage >"$work/out" 2>&1; then
  fail "an unknown stage is accepted"
fi
# Every stage --list names is one the command takes.
while read -r stage _; do
  "$root/scripts/test" --dry-run "$stage" >/dev/null 2>&1 || fail "--list names $stage, which --dry-run refuses"
done < <("$root/scripts/test" --list)

# The failures of a CTest run: a GoogleTest case of the native suite, a Wine program, a script.
cat >"$work/tests.json" <<EOF
{"kind": "ctestInfo", "tests": [
 {"name": "DecimalTest.Reads", "command": ["$root/build/native/decimal_test", "--gtest_filter=DecimalTest.Reads"]},
 {"name": "snapshot_test", "command": ["$root/scripts/wine-run", "$root/build/win32/tests/wine/snapshot_test.exe"]},
 {"name": "bash_completion", "command": ["$root/tools/cli/tests/completion_test.sh", "$root/build/native/korvane"]},
 {"name": "times_out", "command": ["$root/scripts/wine-run", "$root/build/win32/tool_wine_test.exe"]},
 {"name": "passes", "command": ["true"]}]}
EOF
cat >"$work/junit.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="4" failures="3">
 <testcase name="DecimalTest.Reads" status="fail"><failure message=""/><system-out>[ RUN      ] DecimalTest.Reads
$root/tests/unit/decimal_test.cpp:17: Failure
Expected equality of these values:
[  FAILED  ] DecimalTest.Reads (0 ms)
</system-out></testcase>
 <testcase name="snapshot_test" status="fail"><failure message=""/><system-out>Z:${root//\//\\}\\tests\\wine\\snapshot_test.cpp:40: Failure
[  FAILED  ] SnapshotTest.KeepsTwoCopies (3 ms)
[  FAILED  ] SnapshotTest.Levels/1 (1 ms)
[  FAILED  ] 2 tests, listed below:
[  FAILED  ] SnapshotTest.KeepsTwoCopies
</system-out></testcase>
 <testcase name="bash_completion" status="fail"><failure message=""/><system-out>no completion</system-out></testcase>
 <testcase name="times_out" status="fail"><failure message="Timeout"/><system-out></system-out></testcase>
 <testcase name="passes" status="run"><system-out>[  FAILED  ] not this one (0 ms)</system-out></testcase>
</testsuite>
EOF
python3 "$root/scripts/lib/ctest_failures.py" win32 "$work/junit.xml" "$work/tests.json" "$root" >"$work/out" 2>&1
sep=$'\x1f'  # the fields' separator
expected="DecimalTest.Reads${sep}tests/unit/decimal_test.cpp:17${sep}ctest --preset win32 -R '^DecimalTest\.Reads\$'
snapshot_test${sep}tests/wine/snapshot_test.cpp:40${sep}ctest --preset win32 -R '^snapshot_test\$'${sep}scripts/wine-run build/win32/tests/wine/snapshot_test.exe --gtest_filter=SnapshotTest.KeepsTwoCopies:SnapshotTest.Levels/1
bash_completion${sep}tools/cli/tests/completion_test.sh${sep}ctest --preset win32 -R '^bash_completion\$'
times_out${sep}${sep}ctest --preset win32 -R '^times_out\$'${sep}scripts/wine-run build/win32/tool_wine_test.exe"
[[ $(cat "$work/out") == "$expected" ]] || { fail "the failed tests of a CTest run"; diff <(echo "$expected") "$work/out"; }

# A failing step is named for the run's summary with the command that reruns it.
(
  export KORVANE_FAILURES=$work/failures KORVANE_STAGE=browser
  source "$root/scripts/lib/common.sh"
  korvane_step "the browser test" tools/serve/tests/browser/serve_browser_test.py \
    "$root/tools/serve/tests/browser/serve_browser_test.py" --axe "$work/my axe.js" 2>"$work/out"
) && fail "korvane_step passes a failing command"
[[ $(cat "$work/failures") == "browser${sep}the browser test${sep}tools/serve/tests/browser/serve_browser_test.py${sep}tools/serve/tests/browser/serve_browser_test.py --axe $work/my\\ axe.js" ]] ||
  { fail "korvane_step's record"; cat "$work/failures"; }
grep -qx "  rerun: tools/serve/tests/browser/serve_browser_test.py --axe $work/my\\\\ axe.js" "$work/out" ||
  fail "korvane_step prints no rerun command"
(
  export KORVANE_FAILURES=$work/failures KORVANE_STAGE=format
  source "$root/scripts/lib/common.sh"
  korvane_failure "a stage" "" "scripts/test format" 2>/dev/null
)
[[ $(tail -n 1 "$work/failures") == "format${sep}a stage${sep}${sep}scripts/test format" ]] ||
  { fail "a failure of no file:line"; cat "$work/failures"; }

# Fuzz figures: those written since the run began count; an earlier run's are dated, not counted.
printf 'engine_fuzz 1234 1\n' >"$work/summary.txt"
touch -d '2026-12-30 10:00 UTC' "$work/summary.txt"
KORVANE_FUZZ_SUMMARY=$work/summary.txt "$root/scripts/figures" --since "$(date +%s)" --no-sweeps >"$work/out" 2>&1 ||
  fail "an earlier run's finding fails this one"
grep -q '^  fuzz, from scripts/fuzz of 2026-12-30 10:00 UTC, not this run:$' "$work/out" || fail "the earlier run's date"
grep -qE '^  findings +0$' "$work/out" || fail "an earlier run's finding is counted"
touch "$work/summary.txt"
if KORVANE_FUZZ_SUMMARY=$work/summary.txt "$root/scripts/figures" --since "$(($(date +%s) - 60))" --no-sweeps \
  >"$work/out" 2>&1; then
  fail "this run's fuzz finding passes"
fi
grep -qE '^  fuzz executions +engine_fuzz +1234$' "$work/out" || fail "this run's fuzz figure"
grep -qE '^  findings +1$' "$work/out" || fail "this run's finding is not counted"

((failures == 0)) && echo "scripts/test plans, names failures and dates figures as it says"
exit $((failures != 0))
