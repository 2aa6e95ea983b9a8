#!/usr/bin/env bash
# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST, in the build tree's
# CTestCustom.cmake), in the tree it tested: below ctest's own list of the
# tests that did not run, says why each was skipped, and which parts of a
# test that passed were skipped, read from the run's log. A GoogleTest case
# tells why in its GTEST_SKIP() message, a script test and readme_examples
# in a line "skipped (<tool>): ...". The arguments are the lines that install
# what the configure step found missing.
#   skipped.sh [install line...]
# While ctest runs it, the run's log is still under its temporary name, to be
# renamed once ctest ends; the last run's log has the final name.
log=Testing/Temporary/LastTest.log
[ -f "$log.tmp" ] && log=$log.tmp
[ -f "$log" ] || exit 0
reasons=$(awk '
  /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, " Test: ") + 7); next }
  /^Output:$/ { output = 1; reason = ""; skipped = 0; next }
  /^<end of output>$/ {
    if (skipped) print "\t" name ": " (reason == "" ? "(no reason given)" : reason)
    output = 0
    next
  }
  !output { next }
  /: Skipped$/ { getline; reason = $0; next }
  /^\[  SKIPPED \] / { skipped = 1; next }
  /^skipped \(/ { print "\t" name ": " $0 }
' "$log")
[ -n "$reasons" ] || exit 0
reasons=$(printf "%s\n" "$reasons" | sort -u)
echo
echo "Skipped, and why:"
printf '%s\n' "$reasons"
if [ $# -gt 0 ]; then
  echo "Every tool the tests use comes with:"
  printf '\t%s\n' "$@"
fi
exit 0
