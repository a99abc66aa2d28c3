# Bash completion for korvane: its commands and options, printer names after -p/--printer, value
# types after -t/--type, and setting keys for get, set and list. Printer names and keys are asked
# of the tool itself (`korvane printers`, `korvane list`), over the store and printer given on the
# line so far. Installed as share/bash-completion/completions/korvane; from the source tree:
#   source tools/cli/korvane-completion.bash

_korvane_commands="printers list get set export import diff serve history show undo recover"
# The value types by the names people type (--type also takes the library's codes, which the
# completion leaves out); the test holds them to the table that `korvane --help` prints.
_korvane_types="integer string record font-pair layout int-array byte-array string-array
  record-array font-pair-array layout-array"

# The options of one command, the global ones included.
_korvane_options() {
  local options="-p --printer --json --store -m --message --journal-limit --help --version"
  case $1 in
    list) options+=" --set-only" ;;
    get) options+=" -t --type" ;;
    set) options+=" -t --type --value-file" ;;
    export) options+=" --all" ;;
    import) options+=" --dry-run" ;;
    diff) options+=" --exit-code" ;;
    serve) options+=" --port --listen --open --address-file" ;;
    history) options+=" --since --limit --verify --check" ;;
    undo) options+=" --dry-run --force" ;;
  esac
  printf '%s\n' "$options"
}

# Offers the lines of standard input that begin with the word being completed, each quoted for the
# shell with backslashes (printer names hold blanks), as the word typed so far may be too.
_korvane_offer() {
  local cur=${1//\\/} line
  while IFS= read -r line; do
    if [[ -n $line && $line == "$cur"* ]]; then
      COMPREPLY+=("$(printf '%q' "$line")")
    fi
  done
}

_korvane() {
  COMPREPLY=()
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local tool=${COMP_WORDS[0]} command="" positional=0 i word
  local -a context=()  # --store and --printer as given, for asking the tool
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --store | -p | --printer)
        if ((i + 1 < COMP_CWORD)); then
          context+=("$word" "${COMP_WORDS[i + 1]}")
        fi
        ((i++))
        ;;
      -t | --type | --value-file | --port | --listen | --address-file | -m | --message | \
        --journal-limit | --since | --limit) ((i++)) ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=$word
        else
          ((positional++))
        fi
        ;;
    esac
  done
  # What the tool will see of those words: without their quotes and backslashes (nothing on the
  # line is evaluated).
  local -a asked=()
  for word in "${context[@]}"; do
    word=${word#[\"\']}
    word=${word%[\"\']}
    asked+=("${word//\\/}")
  done

  case $prev in
    -p | --printer)
      _korvane_offer "$cur" < <("$tool" "${asked[@]}" printers 2>/dev/null)
      return
      ;;
    -t | --type)
      mapfile -t COMPREPLY < <(compgen -W "$_korvane_types" -- "$cur")
      return
      ;;
    --store)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
    --value-file | --address-file)
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_korvane_options "$command")" -- "$cur")
    return
  fi
  if [[ -z $command ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$_korvane_commands" -- "$cur")
    return
  fi
  case $command in
    get | set | list)
      # The key (for list, the pattern) is the first argument after the command.
      if ((positional == 0)); then
        _korvane_offer "$cur" < <("$tool" "${asked[@]}" list 2>/dev/null | cut -d' ' -f1)
      fi
      ;;
    export | import | diff)
      if ((positional == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      ;;
  esac
}

complete -F _korvane korvane
