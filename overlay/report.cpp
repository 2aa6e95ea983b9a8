#include "report.h"

#include <cstddef>
#include <cstdint>

#include "json.h"
#include "line.h"

namespace farlink {

namespace {

using common::Line;

// Starts `line` with the bracketed offset of the header field at `offset`
// and the field's label.
Line& field(Line& line, std::uint64_t offset, std::string_view label) {
  return line.clear().text("[0x").hex(offset).text("] ").text(label);
}

// The longest listing line: its three texts, each with a hex number behind.
constexpr std::size_t LISTING_LINE_MOST = Line::roomFor(3, "[0x", "]: slot 0x", ", offset 0x");

class ReportText final : public common::TextPrinter<ReportPrinter> {
 public:
  explicit ReportText(common::Output& out) : TextPrinter(out) {}

  bool overlay(std::string_view) override { return stands(); }

  bool header(const OvlHeader& h, std::uint64_t) override {
    // The bracketed numbers are the fields' offsets within the header.
    Line& line = line_;
    const std::uint16_t paragraphs = h.header_paragraphs.value();
    const std::uint16_t size1 = h.size1.value();
    const std::uint16_t size2 = h.size2.value();
    // header_paragraphs carries no "0x" but prints in hex, as the bracketed
    // offset before it on the same line. The line ends with a blank. The
    // product and the sum are not cut to 16 bits.
    return emit(field(line, offsetof(OvlHeader, description), "description: '")
                    .text(descriptionText(h))
                    .chr('\'')) &&
           emit(field(line, offsetof(OvlHeader, header_paragraphs), "header_paragraphs = ")
                    .hex(paragraphs)
                    .text(" / 0x")
                    .hex(std::uint64_t{paragraphs} * 16)
                    .text(" bytes ")) &&
           emit(field(line, offsetof(OvlHeader, base_segment), "base_segment = 0x")
                    .hex(h.base_segment.value())) &&
           emit(field(line, offsetof(OvlHeader, first_slot), "first_slot = 0x")
                    .hex(h.first_slot.value())) &&
           emit(field(line, offsetof(OvlHeader, size1), "size1 = 0x").hex(size1)) &&
           emit(field(line, offsetof(OvlHeader, size2), "size2 = 0x").hex(size2)) &&
           emit(line.clear().text("\ttotal size = 0x").hex(std::uint64_t{size1} + size2)) &&
           emit(field(line, offsetof(OvlHeader, jump_count), "jump_count = ")
                    .dec(h.jump_count.value()));
  }

  bool listing(const std::vector<JumpEntry>& entries, std::uint64_t) override {
    if (!emit(line_.clear().text("--- jump offsets:"))) return false;
    // One line for each of up to 65535 entries, each filled in place.
    for (const JumpEntry& e : entries) {
      line_.clear().fill(LISTING_LINE_MOST, [&e](char* p) {
        p = Line::putHex(Line::putText(p, "[0x"), e.position, 0);
        p = Line::putHex(Line::putText(p, "]: slot 0x"), e.slot, 0);
        return Line::putHex(Line::putText(p, ", offset 0x"), e.offset, 0);
      });
      if (!emit(line_)) return false;
    }
    return true;
  }

  bool tableEnd(std::uint64_t) override { return stands(); }

  bool summary(const std::vector<JumpEntry>& entries, std::uint64_t end) override {
    if (entries.empty()) {
      // There is no first or last entry to name; the table ends where it
      // begins, right behind the overlay header.
      return emit(line_.clear().text("Jump table is empty")) &&
             emit(line_.clear().text("Jump offsets end at 0x").hex(end));
    }
    // "Lowest" and "highest" are the first and the last entry in file order,
    // not the smallest and largest offsets; for rising offsets they agree.
    // The entries are in position order, so the last one ends the table.
    return emit(line_.clear()
                    .text("Lowest offset 0x")
                    .hex(entries.front().offset)
                    .text(", highest 0x")
                    .hex(entries.back().offset)) &&
           emit(line_.clear().text("Jump offsets end at 0x").hex(end));
  }

 private:
  // One line reused for every line.
  Line line_;
};

constexpr std::string_view HEADER_KEYS[] = {
    "at",    "description", "description_bytes", "header_paragraphs", "base_segment", "first_slot",
    "size1", "size2",       "total_size",        "jump_count"};
constexpr std::string_view ENTRY_KEYS[] = {"slot", "offset", "position", "file_offset"};
constexpr std::string_view SUMMARY_KEYS[] = {"first_offset", "last_offset"};

class ReportJson final : public common::JsonPrinter<ReportPrinter> {
 public:
  ReportJson(common::Output& out, common::Json& json) : JsonPrinter(out, json) {}

  bool overlay(std::string_view path) override {
    json().field("overlay").text(path);
    return stands();
  }

  bool header(const OvlHeader& h, std::uint64_t header_at) override {
    common::Json& j = json();
    j.field("header");
    j.beginObject(HEADER_KEYS);
    j.field("at").number(header_at);
    j.field("description").text(descriptionText(h));
    j.field("description_bytes").bytes(h.description, sizeof h.description);
    j.field("header_paragraphs").number(h.header_paragraphs.value());
    j.field("base_segment").number(h.base_segment.value());
    j.field("first_slot").number(h.first_slot.value());
    j.field("size1").number(h.size1.value());
    j.field("size2").number(h.size2.value());
    j.field("total_size").number(std::uint64_t{h.size1.value()} + h.size2.value());
    j.field("jump_count").number(h.jump_count.value());
    j.endObject();
    return stands();
  }

  bool listing(const std::vector<JumpEntry>& entries, std::uint64_t header_at) override {
    common::Json& j = json();
    j.field("entries");
    j.beginArray();
    for (const JumpEntry& e : entries) {
      j.beginObject(ENTRY_KEYS);
      j.field("slot").number(e.slot);
      j.field("offset").number(e.offset);
      j.field("position").number(e.position);
      j.field("file_offset").number(header_at + e.position);
      j.endObject();
    }
    j.endArray();
    return stands();
  }

  bool tableEnd(std::uint64_t end) override {
    json().field("table_end").number(end);
    return stands();
  }

  bool summary(const std::vector<JumpEntry>& entries, std::uint64_t) override {
    common::Json& j = json();
    j.field("summary");
    if (entries.empty()) {
      j.null();
    } else {
      j.beginObject(SUMMARY_KEYS);
      j.field("first_offset").number(entries.front().offset);
      j.field("last_offset").number(entries.back().offset);
      j.endObject();
    }
    return stands();
  }
};

}  // namespace

std::unique_ptr<ReportPrinter> textReportPrinter(common::Output& out) {
  return std::make_unique<ReportText>(out);
}

std::unique_ptr<ReportPrinter> jsonReportPrinter(common::Output& out, common::Json& json) {
  return std::make_unique<ReportJson>(out, json);
}

std::uint64_t tableEnd(const std::vector<JumpEntry>& entries) {
  return entries.empty() ? TABLE_POSITION : entries.back().position + std::uint64_t{2};
}

}  // namespace farlink
