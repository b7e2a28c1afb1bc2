// upgrade_miner_ok: verification, decryption, the archive member check and
// extraction into /tmp/, the platform check, and the installation thread
// that runs the package's /tmp/upgrade.sh.
//
// Threads: the caller's thread runs every step up to starting the
// installation thread, which is detached and owns nothing but the marker
// /tmp/package_type, removed when its script has ended. The marker keeps a
// second upgrade out across processes; a file lock on /tmp/.upgrade.lock
// also closes the window between the marker test and the extraction that
// creates the marker. Programs (rm, gzip, tar, the scripts) run without a
// shell, their paths taken below the root.
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "root/io.h"
#include "root/root.h"
#include "upgrade_miner_new/package.h"

namespace velkor::upgrade {

namespace {
constexpr const char* package_type_file = "/tmp/package_type";
constexpr const char* platform_verification_script_file = "/tmp/platform_verification.sh";
constexpr const char* platform_verification_failed_file = "/tmp/platform_verification_failed";
constexpr const char* ARCHIVE = "/tmp/upgrade-package.tgz";
constexpr const char* INSTALLER = "/tmp/upgrade.sh";
constexpr const char* LOCK_FILE = "/tmp/.upgrade.lock";
constexpr std::chrono::milliseconds INSTALL_DELAY{1000};
constexpr int INFO = LOG_DAEMON | LOG_INFO;

std::atomic<const supply_ops*> g_supply{nullptr};
std::atomic<std::chrono::milliseconds> g_install_delay{INSTALL_DELAY};

void remove_file(const char* board_path) { (void)::unlink(root_path(board_path).c_str()); }

int run(std::vector<std::string> argv) {
  io::exec_spec spec;
  spec.argv = std::move(argv);
  return io::exec(spec);
}

bool verify_package(const char* package) {
  mapped_file f;
  result r = f.open(root_path(package));
  if (r) {
    const supply_ops* s = g_supply.load();
    verify_context ctx{std::time(nullptr), s ? s : &default_supply(), required_pubkey()};
    r = verify_mapped(f, ctx);
  }
  if (!r) _log(INFO, "verify_package: %s", r.context().c_str());
  return static_cast<bool>(r);
}

bool decrypt_package(const char* package) {
  mapped_file f;
  result r = f.open(root_path(package));
  const uint64_t* rk = r ? key_schedule_once() : nullptr;
  if (r && !rk) r = result::fail("no package key");
  if (r) {
    io::unique_fd out = io::open(ARCHIVE, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (!out)
      r = result::from_errno(std::string("create ") + ARCHIVE);
    else if (::fchmod(out.get(), 0600) != 0)
      r = result::from_errno(std::string("chmod ") + ARCHIVE);
    else
      r = decrypt_to(f, rk, out.get());
  }
  if (!r) _log(INFO, "decrypt_package: %s", r.context().c_str());
  return static_cast<bool>(r);
}

// extract_tgz_package: every member is checked before tar writes anything.
bool extract_tgz_package() {
  result r = check_archive(root_path(ARCHIVE));
  if (r) {
    (void)run({"rm", "-fr", root_path(INSTALLER), root_path(platform_verification_script_file),
               root_path("/tmp/upgrade-files"), root_path("/tmp/upgrade-rootfs"),
               root_path("/tmp/patch_package")});  // what cannot be removed tar replaces
    int st = run({"tar", "xzf", root_path(ARCHIVE), "-C", root_path("/tmp") + "/"});
    if (st != 0) r = result::fail("tar exit status " + std::to_string(st));
  }
  if (r) return true;
  _log(INFO, "extract_tgz_package: %s", r.context().c_str());
  return false;
}

// check_upgrade_package_type: a line of the package's list that begins with
// this board's platform name (only the name's length is compared).
bool check_upgrade_package_type() {
  const char* name = get_env_variable("CONTROL_BOARD_PLATFORM");
  if (!name || !*name) return false;  // an empty name would match every line
  auto list = io::read_file(package_type_file);
  if (!list) list = io::read_file("/tmp/upgrade-files/package_type");
  if (!list) {
    _log(LOG_DAEMON | LOG_ERR, "no package_type in upgrading package");
    return false;
  }
  std::string_view rest = *list;
  const size_t n = std::strlen(name);
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.substr(0, n) == name) return true;
  }
  _log(LOG_DAEMON | LOG_ERR, "package type error (doesn't support %s)", name);
  return false;
}

bool verify_platform() {
  if (!file_exist(platform_verification_script_file)) return check_upgrade_package_type();
  remove_file(platform_verification_failed_file);
  (void)run({"/bin/sh", root_path(platform_verification_script_file)});  // judged by its file
  return !file_exist(platform_verification_failed_file);
}

// The paths are taken below the root when the thread is made, so that the
// thread acts on the same tree as its caller whatever happens meanwhile.
void upgrade_package_thread(const std::string& installer, const std::string& marker) noexcept {
  _log(INFO, "Start running upgrade thread.");
  _log(INFO, "Start running /tmp/upgrade.sh.");
  std::this_thread::sleep_for(g_install_delay.load());
  try {
    (void)run({"/bin/sh", installer});  // its outcome is the script's business
  } catch (...) {
    // the script could not be started: the installation still ends below
  }
  (void)::unlink(marker.c_str());
  _log(INFO, "Upgrading finished.");
}

bool another_upgrade_running() {
  if (!file_exist(package_type_file)) return false;
  _log(LOG_DAEMON | LOG_WARNING, "Upgrade failed: another upgrading progress is in progress now.");
  return true;
}

bool upgrade(const char* package) {
  _log(INFO, "Verifying upgrade package (Support new package only).");
  if (another_upgrade_running()) return false;
  // Held until the installation thread runs, which the marker then guards.
  io::unique_fd lock = io::open(LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    _log(LOG_DAEMON | LOG_WARNING,
         "Upgrade failed: another upgrading progress is in progress now.");
    return false;
  }
  if (another_upgrade_running()) return false;
  if (!verify_package(package)) return _log(INFO, "Upgrade package verification failed."), false;
  _log(INFO, "Upgrade package verification passed.");
  _log(INFO, "Start decrypting package.");
  if (!decrypt_package(package)) return _log(INFO, "Decrypting package failed."), false;
  _log(INFO, "Decrypting package passed.");
  if (!extract_tgz_package()) {
    _log(LOG_DAEMON | LOG_WARNING, "Extracting /tmp/upgrade-package.tgz failed.");
    remove_file(package_type_file);
    return false;
  }
  _log(INFO, "Extracting /tmp/upgrade-package.tgz passed.");
  if (!verify_platform()) {
    _log(INFO, "Platform verification failed.");
    remove_file(package_type_file);
    return false;
  }
  _log(INFO, "Platform verification passed.");
  try {
    std::thread([installer = root_path(INSTALLER), marker = root_path(package_type_file)] {
      upgrade_package_thread(installer, marker);
    }).detach();
  } catch (...) {
    remove_file(package_type_file);
    return false;
  }
  return true;
}
}  // namespace

void use_supply(const supply_ops* s) { g_supply.store(s); }
void set_install_delay(std::chrono::milliseconds d) { g_install_delay.store(d); }

}  // namespace velkor::upgrade

extern "C" int upgrade_miner_ok(char* package_bin) noexcept {
  if (!package_bin) return 0;
  try {
    return velkor::upgrade::upgrade(package_bin) ? 1 : 0;
  } catch (...) {
    _log(LOG_DAEMON | LOG_ERR, "upgrade_miner_ok: out of memory");
    return 0;
  }
}
