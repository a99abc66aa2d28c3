# Shared pieces of the scripts in scripts/. Source it; it defines functions and variables only.

# The repository's top folder.
KORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)

# Parallel jobs for builds and test runs: KORVANE_JOBS when set (to share a machine), else every core.
korvane_jobs() {
  if [[ -n ${KORVANE_JOBS:-} ]]; then
    echo "$KORVANE_JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

korvane_note() {
  printf '%s\n' "$*" >&2
}

korvane_die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

# Configures and builds one preset of CMakePresets.json (build/<preset>).
korvane_build_preset() {
  local preset=$1
  (cd "$KORVANE_ROOT" && cmake --preset "$preset" && cmake --build --preset "$preset" -j "$(korvane_jobs)")
}

# A failing test: prints its name, where it failed (file:line, or its script; may be empty) and
# below them each command that reruns just it, and adds it to the failures that scripts/test
# lists at its end (the file KORVANE_FAILURES, when scripts/test runs):
#   korvane_failure NAME WHERE COMMAND...
korvane_failure() {
  local name=$1 where=$2 command
  shift 2
  printf 'FAILED: %s%s\n' "$name" "${where:+  $where}" >&2
  for command in "$@"; do
    printf '  rerun: %s\n' "$command" >&2
  done
  if [[ -n ${KORVANE_FAILURES:-} ]]; then
    (
      IFS=$'\x1f'
      printf '%s\n' "${KORVANE_STAGE:-}"$'\x1f'"$name"$'\x1f'"$where"$'\x1f'"$*"
    ) >>"$KORVANE_FAILURES"
  fi
}

# Runs COMMAND, a test of a stage of scripts/test; when it fails, names it with korvane_failure
# (the command, with paths below the top folder made relative, as what reruns it):
#   korvane_step NAME WHERE COMMAND [ARGS...]
korvane_step() {
  local name=$1 where=$2 status=0 rerun
  shift 2
  "$@" || status=$?
  if ((status != 0)); then
    rerun=$(printf '%q ' "$@")
    rerun=${rerun% }
    korvane_failure "$name" "$where" "${rerun//"$KORVANE_ROOT"\//}"
  fi
  return "$status"
}
