#!/usr/bin/env bash
# Checks the Windows Installer package of one architecture as an administrator deploys it, under
# the Wine of that architecture in a fresh prefix (made with the sample printers in its spooler):
# a silent install puts the files under Program Files\Korvane (the 64-bit one for x64) and
# bin\ on the system PATH, so that `korvane printers` runs in a new process by PATH alone; the
# next patch version, built here from the same release, installs over it and leaves one copy; a
# silent uninstall leaves no file, no folder and no PATH entry.
#   check_msi.sh DIST_FOLDER BUILD_FOLDER
# BUILD_FOLDER is the win32 or the win64 build (its architecture and its korvane.exe, which
# makes the prefix).
set -euo pipefail

dist=$(cd "$1" && pwd -P) build=$(cd "$2" && pwd -P)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
source "$here/../../scripts/lib/common.sh"
source "$KORVANE_ROOT/scripts/lib/msi.sh"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*x86_64' "$build/CMakeCache.txt"; then arch=win64; else arch=win32; fi
msi=$dist/korvane-$version-${KORVANE_MSI_ARCH[$arch]}.msi
[[ -f $msi ]] || { echo "FAIL: no $msi"; exit 1; }

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# The next patch version, from the release's own prefix.
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
unzip -q "$dist/korvane-$version-$arch.zip" -d "$work"
next=$work/korvane-$next_version-${KORVANE_MSI_ARCH[$arch]}.msi
korvane_build_msi "$work/korvane-$version-$arch" "$arch" "$next_version" "$next" 2>/dev/null

KORVANE_WINEPREFIX=$WINEPREFIX "$KORVANE_ROOT/scripts/wine-run" "$build/korvane.exe" --version >/dev/null 2>&1 ||
  { echo "FAIL: no Wine prefix made in $WINEPREFIX"; exit 1; }
installed="$WINEPREFIX/drive_c/Program Files/Korvane"

# The system PATH, its entries one a line, and the products installed under the name Korvane.
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
    tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p' | tr ';' '\n'
}
# (`wine reg` is the 32-bit reg.exe, which sees a 64-bit prefix's 32-bit view unless told.)
view=()
[[ $arch == win64 ]] && view=(/reg:64)
products() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s "${view[@]}" 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *DisplayVersion *REG_SZ *//p' | sort
}
msiexec() {
  wine msiexec "$@" /qn || fail "msiexec $* /qn: exit status $?"
}
path_before=$(system_path | grep -v '^$')
bin_entry='C:\Program Files\Korvane\bin\'

msiexec /i "$(winepath -w "$msi")"
[[ -f $installed/bin/korvane.exe && -f $installed/bin/korvane.dll &&
  -f $installed/include/korvane/korvane.h && -f $installed/lib/libkorvane.dll.a &&
  -f $installed/lib/korvane.lib && -f $installed/README.md && -f $installed/bin/korvane_settings.exe ]] ||
  fail "the install did not put the DLL, the programs, the header, the import libraries and the documentation under Program Files\\Korvane"
system_path | grep -qxF "$bin_entry" || fail "the install put no $bin_entry on the system PATH"
# A new process, started by name alone, as a user's shell starts it.
listed=$(wine cmd /c korvane printers | tr -d '\r') || fail "korvane printers by PATH: exit status $?"
grep -q '^Receipt Printer' <<<"$listed" || fail "korvane printers by PATH lists no Receipt Printer: $listed"
[[ $(products) == "$version" ]] || fail "installed versions: $(products | tr '\n' ' '), not $version"

msiexec /i "$(winepath -w "$next")"
[[ $(products) == "$next_version" ]] ||
  fail "after the upgrade the installed versions are $(products | tr '\n' ' '), not $next_version alone"
[[ $(system_path | grep -cxF "$bin_entry") == 1 ]] || fail "after the upgrade $bin_entry is not on the PATH once"
[[ -f $installed/bin/korvane.exe ]] || fail "after the upgrade korvane.exe is gone"

msiexec /x "$(winepath -w "$next")"
[[ ! -e $installed ]] || fail "the uninstall left $(cd "$installed" && find . | sed 1d | tr '\n' ' ') in Program Files\\Korvane"
[[ -z $(products) ]] || fail "after the uninstall installed versions remain: $(products | tr '\n' ' ')"
# Wine leaves the separator of the removed entry; the entries themselves must be as before.
[[ $(system_path | grep -v '^$') == "$path_before" ]] ||
  fail "the uninstall left the system PATH with other entries: $(system_path | tr '\n' ';')"

if ((failures > 0)); then
  echo "$failures check(s) failed for ${msi##*/}"
  exit 1
fi
echo "${msi##*/}: $(stat -c %s "$msi") bytes; installed silently under Program Files\\Korvane with bin\\ on the PATH, korvane printers by PATH, $next_version over it leaves one copy, uninstalled without a trace"
