// Placeholders of the commands that follow the tree (replaced step by step).
#include <cstdio>

#include "core/commands.h"

namespace velkor::sim {

int run_model(const std::string&) {
  std::fprintf(stderr, "velkor-sim run: not built yet\n");
  return 1;
}
int inject_main(const std::vector<std::string>&) {
  std::fprintf(stderr, "velkor-sim inject: not built yet\n");
  return 1;
}
int status_main(const std::string&) {
  std::fprintf(stderr, "velkor-sim status: not built yet\n");
  return 1;
}
int plot_main(const std::string&, const std::string&) {
  std::fprintf(stderr, "velkor-sim plot: not built yet\n");
  return 1;
}

}  // namespace velkor::sim
