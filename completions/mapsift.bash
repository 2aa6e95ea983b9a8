# bash completion for mapsift                                   -*- shell-script -*-
#
# Options anywhere among the operands (GNU style: short ones bundle, `--` ends
# them); the operand is a world file, with -d/--diff the two of them, any
# paths.
#
# Uses nothing from the bash-completion package, so it works where that is
# not installed (no _init_completion, no _filedir).

_mapsift() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local i word diff=0 options_end=0 operands=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((options_end)) || [[ $word == - || $word != -* ]]; then
      operands=$((operands + 1))
    elif [[ $word == -- ]]; then
      options_end=1
    elif [[ $word == --diff || $word =~ ^-[^-]*d ]]; then
      diff=1
    fi
  done

  if ((!options_end)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '-d -h -s -V --diff --help --stable --version' -- "$cur")
    return 0
  fi

  if ((operands == 0 || (operands == 1 && diff))); then
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
  return 0
}
complete -F _mapsift mapsift
