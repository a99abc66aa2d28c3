#!/usr/bin/env bash
# Checks scripts/release on a small repository made here (at a path with a space) from this
# tree's script, version check, CMakeLists.txt and header: it tags a commit whose version,
# header and CHANGELOG agree, and refuses, naming the disagreement and
# tagging nothing, each of the cases below.
#   check_release_command.sh
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
root=$(cd "$here/../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo="$work/a release (test)"
mkdir -p "$repo/scripts/lib" "$repo/cmake" "$repo/include/korvane"
cp "$root/scripts/release" "$repo/scripts/"
cp "$root/scripts/lib/common.sh" "$repo/scripts/lib/"
cp "$root/cmake/KorvaneVersion.cmake" "$repo/cmake/"
cp "$root/CMakeLists.txt" "$repo/"
cp "$root/include/korvane/korvane.h" "$repo/include/korvane/"
export GIT_AUTHOR_NAME=Test GIT_AUTHOR_EMAIL=test@localhost GIT_COMMITTER_NAME=Test \
  GIT_COMMITTER_EMAIL=test@localhost GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
git -C "$repo" init -q
failures=0

# The fixture at version 9.8.7 with a CHANGELOG whose sections are the rest of the arguments,
# committed at 2031-05-06 23:30 UTC (the next day in UTC+1, which the release day is not).
fixture() {
  local version=$1 major minor patch
  shift
  IFS=. read -r major minor patch <<<"$version"
  sed -i -E "s/^(project\\(korvane VERSION )[0-9.]+/\\19.8.7/" "$repo/CMakeLists.txt"
  sed -i -E -e "s/^(#define KORVANE_VERSION_MAJOR ).*/\\1$major/" \
    -e "s/^(#define KORVANE_VERSION_MINOR ).*/\\1$minor/" \
    -e "s/^(#define KORVANE_VERSION_PATCH ).*/\\1$patch/" "$repo/include/korvane/korvane.h"
  printf '# Changelog\n' >"$repo/CHANGELOG.md"
  printf '\n%s\n' "$@" >>"$repo/CHANGELOG.md"
  git -C "$repo" add -A
  GIT_COMMITTER_DATE='2031-05-06T23:30:00Z' TZ=Europe/Berlin \
    git -C "$repo" commit -q --allow-empty -m "fixture $version"
}

# One case: the fixture's arguments, the release command's version, and the text its refusal
# must hold ("" for a case that must tag).
check() {
  local label=$1 header=$2 changelog_first=$3 unreleased=$4 asked=$5 refusal=$6 output status=0
  local sections=()
  [[ $unreleased == - ]] || sections+=("## [Unreleased]" "$unreleased")
  sections+=("$changelog_first" "- A change." "## [9.8.6] - 2031-01-01" "- An older change.")
  fixture "$header" "${sections[@]}"
  output=$(cd /tmp && "$repo/scripts/release" "$asked" 2>&1) || status=$?
  if [[ -z $refusal ]]; then
    if ((status != 0)) || [[ $(git -C "$repo" rev-parse "v$asked^{commit}" 2>/dev/null) != "$(git -C "$repo" rev-parse HEAD)" ]]; then
      echo "FAIL: release command, $label: no tag v$asked on the commit: $output"
      failures=$((failures + 1))
    fi
  elif ((status == 0)) || ! grep -qF -- "$refusal" <<<"$output"; then
    echo "FAIL: release command, $label: not refused with '$refusal': $output"
    failures=$((failures + 1))
  elif [[ $(git -C "$repo" tag --points-at HEAD) != "" ]]; then
    echo "FAIL: release command, $label: refused, and yet tagged $(git -C "$repo" tag --points-at HEAD)"
    failures=$((failures + 1))
  fi
}

#     case                      header  first release section      Unreleased  asked  refusal
check "the header differs"      9.8.6   "## [9.8.7] - 2031-05-06"  ""          9.8.7  "include/korvane/korvane.h: KORVANE_VERSION_MAJOR, _MINOR, _PATCH say 9.8.6, not 9.8.7"
check "another version asked"   9.8.7   "## [9.8.8] - 2031-05-06"  ""          9.8.8  "CMakeLists.txt: project(VERSION) says 9.8.7, not 9.8.8"
check "no CHANGELOG section"    9.8.7   "## [9.8.6] - 2031-05-06"  -           9.8.7  "the first release section is '## [9.8.6] - 2031-05-06', not '## [9.8.7] - 2031-05-06'"
check "another day"             9.8.7   "## [9.8.7] - 2031-05-07"  -           9.8.7  "9.8.7 is dated 2031-05-07, but the commit is of 2031-05-06"
check "unreleased changes left" 9.8.7   "## [9.8.7] - 2031-05-06"  "- Later."  9.8.7  "the Unreleased section still holds changes"
check "everything agrees"       9.8.7   "## [9.8.7] - 2031-05-06"  ""          9.8.7  ""
check "the tag exists"          9.8.7   "## [9.8.7] - 2031-05-06"  -           9.8.7  "the tag v9.8.7 exists already"
if ((failures > 0)); then
  exit 1
fi
echo "release command: tags v9.8.7 when everything agrees; refuses another header or version asked, no CHANGELOG section, another day, unreleased changes left, an existing tag"
