# The Windows Installer packages of a release, with wixl and msibuild (Debian's wixl and
# msitools). Source it after common.sh; it defines functions only.

# The UpgradeCode of each architecture's package: the same for every version, so that a newer
# version replaces an older one (never change them).
declare -A KORVANE_MSI_UPGRADE_CODE=(
  [win32]=5B0E2C4A-7F1D-4E8B-A3C6-9D2F4B7E1A30
  [win64]=8E3B6F0A-3D5C-4C1E-9A47-2F6B1D9C7E51)
# The package's architecture in its name: korvane-VERSION-x86.msi, korvane-VERSION-x64.msi.
declare -A KORVANE_MSI_ARCH=([win32]=x86 [win64]=x64)

# A name-based UUID (version 5) in the registry's form, upper case: korvane_msi_uuid NAMESPACE NAME
korvane_msi_uuid() {
  python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$1" "$2"
}

# The ProductCode of one version of one architecture: the same for every build of that version,
# so that a package of a version already installed repairs it instead of installing beside it.
korvane_msi_product_code() {
  korvane_msi_uuid "${KORVANE_MSI_UPGRADE_CODE[$1]}" "product $2"
}

# The file version of a PE file's version resource (its VS_FIXEDFILEINFO), as A.B.C.D; nothing
# for a file without one.
korvane_pe_file_version() {
  python3 - "$1" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at >= 0 and at + 16 <= len(data):
    ms, ls = struct.unpack_from("<II", data, at + 8)
    print("%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
PYTHON
}

# Builds OUTPUT.msi from an installed prefix of the release (PREFIX, a folder whose files go under
# Program Files\Korvane, the 64-bit Program Files for win64): korvane.dll, korvane.exe and
# korvane_settings.exe in bin\, which goes on the system PATH, the header, the import libraries,
# the CMake package, the documentation and the notices; not the Ansible collection (which a
# controller, not a Windows machine, takes from the zip), the sample printers, the mingw-w64
# toolchain file (for Linux build hosts) nor SHA256SUMS.
#   korvane_build_msi PREFIX ARCH VERSION OUTPUT
# The package is the same bytes for the same PREFIX, ARCH, VERSION and SOURCE_DATE_EPOCH (its
# summary's times; the files' times are those of PREFIX): the ProductCode comes from the version
# and architecture, the folders' identifiers from their paths, and the PackageCode from the
# package's content.
korvane_build_msi() {
  local prefix=$1 arch=$2 version=$3 output=$4 work name folders product_code
  local msi_arch=${KORVANE_MSI_ARCH[$arch]:-} program_files=ProgramFilesFolder win64=no
  output=$(realpath -m "$output")
  [[ -n $msi_arch ]] || korvane_die "no Windows Installer architecture for $arch"
  [[ $arch == win64 ]] && program_files=ProgramFiles64Folder win64=yes
  [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || korvane_die "not a version of three numbers: $version"
  product_code=$(korvane_msi_product_code "$arch" "$version")
  work=$(mktemp -d)
  name=$(basename "$prefix")
  # The module's program, which the zip ships in the collection alone.
  local settings
  settings=$(cd "$prefix" && find share/ansible_collections -type f -name 'korvane_settings*.exe' | sort | head -n 1)
  [[ -n $settings ]] || korvane_die "no korvane_settings program in the collection of $prefix"

  # Every file but bin\'s (which korvane.wxs names itself), as components under INSTALLDIR.
  # wixl-heat names folders at random: each gets the name of its place in the list instead.
  (cd "$prefix" && find . -type f ! -path './bin/*' ! -path './share/ansible_collections/*' \
    ! -path ./lib/cmake/Korvane/mingw-w64.cmake ! -name 'SHA256SUMS*' | sed 's|^\./||' |
    LC_ALL=C sort) | sed "s|^|$name/|" |
    wixl-heat -p "$name/" --directory-ref INSTALLDIR --component-group KorvaneFiles \
      --var var.SourceDir --win64 |
    awk '{
      while (match($0, /Id="dir[0-9A-F]+"/)) {
        id = substr($0, RSTART + 4, RLENGTH - 5)
        if (!(id in named)) named[id] = sprintf("Folder%04d", ++folders)
        $0 = substr($0, 1, RSTART - 1) "Id=\"" named[id] "\"" substr($0, RSTART + RLENGTH)
      }
      print
    }' >"$work/files.wxs"
  rm -f "$output"
  (cd "$(dirname "$prefix")" && wixl -a "$msi_arch" -D Version="$version" -D Arch="$msi_arch" \
    -D ProductCode="$product_code" -D UpgradeCode="${KORVANE_MSI_UPGRADE_CODE[$arch]}" \
    -D ProgramFilesFolder="$program_files" -D Win64="$win64" -D SourceDir="$name" \
    -D SettingsProgram="$settings" -o "$output" "$KORVANE_ROOT/cmake/korvane.wxs" "$work/files.wxs")

  # What wixl does not write:
  # - the system PATH entry of bin\ (made on install, removed on uninstall: "=-*"), ahead of the
  #   entries already there ("[~]" after it): an entry so placed is removed with its separator,
  #   where an appended one leaves an empty entry behind (Wine's installer);
  # - every folder of the installation made and removed with the tools' component, the deepest
  #   first (the file removal takes away only the folders that hold files, not their parents);
  # - the refusal of a per-user install (the package writes Program Files and the system PATH);
  # - the install location and the documentation's places for Add/Remove Programs (formatted
  #   properties, set once the folders are known);
  # - the file versions of the binaries, from their version resources.
  printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\n' \
    >"$work/Environment.idt"
  printf 'KorvanePath\t=-*PATH\t[BINDIR];[~]\tKorvaneExe\n' >>"$work/Environment.idt"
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
  printf 'Condition\tDescription\ns255\tl255\nLaunchCondition\tCondition\n' >"$work/LaunchCondition.idt"
  printf 'ALLUSERS = 1\tKorvane installs for all users of the machine only (Program Files and the system PATH): run msiexec without ALLUSERS, or with ALLUSERS=1.\n' \
    >>"$work/LaunchCondition.idt"
  printf 'Action\tType\tSource\tTarget\ns72\ti2\tS72\tS255\nCustomAction\tAction\n' >"$work/CustomAction.idt"
  printf 'KorvaneInstallLocation\t51\tARPINSTALLLOCATION\t[INSTALLDIR]\n' >>"$work/CustomAction.idt"
  printf 'KorvaneHelpLink\t51\tARPHELPLINK\t[INSTALLDIR]docs\\windows.md\n' >>"$work/CustomAction.idt"
  printf 'KorvaneAboutLink\t51\tARPURLINFOABOUT\t[INSTALLDIR]README.md\n' >>"$work/CustomAction.idt"
  # The binaries are bin\'s files (korvane.wxs), korvane_settings.exe from the collection.
  local queries=() id long file version
  while IFS=$'\t' read -r id long; do
    file=$prefix/bin/$long
    [[ $long == korvane_settings.exe ]] && file=$prefix/$settings
    version=$(korvane_pe_file_version "$file")
    [[ -n $version ]] || korvane_die "$file has no version resource"
    queries+=(-q "UPDATE File SET Version = '$version', Language = '1033' WHERE File = '$id'")
  done < <(msiinfo export "$output" File | tail -n +4 | tr -d '\r' |
    awk -F'\t' '{ sub(/.*\|/, "", $3) } $3 ~ /\.(dll|exe)$/ { print $1 "\t" $3 }')
  msibuild "$output" -i "$work/Environment.idt" -i "$work/CreateFolder.idt" \
    -i "$work/LaunchCondition.idt" -i "$work/CustomAction.idt" \
    -q "INSERT INTO Property (Property, Value) VALUES ('ARPNOMODIFY', '1')" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('KorvaneInstallLocation', 1010)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('KorvaneHelpLink', 1011)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('KorvaneAboutLink', 1012)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveFolders', 3600)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('CreateFolders', 3700)" \
    -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)" \
    "${queries[@]}"

  # The summary: its times the release's, its PackageCode (revision number) named after the
  # package's content with a fixed code in its place.
  local when
  when=$(date -u -d "@${SOURCE_DATE_EPOCH:?the release time}" '+%Y/%m/%d %H:%M:%S')
  korvane_msi_summary "$output" "$work" "{00000000-0000-0000-0000-000000000000}" "$when"
  korvane_msi_summary "$output" "$work" \
    "{$(korvane_msi_uuid "${KORVANE_MSI_UPGRADE_CODE[$arch]}" "package $(sha256sum <"$output" | cut -c 1-64)")}" "$when"
  rm -rf "$work"
}

# Sets the summary information's PackageCode and times: korvane_msi_summary MSI WORK CODE TIME
korvane_msi_summary() {
  (cd "$2" && msiinfo export "$1" _SummaryInformation >summary.idt &&
    sed -i -e "s|^9\t.*|9\t$3\r|" -e "s|^\(1[23]\)\t.*|\1\t$4\r|" summary.idt &&
    msibuild "$1" -i summary.idt)
}
