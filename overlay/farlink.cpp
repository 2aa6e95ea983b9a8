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
  // The whole overlay (as much as can matter) is read before anything is
  // printed: a read error anywhere is an unreadable file, never a short one.
  auto input = common::readInput(path, MAX_OVERLAY_BYTES);
  if (!input) return Failure{Kind::ovl_unreadable, path};
  OverlayFile overlay{std::move(*input)};
  OvlHeader header{};
  if (!readHeaders(overlay, header)) return Failure{Kind::ovl_short_header, path};

  if (!printHeaderReport(out, header)) return Failure{Kind::output_lost};
  std::vector<JumpEntry> entries;
  if (!readJumpTable(overlay, header, entries)) return Failure{Kind::ovl_short_table, path};

  // The entries are built in ascending slot order, the order both the
  // listing and the stub table need; nothing reorders them.
  if (!printListing(out, entries)) return Failure{Kind::output_lost};
  if (args.size() == 2) {
    if (!printSummary(out, entries)) return Failure{Kind::output_lost};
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
