#!/usr/bin/env bash
# Builds the native C99 caller against an installed Linux prefix twice, through the CMake package
# and through pkg-config, and runs both.
#   native_consumer_test.sh PREFIX WORK_FOLDER
set -euo pipefail

prefix=$1 work=$2/native_consumer
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
rm -rf "$work"
mkdir -p "$work"

cmake -S "$here/native_consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake"
echo "CMake package: $("$work/cmake/native_consumer")"

# shellcheck disable=SC2046  # the flags are separate words
gcc -std=c99 -Wall -Wextra -Werror -pedantic "$here/native_consumer/native_consumer.c" \
  $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs korvane) \
  -o "$work/native_consumer"
echo "pkg-config: $(LD_LIBRARY_PATH=$prefix/lib "$work/native_consumer")"
