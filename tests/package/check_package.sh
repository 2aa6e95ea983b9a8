#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, checks its
# fields and content, has lintian judge it, unpacks it and runs both tools
# from it; then checks that `cmake --install --strip` lays out the same files.
#   check_package.sh build_dir version source_dir
set -euo pipefail
build=$1 version=$2 source=$3
examples=$source/examples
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

files="./usr/bin/farlink ./usr/bin/mapsift \
./usr/share/bash-completion/completions/farlink ./usr/share/bash-completion/completions/mapsift \
./usr/share/doc/farlink-mapsift/changelog.gz ./usr/share/doc/farlink-mapsift/copyright \
./usr/share/doc/farlink-mapsift/formats/exe_stubs.ksy \
./usr/share/doc/farlink-mapsift/formats/farlink.schema.json \
./usr/share/doc/farlink-mapsift/formats/journal.ksy \
./usr/share/doc/farlink-mapsift/formats/mapsift.schema.json \
./usr/share/doc/farlink-mapsift/formats/overlay.ksy ./usr/share/doc/farlink-mapsift/formats/world.ksy \
./usr/share/lintian/overrides/farlink-mapsift \
./usr/share/man/man1/farlink.1.gz ./usr/share/man/man1/mapsift.1.gz"
expect "files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')" "$files "
expect "Package" "$(dpkg-deb -f "$deb" Package)" "farlink-mapsift"
expect "Version" "$(dpkg-deb -f "$deb" Version)" "$version"
expect "Section" "$(dpkg-deb -f "$deb" Section)" "devel"
expect "Depends" "$(dpkg-deb -f "$deb" Depends)" ""
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer == *@* ]] || { echo "Maintainer without an address: $maintainer"; failed=1; }
[ -n "$(dpkg-deb -f "$deb" Description)" ] || { echo "no Description"; failed=1; }

# Not one error or warning; the override hides statically-linked-binary
# alone. lintian says it runs as root on standard error, which is no tag.
set +e
lint=$(lintian --fail-on error,warning "$deb" 2>&1)
lint_status=$?
set -e
lint=$(grep -v '^running with root privileges is not recommended!$' <<<"$lint" || true)
expect "lintian" "$lint_status: $lint" "0: "
expect "lintian's overrides" "$(lintian --show-overrides "$deb" 2>/dev/null | grep '^O:' | sort)" \
"O: farlink-mapsift: statically-linked-binary [usr/bin/farlink]
O: farlink-mapsift: statically-linked-binary [usr/bin/mapsift]"

dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin
doc=$work/root/usr/share/doc/farlink-mapsift
# The pages and the changelog as gzip -9n makes them: no name, no time stamp.
for f in "$work/root/usr/share/man/man1/farlink.1.gz" "$work/root/usr/share/man/man1/mapsift.1.gz" \
  "$doc/changelog.gz"; do
  name=$(basename "$f" .gz)
  case $name in changelog) plain=$source/packaging/changelog ;; *) plain=$source/docs/$name ;; esac
  expect "$name.gz unpacked" "$(gzip -dc "$f" | cmp - "$plain" && echo same)" "same"
  expect "$name.gz compressed" "$(gzip -9nc "$plain" | cmp - "$f" && echo same)" "same"
done
expect "changelog's version" "$(gzip -dc "$doc/changelog.gz" | head -n 1)" \
  "farlink-mapsift ($version) unstable; urgency=medium"
# The copyright file: six header lines, then the licence's body from LICENSE
# as a Debian field continues, every line indented by one blank and every
# empty line a lone full stop (a blank-only line would end the field). Undone,
# the body is LICENSE after its title and copyright line.
expect "copyright's header" "$(head -n 6 "$doc/copyright")" \
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: farlink-mapsift

Files: *
Copyright: 2026 The farlink and mapsift authors
License: Expat"
expect "copyright's body indented" "$(tail -n +7 "$doc/copyright" | grep -cv '^ [^ ]' || true)" "0"
expect "copyright's body" \
  "$(tail -n +7 "$doc/copyright" | sed -e 's/^ //' -e 's/^\.$//' | cmp - <(tail -n +5 "$source/LICENSE") \
    && echo same)" "same"
for tool in farlink mapsift; do
  expect "$tool's completion" \
    "$(cmp "$work/root/usr/share/bash-completion/completions/$tool" \
      "$source/completions/farlink-mapsift.bash" \
      && echo same)" "same"
done
for format in overlay.ksy exe_stubs.ksy journal.ksy world.ksy farlink.schema.json \
  mapsift.schema.json; do
  expect "format $format" \
    "$(cmp "$doc/formats/$format" "$source/docs/formats/$format" && echo same)" "same"
done
expect "farlink --version" "$("$bin/farlink" --version)" "farlink $version"
expect "mapsift --version" "$("$bin/mapsift" --version)" "mapsift $version"
expect "farlink on the example" "$("$bin/farlink" "$examples/game.ovl" | tail -n 1)" \
  "Jump offsets end at 0x30"
expect "mapsift on the example" "$("$bin/mapsift" "$examples/world.wld" | head -n 1)" \
  "--- buf1 = 0x102/258"
# Static binaries name no interpreter and no shared library; stripped ones
# keep no symbol table and no debugging sections.
expect "farlink's shared libraries" "$(readelf -d "$bin/farlink" | grep -c NEEDED || true)" "0"
for tool in farlink mapsift; do
  expect "$tool's symbols and debugging sections" \
    "$(readelf -S -W "$bin/$tool" | grep -cE ' \.(symtab|debug_[a-z]+) ' || true)" "0"
done

# The README's install line puts the same files under any prefix, stripped.
cmake --install "$build" --prefix "$work/prefix" --strip >"$work/install.log" 2>&1 || {
  cat "$work/install.log"
  exit 1
}
expect "installed files" "$(cd "$work/prefix" && find . ! -type d | sort | tr '\n' ' ')" \
  "${files//\/usr\//\/} "
for tool in farlink mapsift; do
  expect "installed $tool" "$(cmp "$work/prefix/bin/$tool" "$bin/$tool" && echo same)" "same"
done
[ $failed = 0 ] && echo "package $(basename "$deb") is sound"
exit $failed
