meta:
  id: overlay
  title: Overlay file of a 16-bit DOS program, as farlink reads it
  file-extension: ovl
  endian: le
doc: |
  An MZ-format file whose load image begins with a 36-byte overlay header,
  followed at once by the jump table: one 16-bit routine offset per jump slot,
  in slot order. Only the MZ header's paragraph count (e_cparhdr, the word at
  offset 8) is used: it places the overlay header at e_cparhdr * 16. Positions
  that farlink prints in brackets count from the overlay header's first byte,
  so the first jump-table entry is at position 0x24.
seq:
  - id: mz
    type: mz_header
instances:
  ovl_header:
    pos: mz.e_cparhdr * 16
    type: ovl_header
  jump_table:
    doc: The routine offset of slot first_slot + i, for i from 0.
    pos: mz.e_cparhdr * 16 + 36
    type: u2
    repeat: expr
    repeat-expr: ovl_header.jump_count
types:
  mz_header:
    doc: The fixed part of the DOS EXE header; read whole, never checked.
    seq:
      - id: e_magic
        size: 2
      - id: e_cblp
        type: u2
      - id: e_cp
        type: u2
      - id: e_crlc
        type: u2
      - id: e_cparhdr
        type: u2
        doc: Header size in 16-byte paragraphs; the overlay header lies at e_cparhdr * 16.
      - id: e_minalloc
        type: u2
      - id: e_maxalloc
        type: u2
      - id: e_ss
        type: u2
      - id: e_sp
        type: u2
      - id: e_csum
        type: u2
      - id: e_ip
        type: u2
      - id: e_cs
        type: u2
      - id: e_lfarlc
        type: u2
      - id: e_ovno
        type: u2
  ovl_header:
    seq:
      - id: description
        size: 24
        doc: |
          Text without a required terminator. farlink shows as many leading
          bytes as the field holds non-zero bytes, zero bytes among them kept.
      - id: header_paragraphs
        type: u2
        doc: A size in paragraphs, independent of the MZ header's e_cparhdr.
      - id: base_segment
        type: u2
      - id: first_slot
        type: u2
        doc: Slot number of the jump table's first entry.
      - id: size1
        type: u2
      - id: size2
        type: u2
      - id: jump_count
        type: u2
        doc: Number of jump-table entries.
