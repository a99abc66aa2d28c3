#!/usr/bin/env bash
# Checks THIRD-PARTY-NOTICES.txt at the top of an unpacked release against the code its
# binaries hold: for each statically linked component whose code shows in a binary's symbols
# (from the symbols archive), the notices name it and carry its licence's text.
#   check_notices.sh PREFIX SYMBOLS_ZIP NM
set -euo pipefail

prefix=$1 symbols_zip=$2 nm=$3
notices=$prefix/THIRD-PARTY-NOTICES.txt
[[ -s $notices ]] || { echo "FAIL: no THIRD-PARTY-NOTICES.txt at the top of the release"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$symbols_zip" -d "$work"

# A symbol of the component (a pattern of the demangled symbol list), and two texts its notice
# holds: its name or source path in the copyright file, and a line of its licence.
components=(
  "mingw-w64 gdtoa|__gdtoa$|mingw-w64-crt/gdtoa/|David M. Gay"
  "mingw-w64 printf|__mingw_pformat$|mingw-w64-crt/stdio/mingw_pformat.c|Redistributions in binary form must reproduce"
  "mingw-w64 runtime|CRTStartup|Upstream-Name: mingw-w64|Redistributions in binary form must reproduce"
  "winpthreads|pthread_mutex_lock$|mingw-w64-libraries/winpthreads/|Redistributions in binary form must reproduce"
  "libstdc++|__gxx_personality_v0$|libstdc++-v3|GCC RUNTIME LIBRARY EXCEPTION"
  "libgcc|_Unwind_RaiseException$|libgcc (libgcc/|GCC RUNTIME LIBRARY EXCEPTION"
  "libssp|__stack_chk_fail$|libssp|GCC RUNTIME LIBRARY EXCEPTION"
  "CLI11|CLI::App::|Upstream-Name: CLI11|Permission"
  "nlohmann JSON|nlohmann::|Niels Lohmann|Permission is hereby granted"
  "cpp-httplib|httplib::Server::|Yuji Hirose|Permission is hereby granted"
  "Boost|boost::beast::|Upstream-Name: Boost|Boost Software License - Version 1.0"
)

failures=0
declare -A seen=()
while IFS= read -r -d '' debug; do
  symbols=$("$nm" -C "$debug" | sed 's/^[0-9a-f]* *[A-Za-z] //')
  for component in "${components[@]}"; do
    IFS='|' read -r label pattern name licence <<<"$component"
    grep -Eq -- "$pattern" <<<"$symbols" || continue
    [[ -n ${seen[$label]:-} ]] && continue
    seen[$label]=1
    if ! grep -qF -- "$name" "$notices" || ! grep -qF -- "$licence" "$notices"; then
      echo "FAIL: ${debug#"$work"/} holds $label, which THIRD-PARTY-NOTICES.txt does not give with its licence"
      failures=$((failures + 1))
    fi
  done
done < <(find "$work" -name '*.debug' -print0)

((${#seen[@]} > 0)) || { echo "FAIL: no known component found in the debug files"; exit 1; }
# Boost: the licences and notices of the libraries linked, not its whole copyright file (which
# covers every Boost library, Boost.Python's files among them), the licence text once.
if [[ -n ${seen[Boost]:-} ]]; then
  if grep -qF 'libs/python/' "$notices"; then
    echo "FAIL: THIRD-PARTY-NOTICES.txt holds Boost's whole copyright file, not the notices of the libraries linked"
    failures=$((failures + 1))
  fi
  if ! grep -qE '^Libraries \(header-only\) whose code the binaries hold: .*asio.*beast' "$notices" ||
    [[ $(grep -c 'Boost Software License - Version 1.0' "$notices") != 1 ]]; then
    echo "FAIL: THIRD-PARTY-NOTICES.txt does not name Boost's Asio and Beast with the Boost Software License once"
    failures=$((failures + 1))
  fi
fi
if ((failures > 0)); then
  exit 1
fi
echo "THIRD-PARTY-NOTICES.txt: $(printf '%s\n' "${!seen[@]}" | sort | paste -sd, | sed 's/,/, /g'), each with its licence"
