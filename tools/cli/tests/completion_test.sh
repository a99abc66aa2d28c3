#!/usr/bin/env bash
# The bash completion script offers the tool's commands, options, printer names, value types and
# setting keys:  completion_test.sh TOOL
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd -P)
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/store"
ln -s "$tool" "$work/bin/korvane"
cp "$root"/examples/printers/*.reg "$work/store/"
export PATH=$work/bin:$PATH KORVANE_STORE=$work/store

# shellcheck source=../korvane-completion.bash
source "$root/tools/cli/korvane-completion.bash"

failures=0
# The offers for a command line given as its words, the last one being completed.
check_words() {
  local expected=$1 actual
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _korvane
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ $actual != "$expected " ]]; then
    printf 'FAILED: "%s"\n  expected: %s\n  offered:  %s\n' "$*" "$expected" "$actual"
    failures=$((failures + 1))
  fi
}

# The same for a command line split at its blanks.
check() {
  local line=$1 expected=$2 words
  read -r -a words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  check_words "$expected" "${words[@]}"
}

# After --type, the short names of the help's table of value types, and only they.
types=$(korvane --help | sed -n '/^Value types/,/^[^ ]/s/^  \([a-z-]*\)  .*/\1/p' | sort | tr '\n' ' ')
check "korvane get printer.width --type " "${types% }"
check "korvane set -t font-" "font-pair font-pair-array"

check "korvane " "diff export get history import list printers recover serve set show undo"
check "korvane history --v" "--verify --version"
check "korvane undo ab12cd --f" "--force"
check "korvane im" "import"
check "korvane --js" "--json"
check "korvane import --d" "--dry-run"
check "korvane export --a" "--all"
check "korvane diff x.json --e" "--exit-code"
check "korvane set --v" "--value-file --version"
check "korvane serve --o" "--open"
check "korvane serve --a" "--address-file"
check "korvane -p " "Kitchen Receipt\\ Printer"
check "korvane --printer R" "Receipt\\ Printer"
# A name typed so far with a backslash before its blank, as an earlier completion leaves it.
check_words "Receipt\\ Printer" korvane -p 'Receipt\ P'
check "korvane get -t font-p" "font-pair font-pair-array"
check "korvane get barcode.HRIHeight.FontA" "barcode.HRIHeight.FontA"
check "korvane -p Kitchen set font.TTFS" "font.TTFSEnabled font.TTFSubstitutes"
check "korvane --store $work/store list resolution.1." "resolution.1.x resolution.1.y"
check "korvane get printer.width " ""

((failures == 0)) && echo "the completion offers what the tool takes"
exit $((failures != 0))
