// The mining process interface; see cgminer.h.
#include "miner/cgminer.h"

#include <dirent.h>

#include <cstdlib>

#include "root/io.h"
#include "root/root.h"

namespace velkor::miner {

// atoi stops at the first non-digit, so of several ids such as "812 640" the 812 is taken. Text
// without a number parses to 0 and reads as no process.
int find_pid() {
  auto line = io::first_line("pidof cgminer");
  if (!line) return 0;
  int pid = std::atoi(line->c_str());
  return pid > 0 ? pid : 0;
}

int api_thread_count(int pid) {
  // "grep 'API' /proc/<pid>/task/*/comm | wc -w", read natively: one word
  // per matching line of grep's output.
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int count = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto comm = io::read_file(dir + "/" + e->d_name + "/comm", 64);
    if (comm && comm->find("API") != std::string::npos) ++count;
  }
  ::closedir(d);
  return count;
}

bool is_zombie() {
  auto line = io::first_line("ps | grep '\\[cgminer\\]' | grep -v grep");
  return line && !line->empty();
}

bool keepalive_enabled() {
  auto v = io::read_file(k_keepalive_path, 64);
  if (!v) return true;
  // Base 0 also accepts hex, so "0x1" means on. Text without a number parses to 0, so an empty
  // file means off, unlike a missing one.
  return std::strtol(v->c_str(), nullptr, 0) != 0;
}

bool set_keepalive(bool on) { return io::write_file(k_keepalive_path, on ? "1" : "0", O_WRONLY); }

int restart(bool background) {
  std::string cmd = shell_quote(root_path(k_service_script)) + " restart";
  // With "&" the shell returns at once, so the status then says nothing about how the restart
  // went.
  if (background) cmd += " &";
  return io::run(cmd);
}

int stop() { return io::run("killall -SIGTERM cgminer"); }

bool query(std::string_view command, const std::string& out_file) {
  std::string cmd = "cgminer-api -o " + std::string(command) + " > " + shell_quote(root_path(out_file));
  // Only a failed launch gives false. A client that exits with an error still gives true, so the
  // reply text has to be judged separately.
  return io::run(cmd) != -1;
}

int pool_action(std::string_view action, const std::vector<std::string>& params) {
  std::string arg(action);
  arg += '|';
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) arg += ',';
    arg += params[i];
  }
  return io::exec({.argv = {"cgminer-api", arg}});
}

std::vector<section> parse_reply(std::string_view text) {
  std::vector<section> out;
  // Dropped first, or line ends would stick to the last value or form a section of their own after
  // a closing "|".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
    text.remove_suffix(1);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t bar = text.find('|', pos);
    std::string_view sec = text.substr(pos, bar == std::string_view::npos ? text.npos : bar - pos);
    if (!sec.empty()) {
      section s;
      size_t p = 0;
      while (p <= sec.size()) {
        size_t comma = sec.find(',', p);
        std::string_view it = sec.substr(p, comma == std::string_view::npos ? sec.npos : comma - p);
        if (!it.empty()) {
          size_t eq = it.find('=');
          // Cut at the first "=", so a value may hold more of them. An item without one becomes a
          // key with an empty value: "SUMMARY,Elapsed=5" gives SUMMARY with "" and Elapsed with
          // "5".
          s.push_back({std::string(it.substr(0, eq)),
                       eq == std::string_view::npos ? std::string() : std::string(it.substr(eq + 1))});
        }
        if (comma == std::string_view::npos) break;
        p = comma + 1;
      }
      out.push_back(std::move(s));
    }
    if (bar == std::string_view::npos) break;
    pos = bar + 1;
  }
  return out;
}

// The first match wins. The pointer leads into `s` and is good only while that section lives
// unchanged.
const std::string* find(const section& s, std::string_view key) {
  for (const auto& i : s)
    if (i.key == key) return &i.value;
  return nullptr;
}

bool reply_ok(std::string_view text) { return text.starts_with("STATUS=S"); }

}  // namespace velkor::miner
