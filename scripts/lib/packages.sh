# The Debian packages that building and testing need, and their installation when missing.
# Source it after common.sh. Installing needs root; without root a missing package is an error
# that names what to install.

# Native build: the library, the tool (its argument and JSON parsers and its HTTP server's
# Boost.Beast and Boost.Asio are header-only; the mingw build takes the same headers; zlib
# compresses the change journal's older records).
KORVANE_PACKAGES_NATIVE=(cmake ninja-build g++ pkgconf libcli11-dev nlohmann-json3-dev
  libboost1.74-dev zlib1g-dev)
# Native tests: GoogleTest and GoogleMock (libraries and CMake files; the sources in
# /usr/src/googletest are also built for Windows), cpp-httplib, the server test's HTTP client
# (found through pkg-config), and clang, which compiles the public header as each C standard.
KORVANE_PACKAGES_NATIVE_TESTS=(googletest libgtest-dev libgmock-dev libcpp-httplib-dev clang)
# Windows build and running it: mingw-w64 (the DLL in the win32 thread model, korvane.exe in the
# posix one) and 32-bit Wine; korvane.exe's HTTP server takes the native build's Boost headers,
# and its change journal zlib (for both Windows builds).
KORVANE_PACKAGES_WIN32=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine
  wine32:i386 libboost1.74-dev libz-mingw-w64-dev)
# The 64-bit Windows build and running it: mingw-w64 x86_64 (both thread models, as above) and
# 64-bit Wine, whose prefix runs the 32-bit programs too.
KORVANE_PACKAGES_WIN64=(g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64)
# Source checks.
KORVANE_PACKAGES_CHECKS=(clang-format)
# Hardening: libFuzzer with clang's sanitizer runtime, and valgrind's memcheck.
KORVANE_PACKAGES_HARDENING=(clang libclang-rt-dev valgrind)
# Benchmarks: Google Benchmark for the native ones (the Win32 ones have a harness of their own).
KORVANE_PACKAGES_BENCH=(libbenchmark-dev)
# Release: the reference built from the public header, the Microsoft-format import library and
# the consumer built for the Microsoft ABI (clang-cl from clang-tools, lld-link, llvm-dlltool),
# the archive, pkg-config for the check of korvane.pc, Authenticode signing (osslsigncode) and
# the checksums' signature (openssl), gdb for the check of the debug files, and the Windows
# Installer packages (wixl, and msitools' msibuild and msiinfo).
KORVANE_PACKAGES_RELEASE=(doxygen clang clang-tools lld llvm zip unzip pkgconf osslsigncode openssl
  gdb wixl msitools)
# `korvane serve`: the HTTP server's headers, its test's HTTP client, and the browser test's
# Chromium, its driver and Selenium.
KORVANE_PACKAGES_SERVE=(libboost1.74-dev libcpp-httplib-dev chromium chromium-driver python3-selenium)
# npm, for the browser test's accessibility checker (scripts/lib/axe.sh), where the machine has
# none of its own.
KORVANE_PACKAGES_NPM=(npm)
# The Ansible module's tests: ansible-core, ansible-lint, and what ansible-test's sanity tests use
# (voluptuous for validate-modules, pylint, pycodestyle for pep8, yamllint, PyYAML, venv), and
# file, which tells a stripped program; the SSH server and client of the fleet test's SSH hosts
# (its own sshd on loopback).
KORVANE_PACKAGES_ANSIBLE=(ansible-core ansible-lint python3-voluptuous pylint python3-pycodestyle
  yamllint python3-yaml python3-venv file openssh-server openssh-client)

korvane_package_installed() {
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}

korvane_missing_packages() {
  local package
  for package in "$@"; do
    korvane_package_installed "$package" || printf '%s\n' "$package"
  done
}

# Installs those of the given packages that are missing. Does nothing, and runs no apt-get,
# when all are installed.
korvane_ensure_packages() {
  command -v dpkg-query >/dev/null || korvane_die "needs a Debian system (dpkg-query not found)"
  local missing
  mapfile -t missing < <(korvane_missing_packages "$@")
  if ((${#missing[@]} == 0)); then
    return 0
  fi

  local needs_i386=0 package
  for package in "${missing[@]}"; do
    [[ $package == *:i386 ]] && needs_i386=1
  done

  if ((EUID != 0)); then
    local advice="apt-get install ${missing[*]}"
    if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
      advice="dpkg --add-architecture i386 && apt-get update && $advice"
    fi
    korvane_die "missing Debian packages: ${missing[*]}
run this script as root to install them, or install them yourself: $advice"
  fi

  korvane_note "installing: ${missing[*]}"
  if ((needs_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"

  mapfile -t missing < <(korvane_missing_packages "$@")
  if ((${#missing[@]} != 0)); then
    korvane_die "still missing after apt-get install: ${missing[*]}"
  fi
}
