// See fuzz_support.h. The root is left behind on purpose when the fuzzer
// ends: it holds the files of the last input, which helps to reproduce.
#include "fuzz_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velkor::fuzz {

const std::string& board_root() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkor-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) check(false, "mkdtemp");
    ::setenv("VELKOR_ROOT", pattern.c_str(), 1);
    return pattern;
  }();
  return root;
}

std::string host_path(std::string_view board_path) {
  return board_root() + std::string(board_path);
}

void put_file(std::string_view board_path, std::string_view data) {
  std::string path = host_path(board_path);
  for (size_t i = board_root().size() + 1; (i = path.find('/', i)) != std::string::npos; ++i)
    ::mkdir(path.substr(0, i).c_str(), 0755);  // an existing directory is fine
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  check(static_cast<bool>(out.flush()), "write a board file");
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

}  // namespace velkor::fuzz
