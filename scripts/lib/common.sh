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
