#!/usr/bin/env bash
# scripts/readme-examples passes an example whose output is as written ("..." standing for any
# lines) and fails one whose output differs, or whose command fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs the checker on a page holding one example; $1 is the expected exit status.
check() {
  local what=$1 expected=$2 status=0
  shift 2
  {
    echo '<!-- example: native -->'
    echo '```console'
    printf '%s\n' "$@"
    echo '```'
  } >"$work/page.md"
  KORVANE_README=$work/page.md "$root/scripts/readme-examples" native >"$work/out" 2>&1 || status=$?
  if (((status == 0) != (expected == 0))); then
    echo "FAILED: $what (exit $status)"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
}

check "exact output" 0 '$ printf "a\nb\n"' a b
check "... for any lines" 0 '$ printf "a\nb\nc\nd\n"' a ... d
check "... at the end" 0 '$ printf "a\nb\nc\n"' a ...
check "... for no line" 0 '$ printf "a\nd\n"' a ... d
check "state kept within a block" 0 '$ x=5' '$ echo $x' 5
check "the home shown as /home/me" 0 '$ echo ~/file' /home/me/file
check "a line differs" 1 '$ printf "a\nb\n"' a c
check "a line missing" 1 '$ printf "a\n"' a b
check "a line more" 1 '$ printf "a\nb\n"' a
check "... then a line never printed" 1 '$ printf "a\nb\n"' a ... z
check "a command that fails" 1 '$ false'

((failures == 0)) && echo "scripts/readme-examples compares as it says"
exit $((failures != 0))
