// Keeps the documentation's examples true. An example is a session: a line
// "$ command" is run with /bin/sh, and the lines after it, up to the next
// "$ " line or the example's end, are its standard output (standard error
// joined to it). Each document's examples run in order in one fresh directory
// holding a copy of the example files, with the tools first on PATH.
//
// Two kinds of document mark their examples:
//   Markdown (README.md, CONTRIBUTING.md): a fenced ```console block, its
//     lines as they stand.
//   A man page (a name ending in "." and a section digit, farlink.1): a
//     .EX/.EE block, its lines roff text. The escapes a page needs for a
//     byte-exact command or output are read back to those bytes: \- for "-",
//     \e and \\ for "\", \(aq for "'", \(dq, \(ga, \(ha, \(ti, the zero-width
//     \& (which keeps a leading "." or a trailing blank), and the font changes
//     \fB, \fI, \fR, \fP, which stand for nothing. Any other escape, a bare
//     "-", "'", "`", "^" or "~" (which groff prints as a hyphen, a quote or an
//     accent, so that a command copied from the page would not run), and a
//     request inside a block are refused rather than compared as something
//     the reader does not see.
// A document without a single example fails, as does a "$ " line where it is
// not run (outside a console block, or outside .EX/.EE in a man page), so an
// example cannot silently drop out of the check.
//
// No example's output may depend on the locale: each document is checked
// under LC_ALL=C and again under LC_ALL=C.UTF-8, and both must match.
//
// An example that runs one of the optional tools named by --optional (a word
// of its command, such as jq) that is not on PATH is skipped, with the line
// "skipped (jq): README.md:80"; in CI (CI=true), where every tool must be
// there, it fails instead.
//
//   readme_examples check  [--optional=tool,...] examples_dir bin_dir... -- document...
//       compare; 1 on a difference
//   readme_examples update [--optional=tool,...] examples_dir bin_dir... -- document...
//       rewrite the outputs in place, under LC_ALL=C
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> readLines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Runs `command` with /bin/sh in `dir`; returns its standard output's lines.
std::vector<std::string> runShell(const std::string& command, const fs::path& dir) {
  const std::string full = "cd '" + dir.string() + "' && { " + command + "\n} 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) return {"<popen failed>"};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The locales every document is checked under.
constexpr const char* LOCALES[] = {"C", "C.UTF-8"};

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Whether `name` is a program found on PATH.
bool onPath(const std::string& name) {
  const char* var = std::getenv("PATH");
  std::string_view dirs = var == nullptr ? "" : var;
  for (;;) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// The first of `optional` that `command` runs (a word of it, between
// characters that no program name holds) and that is not on PATH; empty when
// there is none.
std::string missingTool(const std::string& command, const std::vector<std::string>& optional) {
  const auto is_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
           c == '+';
  };
  for (std::size_t i = 0; i < command.size();) {
    if (!is_name(command[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < command.size() && is_name(command[end])) ++end;
    const std::string word = command.substr(i, end - i);
    for (const auto& tool : optional) {
      if (word == tool && !onPath(tool)) return tool;
    }
    i = end;
  }
  return {};
}

bool isManPage(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext.size() == 2 && ext[1] >= '1' && ext[1] <= '9';
}

// A man page's example line as the reader sees it; nullopt for an escape
// that is not read back here or a character that roff prints as another.
std::optional<std::string> fromRoff(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::string_view("-'`^~").find(line[i]) != std::string_view::npos) return std::nullopt;
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const std::string rest = line.substr(i + 1);
    if (rest.empty()) return std::nullopt;
    const char c = rest[0];
    if (c == '-' || c == '\\') {
      out += c;
      ++i;
    } else if (c == 'e') {
      out += '\\';
      ++i;
    } else if (c == '&') {
      ++i;
    } else if (c == 'f' && rest.size() >= 2 &&
               std::string("BIRP").find(rest[1]) != std::string::npos) {
      i += 2;
    } else if (c == '(' && rest.size() >= 3) {
      const std::string name = rest.substr(1, 2);
      if (name == "aq") {
        out += '\'';
      } else if (name == "dq") {
        out += '"';
      } else if (name == "ga") {
        out += '`';
      } else if (name == "ha") {
        out += '^';
      } else if (name == "ti") {
        out += '~';
      } else {
        return std::nullopt;
      }
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// An output line as a man page's .EX block holds it, for `update`.
std::string toRoff(const std::string& line) {
  std::string out;
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
  for (const char c : line) {
    switch (c) {
      case '\\':
        out += "\\e";
        break;
      case '-':
        out += "\\-";
        break;
      case '\'':
        out += "\\(aq";
        break;
      case '`':
        out += "\\(ga";
        break;
      case '^':
        out += "\\(ha";
        break;
      case '~':
        out += "\\(ti";
        break;
      default:
        out += c;
    }
  }
  // A blank at a line's end would be lost, and mandoc warns of it.
  if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) out += "\\&";
  return out;
}

struct Counts {
  int commands = 0;
  int differences = 0;
  int skipped = 0;
  bool broken = false;
};

// Checks (or, with `update`, rewrites) the examples of one document, each
// command run under LC_ALL=`locale`.
Counts runDocument(const fs::path& doc, const fs::path& examples, bool update,
                   const std::vector<std::string>& optional, const char* locale) {
  Counts counts;
  ::setenv("LC_ALL", locale, 1);
  // GNU gettext reads LANGUAGE before LC_ALL for a locale other than C.
  ::unsetenv("LANGUAGE");
  const bool man = isManPage(doc);
  const std::string open = man ? ".EX" : "```console";
  const std::string close = man ? ".EE" : "```";
  const auto where = [&](std::size_t i) { return doc.string() + ":" + std::to_string(i + 1); };
  const auto fail = [&](std::size_t i, const std::string& what) {
    std::cout << where(i) << ": " << what << std::endl;
    counts.broken = true;
    return counts;
  };

  char dir_template[] = "/tmp/readme-examples-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) {
    std::cout << "cannot make a directory for " << doc.string() << std::endl;
    counts.broken = true;
    return counts;
  }
  const fs::path dir = dir_template;
  struct Cleanup {
    fs::path dir;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } cleanup{dir};
  for (const char* f : {"game.ovl", "game.exe", "world.wld"}) fs::copy_file(examples / f, dir / f);

  const std::vector<std::string> lines = readLines(doc);
  // Each line as the reader sees it; a man page's lines read back from roff
  // inside its blocks.
  std::vector<std::string> shown(lines.size());
  std::vector<std::string> result;
  bool in_block = false, in_other_fence = false;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string& line = lines[i];
    if (!in_block) {
      if (man) {
        in_block = line == open;
        if (line.rfind("$ ", 0) == 0 || line.find("\"$ ") != std::string::npos)
          return fail(i, "an example outside .EX/.EE, which is not run");
      } else if (line.rfind("```", 0) == 0) {
        if (line == open) {
          in_block = true;
        } else {
          in_other_fence = !in_other_fence;
        }
      } else if (in_other_fence && line.rfind("$ ", 0) == 0) {
        return fail(i, "a session outside a ```console block, which is not run");
      }
      result.push_back(line);
      ++i;
      continue;
    }
    if (line == close) {
      in_block = false;
      result.push_back(line);
      ++i;
      continue;
    }
    std::size_t end = i;
    for (; end < lines.size() && lines[end] != close; ++end) {
      if (man && !lines[end].empty() && (lines[end][0] == '.' || lines[end][0] == '\''))
        return fail(end, "a request inside an example");
      const std::optional<std::string> text = man ? fromRoff(lines[end]) : lines[end];
      if (!text) return fail(end, "an escape that is not read back here, or a bare - ' ` ^ or ~");
      shown[end] = *text;
      if (end > i && shown[end].rfind("$ ", 0) == 0) break;
    }
    if (shown[i].rfind("$ ", 0) != 0) return fail(i, "output without a command");
    ++counts.commands;
    result.push_back(line);
    const std::vector<std::string> expected(shown.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            shown.begin() + static_cast<std::ptrdiff_t>(end));
    const std::string command = shown[i].substr(2);
    if (const std::string tool = missingTool(command, optional); !tool.empty()) {
      // Its output is kept as the document has it.
      if (inCi()) {
        std::cout << "missing (" << tool << "): " << where(i) << std::endl;
        counts.broken = true;
      } else {
        std::cout << "skipped (" << tool << "): " << where(i) << std::endl;
      }
      ++counts.skipped;
      for (std::size_t k = i + 1; k < end; ++k) result.push_back(lines[k]);
      i = end;
      continue;
    }
    const std::vector<std::string> actual = runShell(command, dir);
    if (actual != expected) {
      ++counts.differences;
      if (!update) {
        std::cout << where(i) << ": under LC_ALL=" << locale << " the output of `" << command
                  << "` has changed; it now is:" << std::endl;
        for (const auto& a : actual) std::cout << "  | " << a << std::endl;
      }
    }
    for (const auto& a : actual) result.push_back(man ? toRoff(a) : a);
    i = end;
  }
  if (in_block) return fail(lines.size() - 1, "an example without its end");
  if (counts.commands == 0) return fail(0, "no example found");

  if (update) {
    std::ofstream out(doc, std::ios::binary | std::ios::trunc);
    for (const auto& l : result) out << l << '\n';
    if (!out) counts.broken = true;
    std::cout << doc.string() << ": updated " << counts.differences << " of " << counts.commands
              << " examples" << std::endl;
  } else {
    std::cout << doc.string() << " under LC_ALL=" << locale << ": "
              << counts.commands - counts.differences - counts.skipped << " passed, "
              << counts.differences << " failed, " << counts.skipped << " skipped" << std::endl;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> optional;
  constexpr std::string_view OPTIONAL = "--optional=";
  if (args.size() > 1 && args[1].rfind(OPTIONAL, 0) == 0) {
    std::istringstream list(args[1].substr(OPTIONAL.size()));
    for (std::string tool; std::getline(list, tool, ',');) {
      if (!tool.empty()) optional.push_back(tool);
    }
    args.erase(args.begin() + 1);
  }
  std::size_t dashes = 0;
  while (dashes < args.size() && args[dashes] != "--") ++dashes;
  if (args.empty() || (args[0] != "check" && args[0] != "update") || dashes < 3 ||
      dashes + 1 >= args.size()) {
    std::cout << "Syntax: readme_examples check|update [--optional=tool,...] examples_dir "
                 "bin_dir... -- document..."
              << std::endl;
    return 1;
  }
  const bool update = args[0] == "update";
  const fs::path examples = args[1];
  std::string path_var;
  for (std::size_t i = 2; i < dashes; ++i) path_var += fs::absolute(args[i]).string() + ":";
  ::setenv("PATH", (path_var + std::getenv("PATH")).c_str(), 1);

  int commands = 0, differences = 0, skipped = 0;
  bool broken = false;
  for (std::size_t i = dashes + 1; i < args.size(); ++i) {
    // The update writes what the first locale shows; the check compares both.
    for (const char* locale : LOCALES) {
      const Counts c = runDocument(args[i], examples, update, optional, locale);
      commands += c.commands;
      differences += c.differences;
      skipped += c.skipped;
      broken = broken || c.broken;
      if (update) break;
    }
  }
  if (update) return broken ? 1 : 0;
  std::cout << "examples: " << commands - differences - skipped << " passed, " << differences
            << " failed, " << skipped << " skipped" << std::endl;
  return differences == 0 && !broken ? 0 : 1;
}
