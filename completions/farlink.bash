# bash completion for farlink                                   -*- shell-script -*-
#
# Options anywhere among the operands (GNU style: short ones bundle, `--` ends
# them). The first operand is the overlay file, any path. The second is, with
# -f/--find, the EXE's path, any path too; otherwise the action operand,
# whose first field is either `idc` or the name of the EXE to patch, a plain
# file name in the current directory (letters, digits, -, _ and . alone: the
# patcher takes no directory part), so only such names and `idc,` are offered,
# each with its comma. The fields after the comma are hex numbers of the
# user's own.
#
# Uses nothing from the bash-completion package, so it works where that is
# not installed (no _init_completion, no _filedir).

_farlink() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word find=0 options_end=0 operands=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((options_end)) || [[ $word == - || $word != -* ]]; then
      operands=$((operands + 1))
    elif [[ $word == -- ]]; then
      options_end=1
    elif [[ $word == --find || $word =~ ^-[^-]*f ]]; then
      find=1
    fi
  done

  if ((!options_end)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W \
      '-b -f -h -n -V --backup --dry-run --find --help --version' -- "$cur")
    return 0
  fi

  if ((operands == 0 || (operands == 1 && find))); then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  elif ((operands == 1)) && [[ $cur != *,* ]]; then
    # The comma follows at once: no blank after the word.
    compopt -o nospace 2>/dev/null
    local name
    [[ idc, == "${cur,,}"* ]] && COMPREPLY+=("idc,")
    while IFS= read -r name; do
      [[ -f $name && $name =~ ^[-_.A-Za-z0-9]+$ ]] && COMPREPLY+=("$name,")
    done < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _farlink farlink
