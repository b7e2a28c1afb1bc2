// vigild, the monitor daemon: start-up in its fixed order, then the main
// loop. Threads: the main thread (start-up, then the loop), the env thread
// (thermal cycle), the pool monitor and cgminer monitor threads (not in
// factory mode) and the led thread; each concern's file describes its own.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "monitor.h"
#include "root/root.h"
#include "spine.h"
#include "state.h"
#include "velkor.h"

namespace {

// Detaches into the background: fork, new session, "/" as working directory,
// standard streams to /dev/null.
void daemonise() {
  pid_t pid = fork();
  if (pid < 0) std::exit(1);
  if (pid > 0) std::_Exit(0);
  setsid();
  if (chdir("/") != 0) std::exit(1);
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (null > 2) close(null);
  }
}

void log_firmware_version() {
  char version[256] = "";
  if (get_firmware_version(version, sizeof version) == 0)
    _log(LOG_DAEMON | LOG_INFO, "Firmware version: %s", version);
}

}  // namespace

int main() {
  ensure_only_one_process("vigild");
  if (!velkor::setting_foreground()) daemonise();
  enable_coredump();
  velkor::open_log("vigild", LOG_CONS | LOG_PID, 0);
  log_firmware_version();
  if (load_platform_cfg() != 0) {
    _log(LOG_ERR, "failed to load platform config");
    return -1;
  }
  vigil::prepare_state();
  vigil::thermal_startup();
  _log(LOG_DAEMON | LOG_INFO, "vigild started. (Platform is %s)\n", g_platform_cfg.name);
  _log(LOG_DAEMON | LOG_INFO, "Parameters: loop_interval = %d (s), STATE_LOG_INTERVAL = %d (s)", 3,
       vigil::STATE_LOG_INTERVAL);
  if (!vigil::factory_mode.get()) {
    vigil::start_pool_monitor();
    vigil::start_cgminer_monitor();
  }
  vigil::start_led_thread();
  std::error_code ec;
  std::filesystem::create_directories(velkor::root_path("/root/.events/"), ec);  // mkdir -p
  for (;;) sleep(static_cast<unsigned>(vigil::main_loop_pass()));
}
