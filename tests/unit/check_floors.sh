#!/usr/bin/env bash
# Checks that the library's code includes only down its floors: platform/, then printer/, then
# sources/, then engine/. A file may include the public header and headers of its own floor or a
# lower one, never of a higher one.
#   check_floors.sh SOURCE_DIR
set -euo pipefail

cd "$1"
floors=(platform printer sources engine)
failures=0
for ((i = 0; i < ${#floors[@]}; ++i)); do
  for ((j = i + 1; j < ${#floors[@]}; ++j)); do
    if found=$(grep -rnE "^#include \"${floors[j]}/" "${floors[i]}"); then
      echo "FAIL: ${floors[i]}/ includes from ${floors[j]}/, a higher floor:"
      echo "$found"
      failures=$((failures + 1))
    fi
  done
done
((failures == 0)) && echo "every include runs down the floors"
exit "$failures"
