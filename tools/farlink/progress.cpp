// The upgrade progress bar and outcome; see progress.h.
#include "progress.h"

#include <unistd.h>

namespace farlink_tool {

namespace {
// Must equal the number of "#" in the literal that update prints from.
constexpr int WIDTH = 40;  // characters of the bar itself
}

progress_bar::progress_bar(size_t total, FILE* out)
    : total_(total), out_(out), tty_(out && ::isatty(::fileno(out)) == 1) {}

void progress_bar::update(size_t sent) {
  if (!tty_) return;
  // An empty total counts as complete, which avoids dividing by zero.
  int pct = total_ ? static_cast<int>(sent * 100 / total_) : 100;
  if (pct == shown_) return;
  shown_ = pct;
  // At 37 percent, 37 * 40 / 100 gives 14 marks and 26 spaces. The "\r" makes each drawing
  // overwrite the last.
  int fill = pct * WIDTH / 100;
  std::fprintf(out_, "\rsending [%.*s%*s] %3d%% %.1f/%.1f MiB", fill,
               "########################################", WIDTH - fill, "", pct,
               static_cast<double>(sent) / (1 << 20), static_cast<double>(total_) / (1 << 20));
  std::fflush(out_);
}

void progress_bar::finish() {
  // shown_ is -1 until something is drawn, and resetting it makes a second call print nothing.
  if (tty_ && shown_ >= 0) std::fprintf(out_, "\n");
  shown_ = -1;
}

std::string upgrade_outcome(uint16_t status) {
  switch (status) {
    case 0:
      return "upgrade: the package was accepted and its installer is running\n";
    case 1:
      return "upgrade: the appliance refused the package (see its log)\n";
    case 7:
      return "upgrade: the appliance did not take the package (transfer or memory)\n";
    default:
      return "upgrade: not done\n";
  }
}

}  // namespace farlink_tool
