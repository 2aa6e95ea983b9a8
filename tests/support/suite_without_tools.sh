#!/usr/bin/env bash
# The whole suite on a machine without the optional tools (support/tools.txt),
# stood for by a PATH without them:
#  - the configure step names each missing tool, the tests it skips, and one
#    apt-get line that brings them all;
#  - the suite (this tree's tests but those labelled suite) passes, ctest's
#    summary gives the reason of every test that did not run, and those are
#    the tests the configure step named;
#  - under CI=true each of them fails.
#   suite_without_tools.sh source_dir build_dir
set -uo pipefail
source=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The tests that run as another user look their programs up on this PATH too.
chmod 755 "$work"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

mapfile -t tools < <(awk '/^[^# ]/ { print $1 }' "$here/tools.txt")
mapfile -t packages < <(awk '/^[^# ]/ { print $2 }' "$here/tools.txt")
bare=$("$here/path_without.sh" "$work/bin" "${tools[@]}")
for t in "${tools[@]}"; do
  if PATH=$bare command -v "$t" >/dev/null; then fail "$t is still on the PATH without it"; fi
done

# The configure step, in a tree of its own.
PATH=$bare cmake -S "$source" -B "$work/configured" -G Ninja >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the configure step failed"; }
for t in "${tools[@]}"; do
  grep -q "^-- Missing test tool $t (" "$work/configure.log" || fail "the configure step does not name $t"
done
kaitai="$source/docs/formats/check/node_modules/kaitai-struct-compiler"
line="sudo apt-get install ${packages[*]}"
[ -e "$kaitai" ] || line="$line npm"
grep -qxF -- "--   $line" "$work/configure.log" || fail "no line '$line' in the configure step's output"
# Every test the configure step names, GoogleTest cases and added tests
# (readme_examples passes, skipping examples).
sed -n 's/^-- Missing test tool [^,]*, so th[a-z]* skips*: //p' "$work/configure.log" |
  tr ',' '\n' | sed 's/^ *//; s/ (.*//' | grep -v '^readme_examples$' | sort -u >"$work/named"

# The suite, in a copy of the ctest files so that its log stays apart.
"$here/copy_test_tree.sh" "$build" "$work/tree"
(cd "$work/tree" && env -u CI PATH="$bare" ctest -j8 -LE '^suite$' --output-on-failure) \
  >"$work/suite.log" 2>&1 || { cat "$work/suite.log"; fail "the suite failed without the tools"; }
grep -q '^100% tests passed' "$work/suite.log" || fail "the suite ran no test, or not all passed"
sed -n 's/^\t *[0-9]* - \(.*\) (Skipped)$/\1/p' "$work/suite.log" | sort -u >"$work/all_skipped"
# Each with its reason in the summary; those for a missing tool are compared
# with the configure step's list (another reason, such as no mount namespace
# in a chroot, may skip more).
: >"$work/skipped"
while IFS= read -r t; do
  grep -qE "^	$t: .+" "$work/suite.log" || fail "ctest's summary gives no reason for $t"
  grep -qE "^	$t: (skipped \([^)]*\): )?.* is not installed" "$work/suite.log" && echo "$t" >>"$work/skipped"
done <"$work/all_skipped"
[ -s "$work/skipped" ] || fail "no test was skipped for a missing tool"
grep -q "^	readme_examples: skipped (jq): README.md:[0-9]*$" "$work/suite.log" ||
  fail "readme_examples does not name its skipped jq example"
if ! diff -u "$work/named" "$work/skipped" >"$work/diff"; then
  cat "$work/diff"
  fail "the tests skipped (+) are not those the configure step named (-): a GoogleTest case must say REQUIRE_TOOL in its own body"
fi

# Under CI=true each of them fails, and readme_examples too.
regex="^($(paste -sd'|' "$work/skipped" | sed 's/\./\\./g')|readme_examples)\$"
(cd "$work/tree" && CI=true PATH="$bare" ctest -j8 -R "$regex") >"$work/ci.log" 2>&1 &&
  fail "the suite passed under CI=true without the tools"
expected=$(($(wc -l <"$work/skipped") + 1))
grep -q "0% tests passed, $expected tests failed out of $expected" "$work/ci.log" ||
  { tail -n 20 "$work/ci.log"; fail "under CI=true not every one of the $expected tests failed"; }

if [ $failed = 0 ]; then
  echo "without ${tools[*]}: $(wc -l <"$work/skipped") tests skipped, each with its reason; all failed under CI=true"
fi
exit $failed
