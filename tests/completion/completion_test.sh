#!/usr/bin/env bash
# Loads each completion script in this non-interactive bash, with none of the
# bash-completion package's helpers defined, fills COMP_WORDS and COMP_CWORD
# as bash does for a partly typed word, calls the script's function and
# compares COMPREPLY with what is expected: the same words, in C order (bash
# sorts them itself before it shows them).
#   completion_test.sh completions_dir
set -uo pipefail
completions=$1
export LC_ALL=C
unset -f _init_completion _filedir _comp_initialize _comp_compgen_filedir 2>/dev/null
# shellcheck source=/dev/null
source "$completions/farlink-mapsift.bash" || { echo "farlink-mapsift.bash does not load"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/here"
cd "$work/here" || exit 1
touch game.exe game.ovl world.wld other.wld 'my game.exe'
mkdir mods
touch mods/big.exe

passed=0 failed=0
# check "expected words, | between" command word...: the last word is the one
# being completed.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  local function
  function=$(complete -p "$1" 2>/dev/null | sed -n 's/^complete -F \([^ ]*\) .*/\1/p')
  if [ -z "$function" ]; then
    echo "no completion function for $1"
    failed=$((failed + 1))
    return
  fi
  COMPREPLY=(stale)
  "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>"$work/stderr"
  local got
  got=$(((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
  if [ "$got" = "$expected" ] && [ ! -s "$work/stderr" ]; then
    passed=$((passed + 1))
  else
    printf '%s\n  got:      %s\n  expected: %s\n' "$(printf '[%s] ' "$@")" "$got" "$expected"
    cat "$work/stderr"
    failed=$((failed + 1))
  fi
}

# Options: every one for a lone "-", the matching ones for a prefix.
check '--dry-run' farlink --dr
check '--backup|--directory=|--dry-run|--find|--help|--json|--version|-C|-V|-b|-f|-h|-j|-n' farlink -
check '--backup|--directory=|--dry-run|--find|--help|--json|--version' farlink game.ovl --
check '--json' farlink --j
check '--find' farlink game.ovl game.exe,1a2,f000 --f
check '--stable' mapsift --st
check '--diff|--help|--json|--stable|--version|-V|-d|-h|-j|-s' mapsift -
check '--json' mapsift -d --js
check '--diff' mapsift world.wld --d
# After "--" a word that begins with "-" is a file name.
check '' farlink -- -

# farlink's first operand: any path.
check 'game.exe|game.ovl' farlink ga
check 'mods|my game.exe' farlink -n m
check 'mods/big.exe' farlink mods/
# The second: idc, and the plain names of files here, each with its comma;
# no directory, no name with a blank.
check 'game.exe,|game.ovl,|idc,|other.wld,|world.wld,' farlink game.ovl ''
check 'game.exe,|game.ovl,' farlink -b game.ovl g
check 'idc,' farlink game.ovl I
check '' farlink game.ovl m
check '' farlink game.ovl mods/
check '' farlink game.ovl game.exe,1
check 'game.exe,|game.ovl,|idc,|other.wld,|world.wld,' farlink -- - ''
# No third operand.
check '' farlink game.ovl game.exe,1a2,f000 ''
# -C takes a directory, in its own word or after its letter or "=", and the
# operands are then offered from there, each further -C from the one before.
check 'mods/' farlink -C ''
check 'mods/' farlink game.ovl -nC m
check '--directory=mods/' farlink --directory=m
check '-Cmods/' farlink -Cm
check 'mods/' farlink --directory ''
check 'big.exe' farlink -C mods b
check 'big.exe,|idc,' farlink -C mods game.ovl ''
check 'big.exe,|idc,' farlink --directory=mods game.ovl ''
check 'big.exe,|idc,' farlink -C . -C mods game.ovl ''
check 'big.exe' farlink -fCmods game.ovl b
check 'idc,' farlink -C nowhere game.ovl ''
check 'game.exe,|game.ovl,' farlink -C mods -C .. game.ovl g
# With --find the second operand is the EXE's path: any path, wherever the
# option stands, also in a bundle.
check 'mods|my game.exe' farlink --find game.ovl m
check 'mods/big.exe' farlink game.ovl --find mods/
check 'mods/big.exe' farlink -nf game.ovl mods/b

# mapsift: one world file, or two with --diff.
check 'world.wld' mapsift w
check 'other.wld' mapsift -s o
check '' mapsift world.wld o
check 'other.wld' mapsift --diff world.wld o
check 'mods/big.exe' mapsift world.wld -d mods/
check 'other.wld' mapsift -sd world.wld o
check '' mapsift -d world.wld other.wld ''

echo "completion: $passed passed, $failed failed"
[ "$failed" = 0 ]
