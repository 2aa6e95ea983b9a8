// Keeps the README's examples true. Every ```console block is a session: a
// line "$ command" is run with /bin/sh, and the lines after it, up to the next
// "$ " line or the block's end, are its standard output. All blocks run in
// order in one fresh directory holding a copy of the example files, with the
// tools first on PATH.
//
//   readme_examples check  README.md examples_dir bin_dir...   compare, exit 1 on a difference
//   readme_examples update README.md examples_dir bin_dir...   rewrite the outputs in place
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (std::string(argv[1]) != "check" && std::string(argv[1]) != "update")) {
    std::cout << "Syntax: readme_examples check|update README.md examples_dir bin_dir..."
              << std::endl;
    return 1;
  }
  const bool update = std::string(argv[1]) == "update";
  const fs::path readme = argv[2];
  std::string path_var;
  for (int i = 4; i < argc; ++i) path_var += fs::absolute(argv[i]).string() + ":";
  ::setenv("PATH", (path_var + std::getenv("PATH")).c_str(), 1);

  char dir_template[] = "/tmp/readme-examples-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) return 1;
  const fs::path dir = dir_template;
  for (const char* f : {"game.ovl", "game.exe", "world.wld"})
    fs::copy_file(fs::path(argv[3]) / f, dir / f);

  const std::vector<std::string> lines = readLines(readme);
  std::vector<std::string> result;
  int differences = 0, commands = 0;
  bool in_block = false;
  for (std::size_t i = 0; i < lines.size();) {
    const std::string& line = lines[i];
    if (!in_block) {
      in_block = line == "```console";
      result.push_back(line);
      ++i;
      continue;
    }
    if (line == "```") {
      in_block = false;
      result.push_back(line);
      ++i;
      continue;
    }
    if (line.rfind("$ ", 0) != 0) {
      std::cout << readme.string() << ":" << i + 1 << ": output without a command" << std::endl;
      return 1;
    }
    ++commands;
    result.push_back(line);
    std::size_t end = i + 1;
    while (end < lines.size() && lines[end] != "```" && lines[end].rfind("$ ", 0) != 0) ++end;
    const std::vector<std::string> expected(lines.begin() + i + 1, lines.begin() + end);
    const std::vector<std::string> actual = runShell(line.substr(2), dir);
    if (actual != expected) {
      ++differences;
      if (!update) {
        std::cout << readme.string() << ":" << i + 1 << ": the output of `" << line.substr(2)
                  << "` has changed; it now is:" << std::endl;
        for (const auto& a : actual) std::cout << "  | " << a << std::endl;
      }
    }
    result.insert(result.end(), actual.begin(), actual.end());
    i = end;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);

  if (update) {
    std::ofstream out(readme, std::ios::binary | std::ios::trunc);
    for (const auto& l : result) out << l << '\n';
    std::cout << "updated " << differences << " of " << commands << " examples" << std::endl;
    return out ? 0 : 1;
  }
  std::cout << "README examples: " << commands - differences << " passed, " << differences
            << " failed" << std::endl;
  return differences == 0 ? 0 : 1;
}
