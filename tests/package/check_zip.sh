#!/usr/bin/env bash
# Builds the Windows zip from a configured and built Windows tree, checks its
# files against the sources they come from, checks that both .exe files are
# stripped and import only Windows' own DLLs, unpacks it and runs both tools
# from it under wine (in the tree's prefix: the caller's environment).
#   check_zip.sh build_dir version source_dir
set -euo pipefail
build=$1 version=$2 source=$3
examples=$source/examples
name=farlink-mapsift-$version-windows-x86_64
objdump=x86_64-w64-mingw32-objdump
for tool in cpack unzip mandoc wine "$objdump"; do
  command -v "$tool" >/dev/null || {
    echo "skipped: no $tool"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
zip=$work/out/$name.zip
[ -f "$zip" ] || { echo "no package $zip"; ls "$work/out"; exit 1; }

failed=0
expect() {  # what, actual, expected
  if [ "$2" != "$3" ]; then
    printf '%s:\n  got:      %s\n  expected: %s\n' "$1" "$2" "$3"
    failed=1
  fi
}

# One folder of the zip's name, and in it these files and nothing else.
files="LICENSE README.md changelog farlink.exe farlink.html formats/ formats/exe_stubs.ksy \
formats/farlink.schema.json formats/journal.ksy formats/mapsift.schema.json formats/overlay.ksy \
formats/world.ksy mapsift.exe mapsift.html"
expect "files" "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" \
  "$(for f in $files; do printf '%s ' "$name/$f"; done)"
unzip -q "$zip" -d "$work/root"
dir=$work/root/$name

same() {  # what, file, its source
  expect "$1" "$(cmp "$2" "$3" && echo same)" "same"
}
same "LICENSE" "$dir/LICENSE" "$source/LICENSE"
same "README.md" "$dir/README.md" "$source/README.md"
same "changelog" "$dir/changelog" "$source/packaging/changelog"
expect "changelog's version" "$(head -n 1 "$dir/changelog")" \
  "farlink-mapsift ($version) unstable; urgency=medium"
for format in overlay.ksy exe_stubs.ksy journal.ksy world.ksy farlink.schema.json \
  mapsift.schema.json; do
  same "format $format" "$dir/formats/$format" "$source/docs/formats/$format"
done
for tool in farlink mapsift; do
  same "$tool.html" "$dir/$tool.html" <(mandoc -T html "$source/docs/$tool.1")
  # Stripped: no symbol table, no debugging sections. Static: the imports
  # are Windows' own DLLs, none of the toolchain's (libstdc++, libgcc,
  # libwinpthread).
  sections=$("$objdump" -h "$dir/$tool.exe")
  expect "$tool.exe's debugging sections" "$(grep -c ' \.debug_' <<<"$sections" || true)" "0"
  expect "$tool.exe's symbols" "$("$objdump" -t "$dir/$tool.exe" | grep -c '^\[' || true)" "0"
  imports=$("$objdump" -p "$dir/$tool.exe" | sed -n 's/^\tDLL Name: //p' | tr 'a-z' 'A-Z' | sort -u)
  expect "$tool.exe's imports" \
    "$(grep -cvE '^(KERNEL32|ADVAPI32|MSVCRT|USER32|SHELL32|NTDLL|API-MS-WIN-[-A-Z0-9]+)\.DLL$' \
      <<<"$imports" || true)" "0"
  expect "$tool.exe imports KERNEL32" "$(grep -cx KERNEL32.DLL <<<"$imports" || true)" "1"
done

# Both tools run from the unpacked folder: their version, and a run on the
# examples, whose lines end in LF alone.
cd "$examples"
expect "farlink --version" "$(wine "$dir/farlink.exe" --version)" "farlink $version"
expect "mapsift --version" "$(wine "$dir/mapsift.exe" --version)" "mapsift $version"
wine "$dir/farlink.exe" game.ovl >"$work/farlink.out"
expect "farlink on the example" "$(tail -n 1 "$work/farlink.out")" "Jump offsets end at 0x30"
expect "farlink's carriage returns" "$(tr -cd '\r' <"$work/farlink.out" | wc -c)" "0"
expect "mapsift on the example" "$(wine "$dir/mapsift.exe" world.wld | head -n 1)" \
  "--- buf1 = 0x102/258"
[ $failed = 0 ] && echo "package $name.zip is sound"
exit $failed
