meta:
  id: world
  title: World file (.wld) of the DOS program, as mapsift dumps it
  file-extension: wld
  endian: le
doc: |
  Pieces back to back from offset 0, with no gaps. The record count of buf4
  is the file's second word, between buf1 and buf2. There is no buf5. Record
  fields are named after their byte offset in hex; the unnamed bytes are kept
  as raw bytes and never printed by mapsift. Kaitai identifiers are lower
  case, so mapsift's field_1C is field_1c here. Bytes after buf11 are not
  part of the layout.
seq:
  - id: buf1
    type: u2
  - id: buf4count
    type: u2
  - id: buf2
    type: u2
  - id: buf3
    type: u2
  - id: buf4
    type: buf4_item
    repeat: expr
    repeat-expr: buf4count
  - id: buf6count
    type: u2
  - id: buf6
    type: buf6_item
    repeat: expr
    repeat-expr: buf6count
  - id: buf7
    size: 100
  - id: buf8
    size: 100
  - id: buf9
    size: 100
  - id: buf10
    size: 256
  - id: buf11
    size: 750
types:
  buf4_item:
    seq:
      - id: field_0
        type: u2
      - id: field_2
        type: u2
      - id: field_4
        type: u2
        doc: Shown by mapsift as a dump of its two bytes.
      - id: unnamed_6
        size: 2
      - id: field_8
        type: s2
        doc: Shown by mapsift as a dump of its two bytes.
      - id: unnamed_a
        size: 6
  buf6_item:
    seq:
      - id: field_0
        type: s2
        doc: Signed here, unlike buf4_item's field_0.
      - id: field_2
        type: u2
      - id: field_4
        type: u2
        doc: Shown by mapsift as a dump of its two bytes.
      - id: unnamed_6
        size: 16
      - id: field_16
        type: s2
        doc: At byte 0x16 = 22.
      - id: field_18
        type: s2
        doc: At byte 0x18 = 24; shown by mapsift as a dump of its two bytes.
      - id: unnamed_1a
        size: 2
      - id: field_1c
        type: u2
        doc: mapsift's field_1C, at byte 0x1c = 28; shown as a dump of its two bytes.
      - id: unnamed_1e
        size: 6
