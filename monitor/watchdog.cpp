// The mining-process watchdog (the cgminer monitor thread) and the four
// recovery actions every part of the monitor uses.
//
// The cgminer monitor thread owns its missing time and writes the
// STATE_MINER_MISSING bit of the shared state; it reads slot_count and
// loop_interval. The recovery actions hold no lock and may run in two threads
// at once (main, env and cgminer monitor threads): their commands are
// independent, and the miner state log serialises its own appends.
#include "watchdog.h"

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <thread>

#include "miner/cgminer.h"
#include "monitor.h"
#include "root/io.h"
#include "root/root.h"
#include "state.h"
#include "velkor.h"

namespace vigil {

namespace {
constexpr const char* k_restart_events = "/tmp/event-restart-cgminer";
constexpr size_t k_message_max = 255;

void restart_with_event(const std::string& reason) {
  log_event("E005", "Restart cgminer", reason.c_str(), k_restart_events);
  restart_cgminer(reason);
}

const watchdog_ops k_real = {
    velkor::miner::find_pid,
    velkor::miner::api_thread_count,
    velkor::miner::is_zombie,
    velkor::miner::keepalive_enabled,
    [](int s) { sleep(static_cast<unsigned>(s)); },
    restart_with_event,
    [] { return g_state.slot_count.get(); },
    [] { return loop_interval.get(); },
};

// Healthy needs a process with an API thread (two chances, 30 s apart) that
// is not a zombie.
bool process_healthy(const watchdog_ops& ops) {
  int pid = ops.find_pid();
  if (pid <= 0) return false;
  if (ops.api_threads(pid) < 1) {
    ops.sleep_seconds(k_api_wait_seconds);
    if (ops.api_threads(pid) < 1) {
      ops.sleep_seconds(k_api_wait_seconds);
      _log(LOG_DAEMON | LOG_ERR, "Cgminer doesn't contain thread %s!", "API");
      return false;
    }
  }
  if (ops.is_zombie()) {
    _log(LOG_DAEMON | LOG_ERR, "Cgminer is zombie!");
    return false;
  }
  return true;
}
}  // namespace

const watchdog_ops& real_watchdog_ops() { return k_real; }

std::string action_message(const char* what, const std::string& reason) {
  std::string m = std::string(what) + " as " + reason;
  if (m.size() > k_message_max) m.resize(k_message_max);
  return m;
}

void watchdog_cycle(watchdog_state& st, const watchdog_ops& ops) {
  if (ops.slot_count() == 0) return;
  if (process_healthy(ops)) {
    g_state.clear_flag(STATE_MINER_MISSING);
    st.missing_time = 0;
    return;
  }
  if (!ops.keepalive_enabled()) return;  // meant to be down: leave it alone
  const int interval = ops.loop_interval();
  st.missing_time += interval;
  g_state.set_flag(STATE_MINER_MISSING);
  if (st.missing_time > 2 * interval) {
    ops.restart("No cgminer");
    st.missing_time = 0;
  }
}

void restart_cgminer(const std::string& reason) {
  const std::string m = action_message("Restart cgminer", reason);
  _log(LOG_DAEMON | LOG_INFO, "%s\n", m.c_str());
  write_state_and_message(m);
  (void)velkor::miner::restart(true);
  (void)velkor::miner::set_keepalive(true);
}

void stop_cgminer(const std::string& reason) {
  const std::string m = action_message("Stop cgminer", reason);
  _log(LOG_DAEMON | LOG_INFO, "%s\n", m.c_str());
  write_state_and_message(m);
  (void)velkor::miner::set_keepalive(false);
  (void)velkor::miner::stop();
}

void reboot_system(const std::string& reason) {
  const std::string m = action_message("Reboot system", reason);
  write_state_and_message(m);
  // The reason goes to the script as its one argument, never through a shell.
  (void)velkor::io::exec({.argv = {velkor::root_path("/usr/bin/reboot-prepare"), m}});
  (void)velkor::io::run("reboot");
}

void reset_slot(int slot, const std::string& reason) {
  if (slot < 0 || slot >= SLOT_NUM) return;
  const int gpio = g_platform_cfg.gpio_board_reset[slot];
  if (gpio_get_value(gpio) == 0) return;  // already held in reset
  const std::string m = action_message(("Reset slot" + std::to_string(slot)).c_str(), reason);
  _log(LOG_DAEMON | LOG_INFO, "%s\n", m.c_str());
  (void)gpio_set_value(gpio, 0);
  write_state_and_message(m);
}

bool start_cgminer_monitor() {
  try {
    std::thread([] {
      pthread_setname_np(pthread_self(), "cgminer_mon");
      watchdog_state st;
      const watchdog_ops& ops = real_watchdog_ops();
      for (;;) {
        watchdog_cycle(st, ops);
        ops.sleep_seconds(ops.loop_interval());
      }
    }).detach();
    return true;
  } catch (...) {
    _log(LOG_DAEMON | LOG_ERR, "Creating cgminer monitor thread failed.\n");
    return false;
  }
}

}  // namespace vigil
