#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/ from the example files. Run it from
# anywhere; it rewrites the corpora whole.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ex=$here/../examples
out=$here/corpus
rm -rf "$out"
mkdir -p "$out/overlay_report_fuzz" "$out/patch_fuzz" "$out/find_fuzz" "$out/world_fuzz" \
  "$out/diff_fuzz"

ovl=$out/overlay_report_fuzz
cp "$ex/game.ovl" "$ovl/example"
head -c 60 "$ex/game.ovl" >"$ovl/short_table"
head -c 40 "$ex/game.ovl" >"$ovl/short_header"
# jump_count (file offset 0x42) set to 0
{ head -c 66 "$ex/game.ovl"; printf '\0\0'; } >"$ovl/empty_table"

# patch_fuzz input: options (bit 0 --dry-run, bit 1 --backup), operand length,
# operand, overlay length (LE16), overlay, EXE.
patch_seed() {
  local name=$1 op=$2 options=${3:-0}
  local m
  m=$(stat -c %s "$ex/game.ovl")
  {
    printf "\\x$(printf %02x "$options")"
    printf "\\x$(printf %02x "${#op}")"
    printf '%s' "$op"
    printf "\\x$(printf %02x $((m & 255)))\\x$(printf %02x $((m >> 8)))"
    cat "$ex/game.ovl" "$ex/game.exe"
  } >"$out/patch_fuzz/$name"
}
patch_seed patch game.exe,1a2,f000
patch_seed idc IDC,1A2,F000
patch_seed bad_opcode game.exe,1a3,f000
patch_seed big_segment game.exe,0x1a2,10000
patch_seed no_exe other.exe,1a2,f000
patch_seed dry_run game.exe,0x1a2,0xf000 1
patch_seed backup game.exe,1a2,f000 2
patch_seed idc_dry_run idc,0x1a2,f000 1

# find_fuzz input: overlay length (LE16), overlay, EXE.
find_seed() {
  local name=$1
  local m
  m=$(stat -c %s "$ex/game.ovl")
  {
    printf "\\x$(printf %02x $((m & 255)))\\x$(printf %02x $((m >> 8)))"
    cat "$ex/game.ovl"
    cat
  } >"$out/find_fuzz/$name"
}
find_seed example <"$ex/game.exe"
tail -c +97 "$ex/game.exe" | find_seed no_header
head -c 448 "$ex/game.exe" | find_seed cut_short
find_seed no_exe </dev/null

wld=$out/world_fuzz
cp "$ex/world.wld" "$wld/example"
head -c 100 "$ex/world.wld" >"$wld/short"
head -c 8 /dev/zero >"$wld/header_only"

# diff_fuzz input: mode (0 the rest is the second file, 1 the same file, 2 the
# rest patches the first as LE16 position and byte), the first file's length
# (LE16), the first file, the rest (a file).
dif=$out/diff_fuzz
diff_seed() {
  local name=$1 mode=$2 first=$3 rest=$4
  local m
  m=$(stat -c %s "$first")
  {
    printf "\\x$(printf %02x "$mode")"
    printf "\\x$(printf %02x $((m & 255)))\\x$(printf %02x $((m >> 8)))"
    cat "$first" "$rest"
  } >"$dif/$name"
}
head -c 100 "$ex/world.wld" >"$dif/short.part"
printf '\x0e\x00\x99\xe8\x03\x58' >"$dif/patches.part"
diff_seed same 1 "$ex/world.wld" /dev/null
diff_seed patched 2 "$ex/world.wld" "$dif/patches.part"
diff_seed short_and_whole 0 "$dif/short.part" "$ex/world.wld"
diff_seed whole_and_tail 0 "$ex/world.wld" <(cat "$ex/world.wld"; printf 'tail')
rm "$dif/short.part" "$dif/patches.part"
