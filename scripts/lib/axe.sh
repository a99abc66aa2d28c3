# axe-core, the accessibility checker that the browser test runs in the page: the version that
# tools/serve/tests/browser/package-lock.json pins, installed with npm into build/browser-tools
# (again only when the lock file changed). Source it after packages.sh; korvane_ensure_axe sets
# KORVANE_AXE to the checker's script.

KORVANE_AXE_DIR=$KORVANE_ROOT/build/browser-tools

korvane_ensure_axe() {
  local pins=$KORVANE_ROOT/tools/serve/tests/browser
  command -v npm >/dev/null || korvane_ensure_packages "${KORVANE_PACKAGES_NPM[@]}"
  KORVANE_AXE=$KORVANE_AXE_DIR/node_modules/axe-core/axe.min.js
  if [[ -f $KORVANE_AXE ]] && cmp -s "$pins/package-lock.json" "$KORVANE_AXE_DIR/package-lock.json"
  then
    return 0
  fi
  mkdir -p "$KORVANE_AXE_DIR"
  cp "$pins/package.json" "$pins/package-lock.json" "$KORVANE_AXE_DIR/"
  (cd "$KORVANE_AXE_DIR" && npm ci --ignore-scripts --no-audit --no-fund) >&2
  [[ -f $KORVANE_AXE ]] || korvane_die "npm installed no axe-core into $KORVANE_AXE_DIR"
}
