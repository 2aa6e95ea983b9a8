#include "farlink.h"

#include "action.h"
#include "failure.h"
#include "file.h"
#include "idc.h"
#include "overlay.h"
#include "patch.h"
#include "report.h"

namespace farlink {

namespace {

using Kind = Failure::Kind;

Outcome runOverlay(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2 || args.size() > 3) {
    return Failure{Kind::syntax, args.empty() ? std::string() : args[0]};
  }
  const std::string& path = args[1];
  File overlay = File::open(path, File::Mode::read);
  OvlHeader header{};
  const HeaderRead read = overlay.isOpen() ? readHeaders(overlay, header) : HeaderRead::unreadable;
  if (read == HeaderRead::unreadable) return Failure{Kind::ovl_unreadable, path};
  if (read == HeaderRead::too_short) return Failure{Kind::ovl_short_header, path};

  printHeaderReport(out, header);
  std::vector<JumpEntry> entries;
  if (!readJumpTable(overlay, header, entries)) return Failure{Kind::ovl_short_table, path};

  // The entries are built in ascending slot order, the order both the
  // listing and the stub table need; nothing reorders them.
  printListing(out, entries);
  if (args.size() == 2) {
    printSummary(out, entries);
    return std::nullopt;
  }
  const auto action = matchAction(args[2]);
  if (!action) return Failure{Kind::unrecognized_argument, args[2]};
  return action->kind == ActionOperand::Kind::idc ? generateIdc(out, *action, header, entries)
                                                  : patchExe(out, *action, header, entries);
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out) {
  const Outcome failure = runOverlay(args, out);
  if (!failure) return 0;
  printFailure(out, *failure);
  return 1;
}

}  // namespace farlink
