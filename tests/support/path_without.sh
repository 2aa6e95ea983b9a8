#!/usr/bin/env bash
# Makes DIR a directory of links to every program on PATH but the named ones
# (each under its name, the first found winning), and prints DIR: a PATH of
# it alone stands for this machine without those tools.
#   path_without.sh DIR tool...
set -euo pipefail
dir=$1
shift
mkdir -p "$dir"
declare -A left_out
for t in "$@"; do left_out[$t]=1; done
IFS=: read -r -a dirs <<<"$PATH"
for d in "${dirs[@]}"; do
  [ -d "$d" ] || continue
  for f in "$d"/*; do
    name=${f##*/}
    [ -x "$f" ] && [ ! -d "$f" ] || continue
    [ -z "${left_out[$name]:-}" ] || continue
    [ -e "$dir/$name" ] || [ -L "$dir/$name" ] || ln -s "$f" "$dir/$name"
  done
done
echo "$dir"
