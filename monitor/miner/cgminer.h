// The mining process interface shared by both daemons: the mining process,
// its service script and its API client are reached only through commands
// and files. Every operation runs the fixed command line of the firmware; the
// only outside input (pool URLs, workers, passwords) goes to the API client
// as a separate argument, never through a shell.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::miner {

inline constexpr const char* k_keepalive_path = "/sys/kernel/keepalive/enable";
inline constexpr const char* k_service_script = "/etc/init.d/cgminer";

// "pidof cgminer": the first number printed, or 0 when none runs.
int find_pid();

// Threads of `pid` whose name holds "API" (a healthy process has one).
int api_thread_count(int pid);

// "ps | grep '\[cgminer\]' | grep -v grep" prints a line: the process is a zombie.
bool is_zombie();

// The keepalive switch: 0 means the process is meant to be off; any other
// value, or no file, means it is meant to run.
bool keepalive_enabled();
bool set_keepalive(bool on);

// Restarts through the service script: in the background (monitor) or
// waiting for it (remote daemon). Returns the shell's status.
int restart(bool background);

// "killall -SIGTERM cgminer".
int stop();

// "cgminer-api -o <command> > <out_file>": `command` is one of the fixed
// query words (summary, edevs, pools). Returns false if the shell could not run.
bool query(std::string_view command, const std::string& out_file);

// A pool action: one argument "<action>|<p1>,<p2>..." to the API client,
// passed without a shell. Returns the client's exit status or -1.
int pool_action(std::string_view action, const std::vector<std::string>& params);

// The reply text of a query: sections separated by "|" (runs count as one
// separator), items "key=value" separated by ",".
struct item {
  std::string key;
  std::string value;
};
using section = std::vector<item>;
std::vector<section> parse_reply(std::string_view text);

// The value of `key` in a section, or nullptr.
const std::string* find(const section& s, std::string_view key);

// True when the status section begins "STATUS=S".
bool reply_ok(std::string_view text);

}  // namespace velkor::miner
