#!/usr/bin/env bash
# Runs the command after "--" when every tool named before it is there. A
# missing tool skips the test (exit 77) on a developer's machine and fails it
# in CI, where .ci/run installs them all.
#   require.sh tool... -- command...
tools=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do tools+=("$1"); shift; done
shift
for t in "${tools[@]}"; do
  if ! command -v "$t" >/dev/null 2>&1 && [ ! -e "$t" ]; then
    if [ "${CI:-}" = true ]; then
      echo "missing: $t"
      exit 1
    fi
    echo "skipped: $t is not installed (.ci/run installs it)"
    exit 77
  fi
done
exec "$@"
