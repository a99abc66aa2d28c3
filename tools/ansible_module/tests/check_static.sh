#!/usr/bin/env bash
# Checks that the collection's Linux program is stripped (Ansible copies it for every task) and
# runs on any Linux of its architecture: it asks
# nothing of the machine's C library or C++ runtime (no program interpreter, no dynamic
# section, so no library and no symbol version it needs), and the Linux version its start-up
# code needs (the ABI note) is no later than the baseline given.
#   check_static.sh PROGRAM BASELINE       e.g.  check_static.sh korvane_settings_linux_x86_64 3.2.0
set -euo pipefail

program=$1 baseline=$2
headers=$(readelf --program-headers --wide "$program")
if grep -q 'INTERP' <<<"$headers"; then
  echo "FAIL: $program names a program interpreter: $(readelf -p .interp "$program" | grep -o '/[^ ]*')"
  exit 1
fi
if grep -q 'DYNAMIC' <<<"$headers"; then
  echo "FAIL: $program has a dynamic section; it needs:"
  readelf --dynamic "$program" | grep NEEDED || true
  objdump -T "$program" | grep -o '(GLIBC[^)]*)\|(GLIBCXX[^)]*)\|(CXXABI[^)]*)' | sort -uV | tail -n 3
  exit 1
fi
if readelf --sections --wide "$program" | grep -q -e ' \.symtab ' -e ' \.debug_'; then
  echo "FAIL: $program is not stripped"
  exit 1
fi
needs=$(readelf --notes "$program" | sed -n 's/.*OS: Linux, ABI: \([0-9.]*\).*/\1/p' | head -n 1)
[[ -n $needs ]] || { echo "FAIL: $program carries no ABI note"; exit 1; }
if [[ $(printf '%s\n%s\n' "$needs" "$baseline" | sort -V | tail -n 1) != "$baseline" ]]; then
  echo "FAIL: $program needs Linux $needs, later than the baseline $baseline"
  exit 1
fi
echo "$program: stripped, statically linked, needs Linux $needs or later (baseline $baseline)"
