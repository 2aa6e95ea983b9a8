meta:
  id: exe_stubs
  title: Far-jump stub table of the DOS program's EXE, as farlink patches it
  file-extension: exe
  endian: le
doc: |
  The EXE holds one 5-byte stub per jump slot, back to back in slot order:
  slot s's stub lies at exe_offset + s * 5. The stubs of the overlay's slots,
  first_slot to first_slot + jump_count - 1 (both from the overlay header),
  are the ones farlink patches. Give the three values as parameters.
params:
  - id: exe_offset
    type: u8
    doc: File offset of slot 0's stub (farlink's exe_offset operand).
  - id: first_slot
    type: u2
  - id: jump_count
    type: u2
instances:
  stubs:
    pos: exe_offset + first_slot * 5
    type: stub
    repeat: expr
    repeat-expr: jump_count
types:
  stub:
    doc: A far JMP with an immediate 16-bit offset and 16-bit segment.
    seq:
      - id: opcode
        type: u1
        valid: 0xea
      - id: offset
        type: u2
        doc: The jump target's offset; farlink writes the slot's routine offset.
      - id: segment
        type: u2
        doc: The jump target's segment; farlink writes segment_value.
