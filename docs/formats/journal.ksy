meta:
  id: journal
  title: farlink's rollback journal of an interrupted patch
  file-extension: jnl
  endian: le
doc: |
  Written beside the EXE as .farlink-<device>-<inode>.jnl (the EXE's st_dev
  and st_ino, sixteen lower-case hex digits each) before the first byte of
  the stub table is written, flushed to disk and only then given that name;
  removed once the patched table is on disk. A journal that bears the name is
  whole. The next patch run of the same EXE puts table_bytes back at
  table_offset, provided every field matches the EXE as it is and the
  checksum holds; otherwise it is never applied.
seq:
  - id: magic
    contents: FLJRNL01
  - id: device
    type: u8
    doc: The EXE's device number (st_dev).
  - id: inode
    type: u8
    doc: The EXE's inode number (st_ino).
  - id: exe_size
    type: u8
    doc: The EXE's size in bytes; the patch never changes it.
  - id: table_offset
    type: u8
    doc: Where the stub table starts in the EXE (exe_offset + first_slot * 5).
  - id: table_length
    type: u4
    doc: The stub table's length in bytes (jump_count * 5).
  - id: name_length
    type: u2
  - id: name
    size: name_length
    type: str
    encoding: ASCII
    doc: The EXE's name as the patch run was given it.
  - id: table_bytes
    size: table_length
    doc: The stub table's bytes as they were before the patch.
  - id: checksum
    type: u4
    doc: CRC-32 (the polynomial and conventions of zlib) of every byte before it.
