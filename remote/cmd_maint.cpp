// Maintenance and factory commands: upgrade (7), reboot (8), power off (9),
// factory settings (10), DHCP (11), factory mode (15), chip IDs (16), board
// test (17) and the factory test result (18), and the start-up work of this
// group (the power supply probe).
//
// Threads: each command runs in its connection's thread. The upgrade lock
// (one static mutex) serialises upgrade requests from the start of one to
// its reply; nothing else is shared. Programs run without a shell; while
// VELKOR_ROOT is set, a program called by bare name that would resolve
// outside the board root is refused, so a slip can never reach the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "remote/commands.h"
#include "remote/frame.h"
#include "remote/upgrade_transfer.h"
#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

namespace velkor::farlinkd {

using namespace velkor::farlink;

namespace {
constexpr const char* PACKAGE_FILE = "/tmp/upgrade-package.bin";
constexpr const char* RESULT_FILE = "/tmp/bench-probe-result";
constexpr long MIN_FREE_KB = 25600;
constexpr size_t RESULT_MAX = 4095;
constexpr int WARN = LOG_DAEMON | LOG_WARNING;

std::mutex g_upgrade_lock;

// A bare program name resolves below the root while one is set.
bool inside_root(const std::string& prog) {
  if (!root_is_set() || prog.find('/') != std::string::npos) return true;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    std::string dir(dirs.substr(0, dirs.find(':')));
    dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    std::string candidate = (dir.empty() ? "." : dir) + "/" + prog;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.rfind(root_prefix() + "/", 0) == 0;
  }
  return false;
}

int run_program(std::vector<std::string> argv, bool wait) {
  if (!inside_root(argv[0])) {
    _log(LOG_DAEMON | LOG_ERR, "refusing to run %s: it lies outside the board root",
         argv[0].c_str());
    return -1;
  }
  io::exec_spec spec;
  spec.argv = std::move(argv);
  spec.wait = wait;
  return io::exec(spec);
}

// Starts one of the firmware's action programs and answers at once.
int start_action(uint8_t* frame, const char* program) {
  (void)run_program({root_path(program)}, false);  // its outcome is not reported
  set_reply(frame, STATUS_DONE);
  return 1;
}

bool memory_short(long kb) {
  if (kb >= MIN_FREE_KB) return false;
  _log(WARN, "MemAvailable: %ld MB", kb / 1024);
  _log(WARN, "Not enough memory for upgrading!");
  return true;
}

// An announced length that the free memory cannot hold beside the minimum
// is refused before a byte of it is received.
bool length_refused(int32_t length) {
  if (length < 0) return true;
  auto kb = mem_available_kb();
  if (!kb) return false;
  return memory_short(*kb - static_cast<long>(length / 1024));
}

// Steps 4 to 9 of an upgrade request: the status when the package did not
// arrive or memory is short, nothing when it is stored and may be installed.
std::optional<uint16_t> receive_upgrade(int sock) {
  io::unique_fd file = io::open(PACKAGE_FILE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!file) return STATUS_NOT_RECEIVED;
  const transfer_limits lim;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[lim.buffer]);
  if (!buffer) {
    _log(WARN, "Not enough memory for upgrading.");
    return STATUS_NOT_RECEIVED;
  }
  auto length = receive_length(sock, lim);
  if (!length || length_refused(*length)) return STATUS_NOT_RECEIVED;
  std::string why;
  if (!receive_package(sock, file.get(), static_cast<uint32_t>(*length), buffer.get(), lim, why)) {
    _log(WARN, "Upgrade package not received: %s", why.c_str());
    return STATUS_NOT_RECEIVED;
  }
  buffer.reset();
  file.reset();
  auto kb = mem_available_kb();  // with the package stored in /tmp
  if (kb && memory_short(*kb)) return STATUS_NOT_RECEIVED;
  return std::nullopt;
}
}  // namespace

// The fitted supply becomes the process's power backend, whose model and
// vendor the upgrade's power firmware check reads; without one that check
// refuses power supply packages, so the result needs no handling here.
void maint_startup() { (void)power_hal_probe(); }

int cmd_upgrade(int sock, uint8_t* frame) {
  std::lock_guard lock(g_upgrade_lock);
  (void)io::write_file("/proc/sys/vm/min_free_kbytes", "1936\n", O_WRONLY | O_TRUNC);
  _log(WARN, "Start upgrading miner.");
  auto refused = receive_upgrade(sock);
  uint16_t status = refused.value_or(STATUS_DONE);
  if (!refused && upgrade_miner_ok(const_cast<char*>(PACKAGE_FILE)) != 1) {
    _log(WARN, "Upgrade failed.");
    status = STATUS_FAILED;
  }
  set_reply(frame, status);
  return 1;
}

int cmd_reboot(int sock, uint8_t* frame) {
  set_reply(frame, STATUS_DONE);
  (void)send_frame(sock, frame);  // the answer goes before the machine does
  _log(LOG_DAEMON | LOG_INFO, "reboot miner");
  (void)run_program({root_path("/usr/bin/reboot-prepare"), "Reboot by velkor tool"}, true);
  (void)run_program({"reboot"}, true);  // a failed preparation does not stop it
  return 0;
}

int cmd_power_off(int, uint8_t* frame) { return start_action(frame, "/usr/bin/halt-miner.sh"); }
int cmd_restore_factory(int, uint8_t* frame) {
  return start_action(frame, "/usr/bin/settings-wipe");
}
int cmd_restore_dhcp(int, uint8_t* frame) { return start_action(frame, "/usr/bin/net-auto-reset"); }
int cmd_factory_mode(int, uint8_t* frame) {
  return start_action(frame, "/usr/bin/bench-mode-start");
}

// The factory result is a one-shot mailbox: read, then removed either way.
int cmd_factory_result(int, uint8_t* frame) {
  auto text = io::read_file(RESULT_FILE, RESULT_MAX);
  (void)::unlink(root_path(RESULT_FILE).c_str());
  if (text)
    set_reply(frame, STATUS_DONE, *text);
  else
    set_reply(frame, STATUS_FAILED);
  return 1;
}

int cmd_read_chip_ids(int sock, uint8_t* frame) {
  (void)run_program({"chipid-scan"}, true);  // judged by the result it leaves
  return cmd_factory_result(sock, frame);
}

int cmd_test_boards(int sock, uint8_t* frame) {
  (void)run_program({"board-selfcheck"}, true);
  return cmd_factory_result(sock, frame);
}

}  // namespace velkor::farlinkd
