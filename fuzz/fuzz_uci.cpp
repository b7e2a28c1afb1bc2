// The UCI reader and writer: whatever the reader accepts, the writer's text
// reads back to the same package, and writing that again gives the same
// text. Rejected input only has to be rejected without a fault.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "uci_ops/uci_file.h"

using namespace velkor;

namespace {
bool same(const uci::package& a, const uci::package& b) {
  if (a.sections.size() != b.sections.size()) return false;
  for (size_t i = 0; i < a.sections.size(); ++i) {
    const auto& x = a.sections[i];
    const auto& y = b.sections[i];
    if (x.type != y.type || x.name != y.name || x.options.size() != y.options.size()) return false;
    for (size_t j = 0; j < x.options.size(); ++j) {
      const auto& o = x.options[j];
      const auto& p = y.options[j];
      if (o.name != p.name || o.is_list != p.is_list || o.values != p.values) return false;
    }
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uci::package first;
  if (!uci::parse(fuzz::as_text(data, size), first)) return 0;
  std::string text = uci::serialize(first);
  uci::package second;
  fuzz::check(static_cast<bool>(uci::parse(text, second)), "the written text parses");
  fuzz::check(same(first, second), "read, write, read gives the first package");
  fuzz::check(uci::serialize(second) == text, "writing is stable");
  return 0;
}
