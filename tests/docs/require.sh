#!/usr/bin/env bash
# Runs the command after "--" when every tool named before it is there: a
# command on PATH, or a path. A missing tool skips the test (exit 77) on a
# developer's machine, with the line "skipped (<tool>): ..." that ctest's
# summary repeats, and fails it in CI, where .ci/run installs them all. The
# command runs in the C locale, whatever the caller's.
#   require.sh tool... -- command...
tools=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do tools+=("$1"); shift; done
shift
for t in "${tools[@]}"; do
  if [[ $t == */* ]]; then
    [ -e "$t" ] && continue
    why="$t is missing"
    case $t in
      */kaitai-struct-compiler) why="the Kaitai Struct compiler is not installed (npm ci --prefix docs/formats/check)" ;;
    esac
  else
    command -v "$t" >/dev/null 2>&1 && continue
    why="$t is not installed (not found on PATH)"
  fi
  if [ "${CI:-}" = true ]; then
    echo "missing (${t##*/}): $why"
    exit 1
  fi
  echo "skipped (${t##*/}): $why"
  exit 77
done
export LC_ALL=C
exec "$@"
