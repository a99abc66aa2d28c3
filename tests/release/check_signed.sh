#!/usr/bin/env bash
# Checks a release that scripts/package --sign made with CERT: every PE file carries an
# Authenticode signature by CERT that osslsigncode verifies, SHA256SUMS holds for the signed
# files, and SHA256SUMS.p7s is a detached signature of SHA256SUMS by CERT that openssl verifies
# (and refuses for a changed SHA256SUMS).
#   check_signed.sh RELEASE_ZIP CERT
set -euo pipefail

zip=$1 cert=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
prefix=$(find "$work" -mindepth 1 -maxdepth 1 -type d)

mapfile -t binaries < <(cd "$prefix" && find . -type f \( -name '*.dll' -o -name '*.exe' \) | sort)
((${#binaries[@]} > 0)) || fail "no binaries in ${zip##*/}"
for binary in "${binaries[@]}"; do
  binary=${binary#./}
  if ! result=$(osslsigncode verify -CAfile "$cert" -in "$prefix/$binary" 2>&1); then
    fail "$binary: the Authenticode signature does not verify"
    sed 's/^/    /' <<<"$result" | tail -n 5
  fi
done

(cd "$prefix" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not hold for the signed files"
[[ -f $prefix/SHA256SUMS.p7s ]] || fail "no SHA256SUMS.p7s"
openssl cms -verify -binary -inform PEM -in "$prefix/SHA256SUMS.p7s" -content "$prefix/SHA256SUMS" \
  -CAfile "$cert" -purpose any -out /dev/null 2>/dev/null || fail "SHA256SUMS.p7s does not verify"
cp "$prefix/SHA256SUMS" "$work/changed"
echo "0000000000000000000000000000000000000000000000000000000000000000  bin/extra.dll" >>"$work/changed"
if openssl cms -verify -binary -inform PEM -in "$prefix/SHA256SUMS.p7s" -content "$work/changed" \
  -CAfile "$cert" -purpose any -out /dev/null 2>/dev/null; then
  fail "SHA256SUMS.p7s verifies a changed SHA256SUMS"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed for the signed ${zip##*/}"
  exit 1
fi
echo "signed ${zip##*/}: ${#binaries[@]} binaries with Authenticode signatures that verify; SHA256SUMS.p7s verifies"
