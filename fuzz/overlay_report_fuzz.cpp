// Arbitrary bytes as an overlay file: the reader, then the report, listing
// and summary, rendered into a string stream so the printers run too; then
// the same as a JSON document, which must parse as one object whose "error"
// is set exactly when the text run failed, and to its last line.
#include <cstdint>
#include <sstream>

#include "farlink.h"
#include "fuzz_file.h"
#include "json_check.h"
#include "output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemFile ovl(data, size);
  std::ostringstream text;
  common::Output text_output(text);
  const int status = farlink::run({"farlink", ovl.path()}, text_output);
  if (status != 0 && status != 1) __builtin_trap();

  std::ostringstream json;
  common::Output json_output(json);
  if (farlink::run({"farlink", "--json", ovl.path()}, json_output) != status) __builtin_trap();
  const auto document = fuzzjson::parseDocument(json.str());
  if (!document || !document->is(fuzzjson::Value::Kind::object)) __builtin_trap();
  const fuzzjson::Value* error = document->find("error");
  if (error == nullptr) __builtin_trap();
  if (status == 0) {
    if (!error->is(fuzzjson::Value::Kind::null)) __builtin_trap();
  } else {
    // The failure's line is the text run's last.
    std::string lines = text.str();
    if (!error->is(fuzzjson::Value::Kind::string) || lines.empty()) __builtin_trap();
    lines.pop_back();
    const auto last = lines.rfind('\n');
    if (lines.substr(last == std::string::npos ? 0 : last + 1) != error->text) __builtin_trap();
  }
  return 0;
}
