#!/usr/bin/env node
// Compiles the format descriptions in .. with the Kaitai Struct compiler,
// parses the example files and some generated ones with the result, and
// checks every field against what farlink and mapsift print for the same file.
//
//   node check.js path/to/farlink path/to/mapsift path/to/examples
//
// Exits 0 when every check holds; prints each failure and exits 1 otherwise.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const yaml = require('js-yaml');
const KaitaiStream = require('kaitai-struct/KaitaiStream');
const Compiler = require('kaitai-struct-compiler');

const [farlink, mapsift, examples] = process.argv.slice(2).map((p) => path.resolve(p));
if (!examples) {
  console.log('Syntax: check.js farlink mapsift examples_dir');
  process.exit(1);
}

let checks = 0;
const failures = [];
function expect(ok, what) {
  checks++;
  if (!ok) failures.push(what);
}
function same(actual, expected, what) {
  expect(actual === expected, `${what}: tool shows ${actual}, format gives ${expected}`);
}

// The compiled parsers are written next to this script, where require()
// finds the kaitai-struct runtime.
async function compile(name) {
  const compiler = typeof Compiler === 'function' ? new Compiler() : Compiler;
  const ksy = yaml.load(fs.readFileSync(path.join(__dirname, '..', name + '.ksy'), 'utf8'));
  const files = await compiler.compile('javascript', ksy, null, false);
  const out = path.join(__dirname, 'build');
  fs.mkdirSync(out, { recursive: true });
  const [file, code] = Object.entries(files)[0];
  fs.writeFileSync(path.join(out, file), code);
  const mod = require(path.join(out, file));
  return mod[path.basename(file, '.js')];
}

function run(bin, args, cwd) {
  const r = spawnSync(bin, args, { cwd, encoding: 'latin1' });
  return { status: r.status, lines: r.stdout.split('\n').slice(0, -1), err: r.stderr };
}

const hex = (s) => parseInt(s, 16);

// Deterministic pseudo-random bytes, so a failure can be reproduced.
function rng(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const randInt = (r, n) => Math.floor(r() * n);
const randBytes = (r, n) => Buffer.from(Array.from({ length: n }, () => randInt(r, 256)));
const le16 = (v) => Buffer.from([v & 0xff, (v >> 8) & 0xff]);

// ---- overlay -------------------------------------------------------------

function checkOverlay(Overlay, bytes, name) {
  const ovl = new Overlay(new KaitaiStream(bytes));
  const h = ovl.ovlHeader;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksy-'));
  fs.writeFileSync(path.join(dir, 'f.ovl'), bytes);
  const r = run(farlink, ['f.ovl'], dir);
  fs.rmSync(dir, { recursive: true });
  same(r.status, 0, `${name}: exit status`);
  const L = r.lines;
  const d = Buffer.from(h.description);
  const nonZero = [...d].filter((b) => b !== 0).length;
  same(L[0], `[0x0] description: '${d.subarray(0, nonZero).toString('latin1')}'`, `${name}: description`);
  const m = /^\[0x18\] header_paragraphs = ([0-9a-f]+) \/ 0x([0-9a-f]+) bytes $/.exec(L[1]) || [];
  same(hex(m[1]), h.headerParagraphs, `${name}: header_paragraphs`);
  same(hex(m[2]), h.headerParagraphs * 16, `${name}: header_paragraphs * 16`);
  [['1a', 'base_segment', h.baseSegment], ['1c', 'first_slot', h.firstSlot],
   ['1e', 'size1', h.size1], ['20', 'size2', h.size2]].forEach(([at, field, value], i) => {
    const f = new RegExp(`^\\[0x${at}\\] ${field} = 0x([0-9a-f]+)$`).exec(L[2 + i]) || [];
    same(hex(f[1]), value, `${name}: ${field}`);
  });
  same(L[6], `\ttotal size = 0x${(h.size1 + h.size2).toString(16)}`, `${name}: total size`);
  same(L[7], `[0x22] jump_count = ${h.jumpCount}`, `${name}: jump_count`);
  same(L[8], '--- jump offsets:', `${name}: listing heading`);
  ovl.jumpTable.forEach((offset, i) => {
    const e = /^\[0x([0-9a-f]+)\]: slot 0x([0-9a-f]+), offset 0x([0-9a-f]+)$/.exec(L[9 + i]) || [];
    same(hex(e[1]), 36 + 2 * i, `${name}: entry ${i} position`);
    same(hex(e[2]), h.firstSlot + i, `${name}: entry ${i} slot`);
    same(hex(e[3]), offset, `${name}: entry ${i} offset`);
  });
  same(L.length, 9 + h.jumpCount + 2, `${name}: line count`);
  return ovl;
}

// Patches `exe` with farlink and checks the stubs read back through the stub
// table's description, and the IDC script's words against them.
function checkStubs(ExeStubs, ovlBytes, ovl, exe, exeOffset, segment, name) {
  const h = ovl.ovlHeader;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksy-'));
  fs.writeFileSync(path.join(dir, 'f.ovl'), ovlBytes);
  fs.writeFileSync(path.join(dir, 'game.exe'), exe);
  const before = new ExeStubs(new KaitaiStream(exe), null, null, exeOffset, h.firstSlot, h.jumpCount);
  before.stubs.forEach((s) => same(s.opcode, 0xea, `${name}: opcode before`));
  const op = `${exeOffset.toString(16)},${segment.toString(16)}`;
  const r = run(farlink, ['f.ovl', `game.exe,${op}`], dir);
  same(r.status, 0, `${name}: patch exit status`);
  const patched = fs.readFileSync(path.join(dir, 'game.exe'));
  const after = new ExeStubs(new KaitaiStream(patched), null, null, exeOffset, h.firstSlot, h.jumpCount);
  const slotLines = r.lines.filter((l) => l.startsWith('Patching slot '));
  same(slotLines.length, h.jumpCount, `${name}: slot lines`);
  after.stubs.forEach((s, i) => {
    const m = /^Patching slot 0x([0-9a-f]+) jump location of ([0-9a-f]+):([0-9a-f]+) at exe offset 0x([0-9a-f]+)$/.exec(slotLines[i]) || [];
    same(hex(m[1]), h.firstSlot + i, `${name}: stub ${i} slot`);
    same(s.opcode, 0xea, `${name}: stub ${i} opcode`);
    same(hex(m[2]), s.segment, `${name}: stub ${i} segment`);
    same(s.segment, segment, `${name}: stub ${i} segment written`);
    same(hex(m[3]), s.offset, `${name}: stub ${i} offset`);
    same(s.offset, ovl.jumpTable[i], `${name}: stub ${i} offset written`);
    same(hex(m[4]), exeOffset + (h.firstSlot + i) * 5 + 1, `${name}: stub ${i} operand position`);
  });

  const idc = run(farlink, ['f.ovl', `idc,${op}`], dir);
  same(idc.status, 0, `${name}: idc exit status`);
  const script = fs.readFileSync(path.join(dir, 'patch.idc'), 'latin1').split('\n').slice(0, -1);
  same(script.length, 3 * h.jumpCount, `${name}: idc lines`);
  after.stubs.forEach((s, i) => {
    const at = exeOffset + (h.firstSlot + i) * 5;
    same(script[3 * i], `\t// slot 0x${(h.firstSlot + i).toString(16)}`, `${name}: idc comment ${i}`);
    same(script[3 * i + 1], `\tPatchWord(0x${(at + 1).toString(16)},0x${s.offset.toString(16)});`, `${name}: idc offset word ${i}`);
    same(script[3 * i + 2], `\tPatchWord(0x${(at + 3).toString(16)},0x${s.segment.toString(16)});`, `${name}: idc segment word ${i}`);
  });
  fs.rmSync(dir, { recursive: true });
}

// ---- journal -------------------------------------------------------------

// The zlib CRC-32, bit by bit.
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c ^= b;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return (c ^ 0xffffffff) >>> 0;
}

const STRACE = '/usr/bin/strace';

// Kills a patch at the table's write (strace injects SIGKILL at the EXE's
// first pwrite64), reads the journal it leaves through the description, and
// checks every field against the EXE; then the next run rolls it back.
function checkJournal(Journal, ovlBytes, ovl, exe, exeOffset, name) {
  if (!fs.existsSync(STRACE)) {
    expect(process.env.CI !== 'true', `${name}: strace is missing`);
    return;
  }
  const h = ovl.ovlHeader;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksy-'));
  fs.writeFileSync(path.join(dir, 'f.ovl'), ovlBytes);
  const exePath = path.join(dir, 'game.exe');
  fs.writeFileSync(exePath, exe);
  const op = `game.exe,${exeOffset.toString(16)},0`;
  const killed = run(STRACE, ['-o', '/dev/null', '-P', exePath, '-e', 'inject=pwrite64:signal=KILL:when=1', farlink, 'f.ovl', op], dir);
  same(killed.status, null, `${name}: killed at the write`);
  const st = fs.statSync(exePath, { bigint: true });
  const jname = `.farlink-${st.dev.toString(16).padStart(16, '0')}-${st.ino.toString(16).padStart(16, '0')}.jnl`;
  const jpath = path.join(dir, jname);
  expect(fs.existsSync(jpath), `${name}: journal ${jname} left`);
  if (fs.existsSync(jpath)) {
    const bytes = fs.readFileSync(jpath);
    const j = new Journal(new KaitaiStream(bytes));
    same(BigInt(j.device), st.dev, `${name}: journal device`);
    same(BigInt(j.inode), st.ino, `${name}: journal inode`);
    same(j.exeSize, exe.length, `${name}: journal exe_size`);
    const start = exeOffset + h.firstSlot * 5;
    same(j.tableOffset, start, `${name}: journal table_offset`);
    same(j.tableLength, h.jumpCount * 5, `${name}: journal table_length`);
    same(j.name, 'game.exe', `${name}: journal name`);
    same(Buffer.from(j.originalTable).equals(exe.subarray(start, start + h.jumpCount * 5)), true, `${name}: journal original_table`);
    // The patched table: each stub's opcode kept, its offset from the jump
    // table and the segment 0 of the operand.
    const patched = Buffer.from(exe.subarray(start, start + h.jumpCount * 5));
    ovl.jumpTable.forEach((offset, i) => {
      patched.writeUInt16LE(offset, i * 5 + 1);
      patched.writeUInt16LE(0, i * 5 + 3);
    });
    same(Buffer.from(j.patchedTable).equals(patched), true, `${name}: journal patched_table`);
    same(fs.statSync(jpath).mode & 0o777, 0o600, `${name}: journal mode`);
    same(j.checksum, crc32(bytes.subarray(0, bytes.length - 4)), `${name}: journal checksum`);
    same(j._io.pos, bytes.length, `${name}: journal ends with its checksum`);
    const next = run(farlink, ['f.ovl', op], dir);
    same(next.status, 0, `${name}: the next run's status`);
    expect(next.lines.includes('Rolled back an interrupted patch of game.exe'), `${name}: rolled back`);
    same(fs.existsSync(jpath), false, `${name}: journal removed`);
  }
  fs.rmSync(dir, { recursive: true });
}

// ---- world ---------------------------------------------------------------

function checkWorld(World, bytes, name) {
  const w = new World(new KaitaiStream(bytes));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ksy-'));
  fs.writeFileSync(path.join(dir, 'f.wld'), bytes);
  const r = run(mapsift, ['f.wld'], dir);
  fs.rmSync(dir, { recursive: true });
  same(r.status, 0, `${name}: exit status`);
  const L = r.lines;
  let at = 0;
  const next = () => (at < L.length ? L[at++] : '<no line>');
  // "0x<hex>/<decimal>" after `label`: both parts must give `value`.
  const value = (label, v, signed, what) => {
    const line = next();
    const m = new RegExp(`^${label}0x([0-9a-f]+)/(-?[0-9]+)$`).exec(line) || [];
    same(hex(m[1]), v & 0xffff, `${name}: ${what} (hex)`);
    same(Number(m[2]), signed ? v : v & 0xffff, `${name}: ${what} (decimal)`);
  };
  // The bytes of the dump lines that follow, `count` bytes in all.
  const dumpBytes = (first, count) => {
    const out = [];
    let line = first;
    while (out.length < count) {
      const m = /^0x([0-9a-f]{8,}): ((?:[0-9a-f]{2} |   ){16})/.exec(line) || [];
      if (!m[2]) {
        failures.push(`${name}: not a dump line: ${line}`);
        return Buffer.from(out);
      }
      for (const cell of m[2].match(/.../g)) if (cell.trim()) out.push(hex(cell));
      if (out.length < count) line = next();
    }
    return Buffer.from(out);
  };
  const field = (label, v, signed, what) => {
    const line = next();
    expect(line.startsWith(label), `${name}: ${what} label in ${line}`);
    const b = dumpBytes(line.slice(label.length), 2);
    const raw = b.length === 2 ? b[0] | (b[1] << 8) : NaN;
    same(signed ? (raw << 16) >> 16 : raw, v, `${name}: ${what}`);
  };
  value('--- buf1 = ', w.buf1, false, 'buf1');
  value('--- buf4count = ', w.buf4count, false, 'buf4count');
  value('--- buf2 = ', w.buf2, false, 'buf2');
  value('--- buf3 = ', w.buf3, false, 'buf3');
  w.buf4.forEach((item, i) => {
    same(next(), `--- buf4 item ${i.toString(16)}:`, `${name}: buf4 heading ${i}`);
    value('field_0 = ', item.field0, false, `buf4[${i}].field_0`);
    value('field_2 = ', item.field2, false, `buf4[${i}].field_2`);
    field('field_4 = ', item.field4, false, `buf4[${i}].field_4`);
    field('field_8 = ', item.field8, true, `buf4[${i}].field_8`);
  });
  value('--- buf6count = ', w.buf6count, false, 'buf6count');
  w.buf6.forEach((item, i) => {
    same(next(), `--- buf6 item ${i.toString(16)}:`, `${name}: buf6 heading ${i}`);
    value('field_0 = ', item.field0, true, `buf6[${i}].field_0`);
    value('field_2 = ', item.field2, false, `buf6[${i}].field_2`);
    field('field_4 = ', item.field4, false, `buf6[${i}].field_4`);
    value('field_16 =', item.field16, true, `buf6[${i}].field_16`);
    field('field_18 =', item.field18, true, `buf6[${i}].field_18`);
    field('field_1C =', item.field1c, false, `buf6[${i}].field_1c`);
  });
  for (const [block, size] of [['buf7', 100], ['buf8', 100], ['buf9', 100], ['buf10', 256], ['buf11', 750]]) {
    same(next(), `--- ${block}:`, `${name}: ${block} label`);
    const m = /^buf\[0x([0-9a-f]+)\] @ 0x[0-9a-f]+ \+ 0x0: $/.exec(next()) || [];
    same(hex(m[1]), size, `${name}: ${block} length`);
    const shown = dumpBytes(next(), size);
    expect(Buffer.compare(shown, Buffer.from(w[block])) === 0, `${name}: ${block} bytes differ`);
  }
  same(at, L.length, `${name}: lines after buf11`);
}

// ---- generated files -----------------------------------------------------

function makeOverlay(r) {
  const p = 2 + randInt(r, 6);
  const mz = Buffer.concat([Buffer.from('MZ'), randBytes(r, 6), le16(p), randBytes(r, 18)]);
  const pad = randBytes(r, p * 16 - 28);
  const jumpCount = randInt(r, 40);
  const desc = randBytes(r, 24);
  for (let i = 0; i < 24; i++) if (r() < 0.3) desc[i] = 0;
  const words = [randInt(r, 65536), randInt(r, 65536), randInt(r, 60), randInt(r, 65536), randInt(r, 65536), jumpCount];
  const table = Buffer.concat(Array.from({ length: jumpCount }, () => le16(randInt(r, 65536))));
  return Buffer.concat([mz, pad, desc, ...words.map(le16), table]);
}

function makeExe(r, exeOffset, firstSlot, jumpCount) {
  const exe = randBytes(r, exeOffset + (firstSlot + jumpCount) * 5 + randInt(r, 64));
  for (let k = 0; k < jumpCount; k++) exe[exeOffset + (firstSlot + k) * 5] = 0xea;
  return exe;
}

function makeWorld(r) {
  const c4 = randInt(r, 13);
  const c6 = randInt(r, 13);
  return Buffer.concat([le16(randInt(r, 65536)), le16(c4), le16(randInt(r, 65536)), le16(randInt(r, 65536)),
    randBytes(r, 16 * c4), le16(c6), randBytes(r, 36 * c6), randBytes(r, 1306)]);
}

(async () => {
  const Overlay = await compile('overlay');
  const ExeStubs = await compile('exe_stubs');
  const World = await compile('world');
  const Journal = await compile('journal');

  const ex = (f) => fs.readFileSync(path.join(examples, f));
  const exOvl = checkOverlay(Overlay, ex('game.ovl'), 'examples/game.ovl');
  checkStubs(ExeStubs, ex('game.ovl'), exOvl, ex('game.exe'), 0x1a2, 0xf000, 'examples/game.exe');
  checkWorld(World, ex('world.wld'), 'examples/world.wld');
  checkJournal(Journal, ex('game.ovl'), exOvl, ex('game.exe'), 0x1a2, 'examples/game.exe');

  const r = rng(1316);
  for (let i = 0; i < 8; i++) {
    const bytes = makeOverlay(r);
    const ovl = checkOverlay(Overlay, bytes, `generated overlay ${i}`);
    const exeOffset = randInt(r, 0x400);
    const exe = makeExe(r, exeOffset, ovl.ovlHeader.firstSlot, ovl.ovlHeader.jumpCount);
    checkStubs(ExeStubs, bytes, ovl, exe, exeOffset, randInt(r, 65536), `generated exe ${i}`);
    if (ovl.ovlHeader.jumpCount > 0) checkJournal(Journal, bytes, ovl, exe, exeOffset, `generated journal ${i}`);
    checkWorld(World, makeWorld(r), `generated world ${i}`);
  }

  failures.slice(0, 40).forEach((f) => console.log('FAIL ' + f));
  console.log(`formats: ${checks - failures.length} passed, ${failures.length} failed`);
  process.exit(failures.length ? 1 : 0);
})().catch((e) => {
  console.log('FAIL ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
