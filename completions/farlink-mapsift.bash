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
#     are hex numbers of the user's own. -C DIR (--directory=DIR) takes a
#     directory, offered after it; the operands are then taken in DIR (each
#     further -C from the one before), and offered from there.
#   mapsift: the operand is a world file, with -d/--diff the two of them, any
#     paths.
#
# Uses nothing from the bash-completion package, so it works where that is
# not installed (no _init_completion, no _filedir).

# What both tools share: reads the words before the one being completed and
# sets `operands` (how many operands stand before it), `options_end` (a `--`
# among them) and `second_form` (the option $1, in its long form or a bundle
# with the letter $2, was given). The option $5 with the letter $4, where
# given, takes a directory: in its own word after it, or in its word after
# the letter or "="; `dir` is where the operands are taken, "" for here, and
# `wants_dir` says that the word being completed is such a directory (its
# prefix before the directory's name in `dir_prefix`). Then, when the word
# being completed is an option, offers the options $3 and returns 0; else
# returns 1.
_farlink_mapsift_words() {
  local long=$1 letter=$2 options=$3 dir_letter=${4:-} dir_long=${5:-}
  local i word value
  cur=${COMP_WORDS[COMP_CWORD]}
  operands=0 options_end=0 second_form=0 dir="" wants_dir=0 dir_prefix=""
  COMPREPLY=()
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]} value=""
    if ((options_end)) || [[ $word == - || $word != -* ]]; then
      ((i < COMP_CWORD)) && operands=$((operands + 1))
      continue
    elif [[ $word == -- ]]; then
      ((i < COMP_CWORD)) && options_end=1
      continue
    elif [[ -n $dir_long && $word == "$dir_long="* ]]; then
      dir_prefix="$dir_long=" value=${word#"$dir_long="}
    elif [[ -n $dir_letter && ($word == "$dir_long" || $word =~ ^-[^-]*$dir_letter$) ]]; then
      # The directory is the next word.
      if ((i + 1 == COMP_CWORD)); then
        wants_dir=1
        return 1
      fi
      ((i + 1 < COMP_CWORD)) || continue
      i=$((i + 1)) value=${COMP_WORDS[i]}
    elif [[ -n $dir_letter && $word =~ ^(-[^-]*$dir_letter)(.+)$ ]]; then
      dir_prefix=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    fi
    if ((i == COMP_CWORD)); then
      [[ -n $dir_prefix ]] && wants_dir=1 && return 1
      break
    fi
    dir_prefix=""
    if [[ -n $value ]]; then
      if [[ $value == /* || -z $dir ]]; then dir=$value; else dir=$dir/$value; fi
    fi
    [[ $word == "$long" || $word =~ ^-[^-]*$letter ]] && second_form=1
  done
  if ((!options_end)) && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  return 1
}

# Offers every path that begins with the word being completed, as seen from
# the directory `dir` ("" for here): its own names, without `dir`.
_farlink_mapsift_paths() {
  compopt -o filenames 2>/dev/null
  if [[ -z $dir || $cur == /* ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  else
    mapfile -t COMPREPLY < <(cd -- "$dir" 2>/dev/null && compgen -f -- "$cur")
  fi
}

_farlink() {
  local cur operands options_end second_form dir wants_dir dir_prefix
  _farlink_mapsift_words --find f \
    '-b -C -f -h -j -n -V --backup --directory= --dry-run --find --help --json --version' \
    C --directory && return 0
  if ((wants_dir)); then
    # A directory, as seen from the directories before it.
    compopt -o filenames -o nospace 2>/dev/null
    local word=${cur#"$dir_prefix"} name
    while IFS= read -r name; do
      COMPREPLY+=("$dir_prefix$name/")
    done < <(if [[ -z $dir || $word == /* ]]; then compgen -d -- "$word"; else
      cd -- "$dir" 2>/dev/null && compgen -d -- "$word"; fi)
  elif ((operands == 0 || (operands == 1 && second_form))); then
    _farlink_mapsift_paths
  elif ((operands == 1)) && [[ $cur != *,* ]]; then
    # The comma follows at once: no blank after the word.
    compopt -o nospace 2>/dev/null
    local name
    [[ idc, == "${cur,,}"* ]] && COMPREPLY+=("idc,")
    while IFS= read -r name; do
      [[ -f ${dir:+$dir/}$name && $name =~ ^[-_.A-Za-z0-9]+$ ]] && COMPREPLY+=("$name,")
    done < <(if [[ -z $dir ]]; then compgen -f -- "$cur"; else
      cd -- "$dir" 2>/dev/null && compgen -f -- "$cur"; fi)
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
