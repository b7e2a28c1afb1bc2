// The administrator commands' operations on the real machine, and the two
// tcpdump workers. Every path goes through the root mapping; programs that
// change the system (mount, opkg, tcpdump, halt-miner.sh) are found on PATH,
// and while the board is simulated one that resolves outside the simulated
// tree is refused, so a missing stand-in can never reach the host's.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "admin.h"
#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr const char* k_privilege_switch = "/sys/kernel/tarnix/admin_privilege";
constexpr const char* k_capture_file = "/tmp/tcpdump";
constexpr size_t k_package_path_max = 63;

// Where `program` resolves on PATH ("" when nowhere).
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// False (logged) when the board is simulated and `program` is not one of its
// stand-ins.
bool may_run(const std::string& program) {
  if (!velkor::root_is_set()) return true;
  const std::string found = on_path(program);
  if (!found.empty() && found.starts_with(velkor::root_prefix() + "/")) return true;
  _log(LOG_ERR, "Refusing to run %s: it resolves outside the simulated board (%s)", program.c_str(),
       found.empty() ? "not found" : found.c_str());
  return false;
}

int run_fixed(const std::string& program, const std::string& args) {
  if (!may_run(program)) return -1;
  return velkor::io::run(program + " " + args);
}

// A program that changes the system, run without a shell.
int run_guarded(std::vector<std::string> argv) {
  if (!may_run(argv[0])) return -1;
  return velkor::io::exec({.argv = std::move(argv)});
}

// rm and chmod change only the paths they are given, all below the root.
int run_tool(std::vector<std::string> argv) { return velkor::io::exec({.argv = std::move(argv)}); }

std::string mapped(const char* path) { return velkor::shell_quote(velkor::root_path(path)); }

void remount(bool writable) {
  // Its result does not count: a board whose root is already writable goes on.
  (void)run_fixed("mount", std::string("-o remount,") + (writable ? "rw " : "ro ") + mapped("/dev/root") + " " +
                               mapped("/"));
}

marker_info inspect(const char* path) {
  struct stat st {};
  marker_info m;
  if (::lstat(velkor::root_path(path).c_str(), &st) != 0) return m;
  m.exists = true;
  m.uid = st.st_uid;
  m.kind = S_ISREG(st.st_mode) ? "regular file"
           : S_ISLNK(st.st_mode) ? "symbolic link"
           : S_ISDIR(st.st_mode) ? "directory"
                                 : "special file";
  m.trusted = S_ISREG(st.st_mode) && st.st_uid == 0;
  return m;
}

// Read through a descriptor that cannot follow a link and is checked again
// after opening, so the marker cannot be swapped between check and read.
bool read_package_path(const char* marker, std::string* out) {
  velkor::io::unique_fd fd = velkor::io::open(marker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return false;
  char buf[k_package_path_max + 1];
  const ssize_t n = velkor::io::get().read(fd.get(), buf, k_package_path_max);
  if (n < 0) return false;
  std::string path(buf, static_cast<size_t>(n));
  if (path.ends_with('\n')) path.pop_back();
  if (path.ends_with('\r')) path.pop_back();
  *out = std::move(path);
  return true;
}

int upgrade(const std::string& package) {
  char path[k_package_path_max + 1] = {};
  package.copy(path, k_package_path_max);
  return upgrade_miner_ok(path);
}

bool start_worker(void (*work)()) {
  try {
    std::thread(work).detach();
    return true;
  } catch (...) {
    _log(LOG_ERR, "Creating privilege command thread failed.");  // the command is lost
    return false;
  }
}

const admin_ops k_real = {
    [](const char* p) { return file_exist(p) == 1; },
    inspect,
    [](int v) { return file_write_long(k_privilege_switch, v); },
    [](const char* p, unsigned mode) { return ::chmod(velkor::root_path(p).c_str(), mode); },
    [](const char* p) { return run_tool({"rm", "-rf", velkor::root_path(p)}); },
    [](const char* p, const char* mode) { return run_tool({"chmod", "-R", mode, velkor::root_path(p)}); },
    remount,
    [](const char* p) { (void)std::remove(velkor::root_path(p).c_str()); },  // gone already: fine
    [](const std::string& reason) { restart_cgminer(reason); },
    read_package_path,
    upgrade,
    [] { (void)run_fixed("halt-miner.sh", ""); },  // its failure is not detected
    start_worker,
};
}  // namespace

const admin_ops& real_admin_ops() { return k_real; }

void install_tcpdump_work() {
  _log(LOG_NOTICE, "Installing tcpdump...");
  (void)run_fixed("opkg", "update");  // failures of opkg are not detected
  remount(true);
  (void)run_fixed("opkg", "install tcpdump");
  remount(false);
  _log(LOG_NOTICE, "tcpdump installed.");
}

void run_tcpdump_work() {
  // Files of at most 10 MB in a ring of 10; the worker ends with the capture.
  (void)run_guarded({"tcpdump", "-i", velkor::setting_iface(), "-s", "65535", "-C", "10", "-W", "10", "-w",
                     velkor::root_path(k_capture_file)});
}

}  // namespace vigil
