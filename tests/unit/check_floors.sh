#!/usr/bin/env bash
# Checks that code includes only the way its arrows run.
# The library: platform/, then printer/, then sources/, then engine/. A file may include the public
# header and headers of its own floor or a lower one, never of a higher one.
# The tools: client/ is the request layer and uses no front end; serve/ and ansible_module/ use
# client/ only; cli/ may use serve/ (the `serve` command) and client/. Tests may reach further.
#   check_floors.sh SOURCE_DIR
set -euo pipefail

cd "$1"
failures=0

# Fails when a file below `folder` (tests left out where said) includes from `forbidden`/.
check() {
  local folder=$1 forbidden=$2 why=$3 found
  if found=$(grep -rnE "^#include \"${forbidden}/" "$folder" --exclude-dir=tests); then
    echo "FAIL: $folder/ includes from $forbidden/, $why:"
    echo "$found"
    failures=$((failures + 1))
  fi
}

floors=(platform printer sources engine)
for ((i = 0; i < ${#floors[@]}; ++i)); do
  for ((j = i + 1; j < ${#floors[@]}; ++j)); do
    check "${floors[i]}" "${floors[j]}" "a higher floor"
  done
done

for library in printer sources engine; do
  check tools "$library" "the library's inside (the tools use the exports)"
done
for room in cli serve ansible_module; do
  check tools/client "tools/$room" "a front end (the request layer knows none)"
done
for room in cli ansible_module; do
  check tools/serve "tools/$room" "another front end"
done
for room in cli serve; do
  check tools/ansible_module "tools/$room" "another front end"
done
check tools/cli tools/ansible_module "another front end"

((failures == 0)) && echo "every include runs the way its arrows run"
exit "$failures"
