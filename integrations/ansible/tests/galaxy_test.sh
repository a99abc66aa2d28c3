#!/usr/bin/env bash
# The Galaxy archive as a user gets it: it holds the programs for Linux x86-64, 32-bit and 64-bit
# Windows, the LICENSE and tests/sanity; ansible-galaxy collection install puts it in an empty
# folder; and the installed collection's example playbook runs over two local shops with the
# sample printers, changing both, then nothing.
#   galaxy_test.sh ARCHIVE
set -euo pipefail

archive=$(realpath "$1")
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

listed=$(tar -tzf "$archive")
for file in programs/korvane_settings_linux_x86_64 programs/korvane_settings_windows_x86.exe \
  programs/korvane_settings_windows_x64.exe LICENSE tests/sanity/ignore-2.14.txt; do
  grep -qx "$file" <<<"$listed" || fail "${archive##*/} holds no $file"
done
if grep -v '^tests/sanity/' <<<"$listed" | grep -q '^tests/.'; then
  fail "${archive##*/} holds tests other than tests/sanity"
fi

export HOME=$work/home ANSIBLE_HOME=$work/ansible ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_NOCOLOR=1
mkdir -p "$HOME" "$ANSIBLE_HOME"
: >"$ANSIBLE_CONFIG"
mkdir "$work/collections"
ansible-galaxy collection install "$archive" -p "$work/collections" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "ansible-galaxy collection install ${archive##*/}"; }
collection=$work/collections/ansible_collections/korvane/printer
[[ -x $collection/programs/korvane_settings_linux_x86_64 ]] || fail "the installed collection holds no Linux program"

for shop in shop01 shop02; do
  mkdir -p "$work/shops/$shop"
  cp "$root"/examples/printers/*.reg "$work/shops/$shop/"
done
printf '[shops]\nshop01\nshop02\n\n[shops:vars]\nansible_connection=local\nansible_python_interpreter=/usr/bin/python3\nkorvane_store=%s\n' \
  "$work/shops/{{ inventory_hostname }}" >"$work/inventory.ini"
run() {
  ANSIBLE_COLLECTIONS_PATH=$work/collections ansible-playbook -i "$work/inventory.ini" \
    "$collection/playbooks/receipt-printers.yml" >"$work/run.log" 2>&1 ||
    { cat "$work/run.log"; fail "the installed collection's example playbook failed"; }
  grep -cE '^shop0[12] +: ok=1 +changed='"$1"' +unreachable=0 +failed=0' "$work/run.log" | grep -qx 2 ||
    { cat "$work/run.log"; fail "the example playbook's run did not report changed=$1 on both shops"; }
}
run 1
run 0
echo "${archive##*/}: the programs of Linux x86-64, Windows x86 and x64; installed into an empty folder, its example playbook changed both shops, then nothing"
