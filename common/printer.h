// The base of every printer: what a form prints is told, event by event, to
// a printer interface of that form's own (a class derived from Printer with
// one pure virtual function a kind of event), and a text printer and a JSON
// printer of that interface render it. A form computes each fact once and
// tells it once; which of the two printers hears it is chosen in one place
// of each tool, the one that makes the printers.
//
// Every event returns whether the output still stands (stands() after it),
// [[nodiscard]], so that a form stops where output was lost; nothing else a
// printer returns is for the form to branch on.
//
// A form's interface:
//
//   class ReportPrinter : public common::Printer {
//    public:
//     using Printer::Printer;
//     [[nodiscard]] virtual bool slot(const Slot& slot) = 0;
//   };
//
// and its two printers:
//
//   class ReportText final : public common::TextPrinter<ReportPrinter> { ... };
//   class ReportJson final : public common::JsonPrinter<ReportPrinter> { ... };
//
// The state the printers of one run share lives in the Output they write
// to, not in a printer, since it outlasts each of them: the loss latch, and
// the base that text numbers without "0x" print in (a mapsift dump turns it
// hex, and the record indexes after it follow).
#pragma once

#include "json.h"
#include "line.h"
#include "output.h"

namespace common {

class Printer {
 public:
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  virtual ~Printer() = default;

  // Whether everything printed so far is out: false from the first write
  // that could not be made whole on (the Output's latch).
  [[nodiscard]] bool stands() const { return !out_.lost(); }

  // What a form calls before each write to a user's file, so that lost
  // output stops the run before the file changes: all that was printed is
  // written out first (the JSON document so far). Whether the output stands.
  [[nodiscard]] virtual bool beforeFileWrite() { return stands(); }

  // The base that text numbers printed without "0x" are in at this point,
  // carried from one printer to the next.
  Base base() const { return out_.base(); }
  void setBase(Base base) { out_.setBase(base); }

 protected:
  explicit Printer(Output& out) : out_(out) {}
  Output& output() const { return out_; }

 private:
  Output& out_;
};

// The text side of the form interface `Form` (derived from Printer): each
// line built on a Line and written whole, in one write, as it is told.
template <typename Form>
class TextPrinter : public Form {
 protected:
  explicit TextPrinter(Output& out) : Form(out) {}
  // Writes `line` and its line feed in one write; whether the output stands.
  [[nodiscard]] bool emit(Line& line) { return this->output().emit(line); }
};

// The JSON side of `Form`: the run's one document (json.h), which writes in
// large blocks, and is written out before each write to a user's file.
template <typename Form>
class JsonPrinter : public Form {
 public:
  [[nodiscard]] bool beforeFileWrite() final { return json_.flush() && this->stands(); }

 protected:
  JsonPrinter(Output& out, Json& json) : Form(out), json_(json) {}
  Json& json() const { return json_; }

 private:
  Json& json_;
};

}  // namespace common
