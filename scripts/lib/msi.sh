# The Windows Installer packages of a release, with wixl and msibuild (Debian's wixl and
# msitools). Source it after common.sh; it defines functions only.

# The UpgradeCode of each architecture's package: the same for every version, so that a newer
# version replaces an older one (never change them).
declare -A KORVANE_MSI_UPGRADE_CODE=(
  [win32]=5B0E2C4A-7F1D-4E8B-A3C6-9D2F4B7E1A30
  [win64]=8E3B6F0A-3D5C-4C1E-9A47-2F6B1D9C7E51)
# The package's architecture in its name: korvane-VERSION-x86.msi, korvane-VERSION-x64.msi.
declare -A KORVANE_MSI_ARCH=([win32]=x86 [win64]=x64)

# Builds OUTPUT.msi from an installed prefix of the release (PREFIX, a folder whose files go under
# Program Files\Korvane, the 64-bit Program Files for win64): korvane.dll, korvane.exe and
# korvane_settings.exe in bin\, which goes on the system PATH, the header, the import libraries,
# the CMake package, the documentation and the notices; not the Ansible collection (which a
# controller, not a Windows machine, takes from the zip), the sample printers nor SHA256SUMS.
#   korvane_build_msi PREFIX ARCH VERSION OUTPUT
korvane_build_msi() {
  local prefix=$1 arch=$2 version=$3 output=$4 work name folders
  local msi_arch=${KORVANE_MSI_ARCH[$arch]:-} program_files=ProgramFilesFolder win64=no
  [[ -n $msi_arch ]] || korvane_die "no Windows Installer architecture for $arch"
  [[ $arch == win64 ]] && program_files=ProgramFiles64Folder win64=yes
  work=$(mktemp -d)
  name=$(basename "$prefix")
  # The module's program, which the zip ships in the collection alone.
  local settings
  settings=$(cd "$prefix" && find share/ansible_collections -type f -name 'korvane_settings*.exe' | sort | head -n 1)
  [[ -n $settings ]] || korvane_die "no korvane_settings program in the collection of $prefix"

  # Every file but bin\'s (which korvane.wxs names itself), as components under INSTALLDIR.
  (cd "$prefix" && find . -type f ! -path './bin/*' ! -path './share/ansible_collections/*' \
    ! -name 'SHA256SUMS*' | sed 's|^\./||' | LC_ALL=C sort) | sed "s|^|$name/|" |
    wixl-heat -p "$name/" --directory-ref INSTALLDIR --component-group KorvaneFiles \
      --var var.SourceDir --win64 >"$work/files.wxs"
  rm -f "$output"
  (cd "$(dirname "$prefix")" && wixl -a "$msi_arch" -D Version="$version" -D Arch="$msi_arch" \
    -D UpgradeCode="${KORVANE_MSI_UPGRADE_CODE[$arch]}" -D ProgramFilesFolder="$program_files" \
    -D Win64="$win64" -D SourceDir="$name" -D SettingsProgram="$settings" -o "$output" "$KORVANE_ROOT/cmake/korvane.wxs" \
    "$work/files.wxs")

  # What wixl does not write: the system PATH entry of bin\ (appended on install, removed on
  # uninstall: "=-*", "[~];" before the value), with the actions that carry it out, and every
  # folder of the installation made and removed with the tools' component, the deepest first (the
  # file removal takes away only the folders that hold files, not their parents).
  printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n' \
    >"$work/Environment.idt"
  printf 'KorvanePath\t=-*PATH\t[~];[BINDIR]\tKorvaneExe\n' >>"$work/Environment.idt"
  folders=$(msiinfo export "$output" Directory | tail -n +4 | tr -d '\r' | awk -F'\t' '
    { parent[$1] = $2 }
    END {
      for (d in parent) {
        depth = 0; under = 0
        for (p = d; p != ""; p = parent[p]) { if (p == "INSTALLDIR") under = 1; depth++ }
        if (under) print depth "\t" d
      }
    }' | sort -k1,1nr -k2,2 | cut -f2)
  printf 'Directory_\tComponent_\ns72\ts72\nCreateFolder\tDirectory_\tComponent_\n' \
    >"$work/CreateFolder.idt"
  sed 's/$/\tKorvaneExe/' <<<"$folders" >>"$work/CreateFolder.idt"
  msibuild "$output" -i "$work/Environment.idt" -i "$work/CreateFolder.idt" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveFolders', 3600)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('CreateFolders', 3700)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
  rm -rf "$work"
}
