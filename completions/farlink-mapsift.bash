# bash completion for farlink and mapsift                       -*- shell-script -*-
#
# Installed once for each tool, under its name: bash-completion loads the
# file named after the command, and either copy defines both.
#
# Options anywhere among the operands (GNU style: short ones bundle, `--` ends
# them).
#   farlink: the first operand is the overlay file, any path. The second is,
#     with -f/--find, the EXE's path, any path too; otherwise the action
#     operand, whose first field is either `idc` or the name of the EXE to
#     patch, a plain file name in the current directory (letters, digits, -,
#     _ and . alone: the patcher takes no directory part), so only such names
#     and `idc,` are offered, each with its comma. The fields after the comma
#     are hex numbers of the user's own.
#   mapsift: the operand is a world file, with -d/--diff the two of them, any
#     paths.
#
# Uses nothing from the bash-completion package, so it works where that is
# not installed (no _init_completion, no _filedir).

# What both tools share: reads the words before the one being completed and
# sets `operands` (how many operands stand before it), `options_end` (a `--`
# among them) and `second_form` (the option $1, in its long form or a bundle
# with the letter $2, was given). Then, when the word being completed is an
# option, offers the options $3 and returns 0; else returns 1.
_farlink_mapsift_words() {
  local long=$1 letter=$2 options=$3
  local i word
  cur=${COMP_WORDS[COMP_CWORD]}
  operands=0 options_end=0 second_form=0
  COMPREPLY=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((options_end)) || [[ $word == - || $word != -* ]]; then
      operands=$((operands + 1))
    elif [[ $word == -- ]]; then
      options_end=1
    elif [[ $word == "$long" || $word =~ ^-[^-]*$letter ]]; then
      second_form=1
    fi
  done
  if ((!options_end)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  return 1
}

# Offers every path that begins with the word being completed.
_farlink_mapsift_paths() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

_farlink() {
  local cur operands options_end second_form
  _farlink_mapsift_words --find f \
    '-b -f -h -j -n -V --backup --dry-run --find --help --json --version' && return 0
  if ((operands == 0 || (operands == 1 && second_form))); then
    _farlink_mapsift_paths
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

_mapsift() {
  local cur operands options_end second_form
  _farlink_mapsift_words --diff d \
    '-d -h -j -s -V --diff --help --json --stable --version' && return 0
  if ((operands == 0 || (operands == 1 && second_form))); then
    _farlink_mapsift_paths
  fi
  return 0
}
complete -F _mapsift mapsift
