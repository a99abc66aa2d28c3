#!/usr/bin/env bash
# Checks the Windows Installer package of one architecture as an administrator deploys it, under
# the Wine of that architecture in a fresh prefix (made with the sample printers in its spooler):
# a silent install puts the files under Program Files\Korvane (the 64-bit one for x64), not the
# toolchain file for Linux build hosts, with the binaries' file versions in the package and the
# install location, publisher and links in Add/Remove Programs, and puts bin\ on the system PATH,
# so that `korvane printers` runs in a new process by PATH alone. Three cycles of install,
# reinstall (a rebuild of the same version, made here), upgrade to the next patch version (made
# here from the same release) and uninstall compare the whole system PATH after each step: the
# entry once while installed, the PATH as it was before after. A rebuild installs over its
# version (one product), a per-user install (ALLUSERS=) is refused and changes nothing, and the
# uninstall leaves no file, no folder and no product.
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

# The next patch version, and a rebuild of this one, from the release's own prefix.
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
unzip -q "$dist/korvane-$version-$arch.zip" -d "$work"
next=$work/korvane-$next_version-${KORVANE_MSI_ARCH[$arch]}.msi
rebuilt=$work/rebuilt/korvane-$version-${KORVANE_MSI_ARCH[$arch]}.msi
mkdir "$work/rebuilt"
SOURCE_DATE_EPOCH=$(($(date +%s) - 60)) korvane_build_msi "$work/korvane-$version-$arch" "$arch" "$version" "$rebuilt" 2>/dev/null
SOURCE_DATE_EPOCH=$(date +%s) korvane_build_msi "$work/korvane-$version-$arch" "$arch" "$next_version" "$next" 2>/dev/null

# The package's own tables: every binary's file version is that of its version resource, and
# the ProductCode is the one of its version and architecture.
export_table() {
  msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'
}
while IFS=$'\t' read -r name file_version; do
  [[ $file_version == "$version.0" ]] ||
    fail "the File table gives $name the version '$file_version', not $version.0 (its version resource)"
done < <(export_table "$msi" File | awk -F'\t' '{ sub(/.*\|/, "", $3) } $3 ~ /\.(dll|exe)$/ { print $3 "\t" $5 }')
product_code=$(export_table "$msi" Property | sed -n 's/^ProductCode\t//p')
[[ $product_code == "{$(korvane_msi_product_code "$arch" "$version")}" &&
  $(export_table "$rebuilt" Property | sed -n 's/^ProductCode\t//p') == "$product_code" ]] ||
  fail "the ProductCode $product_code is not the one of $version for $arch in every build"

KORVANE_WINEPREFIX=$WINEPREFIX "$KORVANE_ROOT/scripts/wine-run" "$build/korvane.exe" --version >/dev/null 2>&1 ||
  { echo "FAIL: no Wine prefix made in $WINEPREFIX"; exit 1; }
installed="$WINEPREFIX/drive_c/Program Files/Korvane"

# The system PATH as written, and the products installed under the name Korvane.
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
    tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# (`wine reg` is the 32-bit reg.exe, which sees a 64-bit prefix's 32-bit view unless told.)
view=()
[[ $arch == win64 ]] && view=(/reg:64)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
products() {
  wine reg query "$uninstall_key" /s "${view[@]}" 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *DisplayVersion *REG_SZ *//p' | sort
}
# One value of the product's Add/Remove Programs entry.
product_value() {
  wine reg query "$uninstall_key\\$product_code" /v "$1" "${view[@]}" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}
msiexec() {
  wine msiexec "$@" /qn || fail "msiexec $* /qn: exit status $?"
}
path_before=$(system_path)
bin_entry='C:\Program Files\Korvane\bin\'
path_installed="$bin_entry;$path_before"

# After each step: the version installed (nothing after an uninstall) and the whole PATH.
expect() {
  local step=$1 want=$2
  if [[ -n $want ]]; then
    [[ $(products) == "$want" ]] || fail "after $step the installed versions are $(products | tr '\n' ' '), not $want alone"
    [[ $(system_path) == "$path_installed" ]] ||
      fail "after $step the system PATH is '$(system_path)', not '$path_installed'"
    [[ -f $installed/bin/korvane.exe ]] || fail "after $step korvane.exe is not installed"
  else
    [[ -z $(products) ]] || fail "after $step installed versions remain: $(products | tr '\n' ' ')"
    [[ $(system_path) == "$path_before" ]] ||
      fail "after $step the system PATH is '$(system_path)', not as before: '$path_before'"
    [[ ! -e $installed ]] ||
      fail "after $step Program Files\\Korvane holds $(cd "$installed" && find . | sed 1d | tr '\n' ' ')"
  fi
}

# A per-user install is refused, and changes nothing.
if wine msiexec /i "$(winepath -w "$msi")" ALLUSERS= /qn; then
  fail "a per-user install (ALLUSERS=) was not refused"
fi
expect "the refused per-user install" ""

msiexec /i "$(winepath -w "$msi")"
expect "the install" "$version"
[[ -f $installed/bin/korvane.exe && -f $installed/bin/korvane.dll &&
  -f $installed/include/korvane/korvane.h && -f $installed/lib/libkorvane.dll.a &&
  -f $installed/lib/korvane.lib && -f $installed/README.md && -f $installed/bin/korvane_settings.exe &&
  -f $installed/lib/cmake/Korvane/KorvaneConfig.cmake ]] ||
  fail "the install did not put the DLL, the programs, the header, the import libraries, the CMake package and the documentation under Program Files\\Korvane"
[[ ! -e $installed/lib/cmake/Korvane/mingw-w64.cmake ]] ||
  fail "the install put the toolchain file for Linux build hosts on the machine"
# A new process, started by name alone, as a user's shell starts it.
listed=$(wine cmd /c korvane printers | tr -d '\r') || fail "korvane printers by PATH: exit status $?"
grep -q '^Receipt Printer' <<<"$listed" || fail "korvane printers by PATH lists no Receipt Printer: $listed"
for entry in 'InstallLocation=C:\Program Files\Korvane\' 'Publisher=The Korvane authors' \
  'HelpLink=C:\Program Files\Korvane\docs\windows.md' 'URLInfoAbout=C:\Program Files\Korvane\README.md' \
  'NoModify=0x1'; do
  [[ $(product_value "${entry%%=*}") == "${entry#*=}" ]] ||
    fail "Add/Remove Programs shows ${entry%%=*} '$(product_value "${entry%%=*}")', not '${entry#*=}'"
done

# Cycle 1: the same version again, a rebuild of it, the next version, the uninstall.
msiexec /i "$(winepath -w "$msi")"
expect "installing the same package again" "$version"
msiexec /i "$(winepath -w "$rebuilt")"
expect "installing a rebuild of $version" "$version"
msiexec /i "$(winepath -w "$next")"
expect "the upgrade to $next_version" "$next_version"
msiexec /x "$(winepath -w "$next")"
expect "the uninstall of $next_version" ""
# Cycle 2: install and uninstall.
msiexec /i "$(winepath -w "$msi")"
expect "the second install" "$version"
msiexec /x "$(winepath -w "$msi")"
expect "the second uninstall" ""
# Cycle 3: the next version alone, reinstalled, uninstalled.
msiexec /i "$(winepath -w "$next")"
expect "the install of $next_version" "$next_version"
msiexec /i "$(winepath -w "$next")"
expect "installing $next_version again" "$next_version"
msiexec /x "$(winepath -w "$next")"
expect "the third uninstall" ""

if ((failures > 0)); then
  echo "$failures check(s) failed for ${msi##*/}"
  exit 1
fi
echo "${msi##*/}: $(stat -c %s "$msi") bytes; file versions and ProductCode as built; a per-user install refused; installed silently under Program Files\\Korvane with bin\\ on the PATH once, korvane printers by PATH; three cycles of install, reinstall, rebuild, upgrade to $next_version and uninstall leave one product and the PATH as before"
