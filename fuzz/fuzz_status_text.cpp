// The reply texts of the status commands, built from the mining process's
// client output and the error-code files: any output gives a text that
// respects its bounds (a copied value at most 256 characters). The input is
// the client's output; its lines double as the error-code files' lines.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "remote/status_text.h"

using namespace velkor;
using namespace velkor::farlinkd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  for (std::string_view key : {"MHS 5s=", "Elapsed=", "", "="}) {
    std::string out;
    copy_field(out, key, text);
    fuzz::check(out.size() <= key.size() + FIELD_VALUE_MAX, "a copied field is bounded");
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::string errors = error_codes_text(lines);
  (void)last_line(text);
  std::optional<std::string> output{std::string(text)};
  (void)summary_text(output, errors);
  (void)summary_text(std::nullopt, errors);
  (void)edevs_text(output);
  (void)pools_text(output);
  reply_area area(64);
  area.put(text);
  (void)area.put_whole(text);
  fuzz::check(area.text().size() <= 64, "a reply area never grows past its end");
  return 0;
}
