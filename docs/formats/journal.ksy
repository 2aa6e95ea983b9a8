meta:
  id: journal
  title: farlink's rollback journal of an interrupted patch
  file-extension: jnl
  endian: le
doc: |
  Written beside the EXE as .farlink-<device>-<inode>.jnl (the EXE's st_dev
  and st_ino, sixteen lower-case hex digits each), mode 0600, before the
  first byte of the stub table is written, flushed to disk and only then
  given that name; removed once the patched table is on disk. A journal that
  bears the name is whole. The next patch run of the same EXE, through any
  of its names in that directory, puts original_table back at table_offset
  only when the journal is a regular file with one link, owned by the run's
  user or the EXE's owner and writable by no one else, the checksum holds,
  device, inode and size match the EXE as it is, original_table is whole
  stubs within the EXE, and each byte of the EXE's table now equals its byte in
  original_table or in patched_table (what a torn write leaves); otherwise
  it is never applied. Journals of farlink 1.2.0 have the magic FLJRNL01 and
  no patched_table, and are judged by the same rule of owner, links and
  mode.
seq:
  - id: magic
    contents: FLJRNL02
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
    doc: |
      The EXE's name as the patch run was given it; for people only: it
      need not match the name a later run is given.
  - id: original_table
    size: table_length
    doc: The stub table's bytes as they were before the patch.
  - id: patched_table
    size: table_length
    doc: The stub table's bytes as the patch writes them.
  - id: checksum
    type: u4
    doc: CRC-32 (the polynomial and conventions of zlib) of every byte before it.
