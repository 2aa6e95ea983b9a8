#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks its
# fields and content, unpacks it and runs both tools from it.
#   check_package.sh build_dir version examples_dir
set -euo pipefail
build=$1 version=$2 examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
deb=$work/out/farlink-mapsift_${version}_amd64.deb
[ -f "$deb" ] || { echo "no package $deb"; ls "$work/out"; exit 1; }

failed=0
expect() {  # what, actual, expected
  if [ "$2" != "$3" ]; then
    printf '%s:\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
    failed=1
  fi
}

expect "files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')" \
  "./usr/bin/farlink ./usr/bin/mapsift ./usr/share/man/man1/farlink.1 ./usr/share/man/man1/mapsift.1 "
expect "Package" "$(dpkg-deb -f "$deb" Package)" "farlink-mapsift"
expect "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect "Section" "$(dpkg-deb -f "$deb" Section)" "devel"
expect "Depends" "$(dpkg-deb -f "$deb" Depends)" ""
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *@* ]] || { echo "Maintainer without an address: $maintainer"; failed=1; }
[ -n "$(dpkg-deb -f "$deb" Description)" ] || { echo "no Description"; failed=1; }

dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin
expect "farlink --version" "$("$bin/farlink" --version)" "farlink $version"
expect "mapsift --version" "$("$bin/mapsift" --version)" "mapsift $version"
expect "farlink on the example" "$("$bin/farlink" "$examples/game.ovl" | tail -n 1)" \
  "Jump offsets end at 0x30"
expect "mapsift on the example" "$("$bin/mapsift" "$examples/world.wld" | head -n 1)" \
  "--- buf1 = 0x102/258"
# Static binaries name no interpreter and no shared library.
if command -v readelf >/dev/null; then
  expect "farlink's shared libraries" "$(readelf -d "$bin/farlink" | grep -c NEEDED || true)" "0"
fi
[ $failed = 0 ] && echo "package $(basename "$deb") is sound"
exit $failed
