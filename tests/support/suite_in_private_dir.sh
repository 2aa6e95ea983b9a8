#!/usr/bin/env bash
# The whole suite (this tree's tests but those labelled suite) run as root
# with the build tree below a directory that only root may enter, as a clone
# in /root is: the tests that run as another user must give that user what
# it needs, and pass. In a mount namespace of its own, a tmpfs of mode 0700
# is put over the build tree's parent, and the build tree (and the source
# tree, where it lay there) bound back at their own paths, which the tests
# were built with.
#   suite_in_private_dir.sh source_dir build_dir
set -uo pipefail
source=$(cd "$1" && pwd -P) build=$(cd "$2" && pwd -P)
here=$(cd "$(dirname "$0")" && pwd)
skip() {
  if [ "${CI:-}" = true ]; then echo "missing: $*"; exit 1; fi
  echo "skipped (private directory): $*"
  exit 77
}
[ "$(id -u)" = 0 ] || skip "only root can put a private directory over the build tree's parent"
parent=$(dirname "$build")
[ "$parent" != / ] || skip "the build tree lies at the root"
# A mount namespace whose mounts reach no other (not in a chroot, whose
# root is no mount point).
unshare -m --propagation private true 2>/dev/null ||
  skip "no private mount namespace can be made here (a chroot?)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
"$here/copy_test_tree.sh" "$build" "$work/tree"
mkdir "$work/build" "$work/source"

# The trees under the private parent, bound back; the suite run where the
# copy of the ctest files lies.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 parent=$2 build=$3 source=$4
mount --bind "$build" "$work/build"
case $source/ in "$parent"/*) mount --bind "$source" "$work/source" ;; esac
mount -t tmpfs -o mode=0700 private "$parent"
mkdir -p "$build"
mount --bind "$work/build" "$build"
case $source/ in "$parent"/*) mkdir -p "$source" && mount --bind "$work/source" "$source" ;; esac
mode=$(stat -c %a "$parent")
[ "$mode" = 700 ] || { echo "the parent's mode is $mode"; exit 1; }
cd "$work/tree"
# A user who is not root cannot reach the tree.
if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$build/overlay/farlink" 2>/dev/null; then
  echo "another user still reaches $build"
  exit 1
fi
exec ctest -j8 -LE '^suite$' --output-on-failure
INSIDE
unshare -m --propagation private bash "$work/inside.sh" "$work" "$parent" "$build" "$source" \
  >"$work/suite.log" 2>&1
status=$?
grep -q '^100% tests passed' "$work/suite.log" || status=1
if [ $status != 0 ]; then
  cat "$work/suite.log"
  echo "FAILED: the suite below a private $parent"
  exit 1
fi
tail -n 25 "$work/suite.log"
echo "the suite passed with $parent private (mode 0700) to root"
