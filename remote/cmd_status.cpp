// Status query commands: device status (19) and device information (1).
//
// Both run the firmware's report programs, the MAC pipeline and the mining
// process's client into fixed files under /tmp and read them back; device
// information also reads the pool configuration through the `uci` tool
// into /tmp/uciout.txt. Concurrent requests are serialised by one lock held
// for the whole assembly of a reply, so that no request reads a file that
// another is rewriting (the report programs' own files included, whose
// names are theirs to choose). None of these commands carries outside
// input: every command line here is fixed.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "miner/cgminer.h"
#include "remote/access.h"
#include "remote/cmd_util.h"
#include "remote/commands.h"
#include "remote/frame.h"
#include "remote/status_text.h"
#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace velkor::farlinkd {

namespace {
constexpr const char* MINER_INFO = "/tmp/miner-info";
constexpr const char* POWER_INFO = "/tmp/power-info";
constexpr const char* MAC_FILE = "/tmp/ifconfig-mac.txt";
constexpr const char* UCI_OUT = "/tmp/uciout.txt";
constexpr const char* ERROR_DIR = "/tmp/error_code/";
constexpr size_t MAC_MAX = 17;
constexpr size_t MINER_OUTPUT_MAX = 4096;
constexpr size_t ERROR_FILE_MAX = 64 * 1024;

std::mutex g_status_lock;

struct free_deleter {
  void operator()(char* p) const { std::free(p); }
};
using c_text = std::unique_ptr<char, free_deleter>;

std::string or_empty(const c_text& t) { return t ? t.get() : ""; }

// Runs a report program (no arguments, waited for) and reads its file.
std::string report(const char* program, const char* file, size_t limit) {
  (void)io::exec({.argv = {program}});  // a failing program only leaves its part empty
  return io::read_file(file, limit).value_or("");
}

std::string mac_address() {
  (void)io::run("ifconfig | grep HWaddr | awk -F \" \" '{print $5}' > " +
                shell_quote(root_path(MAC_FILE)));
  std::string mac = io::read_file(MAC_FILE, MAC_MAX).value_or("");
  return mac.substr(0, mac.find('\n'));
}

std::string switches() {
  long web = uci_get_option_long(MINER_SETTING_FILE, "web", "pools_switch");
  return switches_text(web, file_exist(SSHD_MARKER) == 1);
}

std::string accounts() {
  static constexpr const char* KEYS[] = {"super", "user1", "user2", "user3"};
  std::array<account_view, 4> views;
  for (size_t i = 0; i < views.size(); ++i) {
    c_text name(uci_get_option_string(PERMISSIONS_FILE, PERMISSIONS_SECTION, "%s_name", KEYS[i]));
    views[i] = {or_empty(name), uci_get_option_long(PERMISSIONS_FILE, PERMISSIONS_SECTION,
                                                    "%s_perm", KEYS[i])};
  }
  return accounts_text(views);
}

// The last lines of the visible entries of the error-code directory, in
// directory order; nothing when the directory cannot be opened.
std::optional<std::vector<std::string>> error_lines() {
  const std::string dir = root_path(ERROR_DIR);
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return std::nullopt;
  std::vector<std::string> lines;
  while (dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    if (::stat((dir + e->d_name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    lines.push_back(last_line(io::read_file(std::string(ERROR_DIR) + e->d_name, ERROR_FILE_MAX)
                                  .value_or("")));
  }
  return lines;
}

std::optional<std::string> miner_output(const char* command, const std::string& file) {
  (void)miner::query(command, file);  // only the file tells; the client's status is not used
  return io::read_file(file, MINER_OUTPUT_MAX);
}

// Parts 1 to 9: miner, MAC, power, switches and accounts, each followed by
// `sep`.
void device_parts(reply_area& area, char sep) {
  const std::string s(1, sep);
  area.put(report("miner-report", MINER_INFO, area.left()));
  area.put(s);
  area.put(mac_address());
  area.put(s);
  area.put(report("psu-report", POWER_INFO, area.left()));
  area.put(s);
  area.put(switches());
  area.put(s);
  area.put(accounts());
  area.put(s);
}

// One pool's URL, worker and password through the `uci` tool; nothing when
// its output cannot be read. A value that
// is missing leaves an empty line in its place, so that the next value is
// not read as this one.
std::optional<pool_view> configured_pool(int n) {
  const std::string out = shell_quote(root_path(UCI_OUT));
  const std::string p = "pools.default.pool" + std::to_string(n);
  (void)io::run("uci get " + p + "url >" + out + " || echo >" + out + ";uci get " + p +
                "user >>" + out + " || echo >>" + out + ";uci get " + p + "pw >>" + out +
                " || echo >>" + out);
  auto text = io::read_file(UCI_OUT, 3 * 1024);
  if (!text) return std::nullopt;
  return pool_from_lines(*text);
}
}  // namespace

int cmd_device_status(int, uint8_t* frame) {
  std::lock_guard<std::mutex> hold(g_status_lock);
  reply_area area;
  device_parts(area, '#');
  auto lines = error_lines();
  std::string summary = summary_text(miner_output("summary", "/tmp/cgminer-api-summary"),
                                     lines ? error_codes_text(*lines) : std::string());
  (void)area.put_whole(summary);  // a mining text that does not fit is left out
  (void)area.put_whole(edevs_text(miner_output("edevs", "/tmp/cgminer-api-edevs")));
  (void)area.put_whole(pools_text(miner_output("pools", "/tmp/cgminer-api-pools")));
  set_reply(frame, farlink::STATUS_DONE, area.text());
  return 1;
}

int cmd_device_info(int, uint8_t* frame) {
  std::lock_guard<std::mutex> hold(g_status_lock);
  reply_area area;
  device_parts(area, '|');
  std::array<pool_view, 3> pools;  // an unreadable output leaves this and later pools empty
  for (int n = 1; n <= 3; ++n) {
    auto pool = configured_pool(n);
    if (!pool) break;
    pools[static_cast<size_t>(n - 1)] = *pool;
  }
  area.put(pool_config_text(pools));
  set_reply(frame, farlink::STATUS_DONE, area.text());
  return 1;
}

}  // namespace velkor::farlinkd
