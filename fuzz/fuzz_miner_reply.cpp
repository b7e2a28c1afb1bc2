// The parsers of the mining process's API client output: the reply
// sections of the status commands (parse_reply, find, reply_ok) and the
// health check's edevs reader, over the same text.
#include "fuzz_support.h"
#include "health.h"
#include "miner/cgminer.h"

using namespace velkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto sections = miner::parse_reply(text);
  for (const auto& s : sections) {
    for (const auto& item : s) fuzz::check(miner::find(s, item.key) != nullptr, "every key is found");
    (void)miner::find(s, "MHS 5s");
  }
  (void)miner::reply_ok(text);
  (void)vigil::parse_edevs(text);
  return 0;
}
