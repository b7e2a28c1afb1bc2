// Host-side file helpers of the simulator: the simulator works on explicit
// paths inside one board tree (never through VELKOR_ROOT), so that one
// process can build or drive any tree.
//
// Attribute files that the daemons only read are replaced atomically
// (temporary file and rename), as a kernel attribute never shows a
// half-written value; files the daemons write are only ever read here.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sim {

std::optional<std::string> read_text(const std::string& path, size_t limit = 1 << 20);

// Creates the parent directories as needed.
bool write_text(const std::string& path, std::string_view data, mode_t mode = 0644);

// Temporary file beside the target, then rename: a reader sees the old text or the new.
bool replace_text(const std::string& path, std::string_view data, mode_t mode = 0644);

// Appends in one write (O_APPEND), creating the file.
bool append_text(const std::string& path, std::string_view data, mode_t mode = 0644);

bool make_dirs(const std::string& path, mode_t mode = 0755);
bool exists(const std::string& path);
bool is_dir(const std::string& path);

// First integer of a text with automatic base (0x.., 0..); `fallback` when none.
long to_long(std::string_view text, long fallback = 0);
double to_double(std::string_view text, double fallback = 0.0);

// key=value lines, one per line ('#' starts a comment line).
using kv_map = std::map<std::string, std::string>;
kv_map parse_kv(std::string_view text);
std::string format_kv(const kv_map& kv);
std::optional<kv_map> read_kv(const std::string& path);

// Value lookups with defaults.
std::string kv_get(const kv_map& kv, const std::string& key, const std::string& fallback = "");
long kv_long(const kv_map& kv, const std::string& key, long fallback = 0);
double kv_double(const kv_map& kv, const std::string& key, double fallback = 0.0);

// Writes attribute files only when their text changed (the model runs ten
// steps a second and most values stay the same).
class attr_writer {
 public:
  bool put(const std::string& path, const std::string& text);
  void forget(const std::string& path) { last_.erase(path); }

 private:
  std::map<std::string, std::string> last_;
};

// Shell-style quoting for display (journal lines): plain words stay bare.
std::string quote_word(std::string_view word);

}  // namespace velkor::sim
