#!/usr/bin/env bash
# Prints the path of a header-only httplib.h for the mingw build, made once into CACHE_DIR:
#   scripts/lib/httplib-source.sh CACHE_DIR
# Debian's libcpp-httplib-dev holds only the declarations, for its Linux shared library; its
# source package (the same version) holds the header-only form. This unpacks that package, with
# Debian's patches applied, through a private apt configuration of source indices made from the
# system's own sources, so the system's configuration is left as it is.
set -euo pipefail

cache=$1
version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev 2>/dev/null) ||
  { echo "httplib-source: libcpp-httplib-dev is not installed" >&2; exit 1; }
header=$cache/$version/httplib.h
if [[ -f $header ]]; then
  echo "$header"
  exit 0
fi
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "httplib-source: needs $tool (dpkg-dev)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/parts" "$work/archives/partial"
# The system's enabled sources, as source indices.
for file in /etc/apt/sources.list.d/*.sources; do
  [[ -f $file ]] && sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$work/parts/${file##*/}"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $file ]] && sed -nE 's/^deb[[:space:]]+/deb-src /p' "$file" >"$work/parts/$(basename "$file").list"
done
apt=(apt-get -q -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache::Archives=$work/archives"
  -o "APT::Sandbox::User=root")
# A source that cannot be reached is reported by apt; what counts is whether the package is found.
"${apt[@]}" update >&2 || true
(cd "$work" && "${apt[@]}" source --download-only "cpp-httplib=$version" >&2)
(cd "$work" && dpkg-source -x ./*.dsc unpacked >&2)

upstream=${version%%+*}
upstream=${upstream%%-*}
if ! grep -q "^#define CPPHTTPLIB_VERSION \"$upstream\"" "$work/unpacked/httplib.h"; then
  echo "httplib-source: the source package's httplib.h is not version $upstream" >&2
  exit 1
fi
mkdir -p "$cache/$version"
cp "$work/unpacked/httplib.h" "$header.tmp"
mv "$header.tmp" "$header"
echo "$header"
