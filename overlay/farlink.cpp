#include "farlink.h"

#include "action.h"
#include "file_io.h"
#include "idc.h"
#include "overlay.h"
#include "patch.h"
#include "report.h"

namespace farlink {

int run(const std::vector<std::string>& args, std::ostream& out) {
  if (args.size() < 2 || args.size() > 3) {
    out << "Syntax: " << (args.empty() ? std::string() : args[0])
        << " overlay_file [exe_to_patch,exe_offset,segment_value]" << std::endl;
    return 1;
  }
  const std::string& path = args[1];
  File overlay = File::open(path, File::Mode::read);
  OvlHeader header{};
  const HeaderRead read = overlay.isOpen() ? readHeaders(overlay, header) : HeaderRead::unreadable;
  if (read == HeaderRead::unreadable) {
    out << "Unable to open OVL file " << path << std::endl;
    return 1;
  }
  if (read == HeaderRead::too_short) {
    out << "OVL file too short for its header: " << path << std::endl;
    return 1;
  }

  printHeaderReport(out, header);
  std::vector<Slot> entries;
  if (!readJumpTable(overlay, header, entries)) {
    out << "OVL file too short for its jump table: " << path << std::endl;
    return 1;
  }

  // The entries are built in ascending slot order, the order both the
  // listing and the stub table need; nothing reorders them.
  const std::uint64_t highest = slotInfo(out, entries);
  if (args.size() == 2) {
    printSummary(out, entries, highest);
    return 0;
  }
  const auto action = matchAction(args[2]);
  if (!action) {
    out << "Unrecognized argument: " << args[2] << std::endl;
    return 1;
  }
  return action->kind == ActionOperand::Kind::idc ? generateIdc(out, *action, header, entries)
                                                  : patchExe(out, *action, header, entries);
}

}  // namespace farlink
