#!/usr/bin/env bash
# Copies the ctest files of the build tree BUILD (each directory's
# CTestTestfile.cmake and the top's CTestCustom.cmake) to DEST, so that a
# ctest run there runs the same tests, on the same binaries, while its log
# and the rest of its Testing/ stay apart from the build tree's own: a run
# inside a running ctest would otherwise overwrite that one's log.
#   copy_test_tree.sh BUILD DEST
set -euo pipefail
build=$1 dest=$2
(cd "$build" && find . -name CTestTestfile.cmake -o -path ./CTestCustom.cmake) |
  while IFS= read -r f; do
    mkdir -p "$dest/$(dirname "$f")"
    cp "$build/$f" "$dest/$f"
  done
