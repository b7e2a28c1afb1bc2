// The simulated mining process; see miner.h.
#include "core/miner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "core/journal.h"
#include "core/nominal.h"
#include "core/pools.h"
#include "core/procs.h"

namespace velkor::sim {

namespace {

// The mining process powers its boards again when the supply has been off
// this long while it runs (the monitor switches it off once after its fan
// detection; overheat protection stops the mining process first).
constexpr int k_power_lost_s = 5;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::atomic<bool> g_api_stop{false};

void* api_thread(void*) {
  while (!g_api_stop.load()) sleep_ms(100);
  return nullptr;
}

// Detaches the standard streams and every inherited descriptor: a daemon
// that started the service script through a pipe must not wait on the miner.
void detach_streams(const board& b) {
  int null = ::open("/dev/null", O_RDONLY);
  int log = ::open(b.at(k_miner_log).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (null >= 0) ::dup2(null, 0);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
  }
  ::close_range(3, ~0U, 0);
}

}  // namespace

miner_info miner_status(const board& b) {
  miner_info mi;
  auto text = read_text(b.at(k_miner_pid), 256);
  if (!text) return mi;
  pid_t pid = static_cast<pid_t>(to_long(*text));
  if (!alive_as(pid, "cgminer")) return mi;
  mi.pid = pid;
  size_t nl = text->find('\n');
  mi.start_epoch = nl == std::string::npos ? 0 : to_long(std::string_view(*text).substr(nl + 1));
  for (const auto& t : thread_names(pid))
    if (t.find("API") != std::string::npos) mi.api = true;
  return mi;
}

bool supply_enabled(const board& b) {
  std::string psu = kv_get(b.config(), "psu");
  if (psu == "common") return to_long(read_text(b.at(std::string(k_psu_dir) + "/enable"), 64).value_or("0")) != 0;
  if (psu == "eeprom") {
    auto rom = read_text(b.at(k_eeprom_psu), 1);
    return rom && !rom->empty() && static_cast<unsigned char>((*rom)[0]) != 255;
  }
  return true;
}

void enable_supply(const board& b) {
  std::string psu = kv_get(b.config(), "psu");
  if (psu == "common") {
    (void)write_text(b.at(std::string(k_psu_dir) + "/vout_set"), std::to_string(nominal::vout) + "\n");
    (void)write_text(b.at(std::string(k_psu_dir) + "/enable"), "1\n");
  } else if (psu == "eeprom") {
    int fd = ::open(b.at(k_eeprom_psu).c_str(), O_WRONLY);
    if (fd < 0) return;
    unsigned char code = nominal::eeprom_code;
    (void)!::pwrite(fd, &code, 1, 0);  // a failed write leaves the supply as it was
    ::close(fd);
  }
}

bool start_miner(const board& b) {
  if (exists(b.at(k_halted))) return false;
  std::string program = kv_get(b.config(), "program");
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (::fork() != 0) ::_exit(0);  // the grandchild is adopted: nobody waits on it by mistake
    detach_streams(b);
    ::setenv("VELKOR_ROOT", b.dir().c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "standin", "cgminer", "cgminer", b.dir().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int st = 0;
  (void)::waitpid(child, &st, 0);
  for (int i = 0; i < 100; ++i) {
    if (miner_status(b).pid > 0) return true;
    sleep_ms(20);
  }
  return false;
}

int stop_miner(const board& b, int grace_ms) {
  auto pids = find_by_name(b, "cgminer");
  for (pid_t p : pids) (void)::kill(p, SIGTERM);  // gone already: nothing to do
  for (int waited = 0; waited < grace_ms; waited += 20) {
    if (find_by_name(b, "cgminer").empty()) break;
    sleep_ms(20);
  }
  for (pid_t p : find_by_name(b, "cgminer")) (void)::kill(p, SIGKILL);
  return static_cast<int>(pids.size());
}

int cgminer_main(const board& b, const std::vector<std::string>& args) {
  ::prctl(PR_SET_NAME, "cgminer", 0, 0, 0);
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the API thread inherits the mask

  (void)journal(b, "cgminer", args);
  reset_pools_from_config(b);
  enable_supply(b);
  // Ready once its pools are read and its boards have power: the pid file says so.
  std::string pid_text = std::to_string(::getpid()) + "\n" + std::to_string(std::time(nullptr)) + "\n";
  if (!replace_text(b.at(k_miner_pid), pid_text)) return 1;

  pthread_t api;
  if (pthread_create(&api, nullptr, api_thread, nullptr) != 0) return 1;
  pthread_setname_np(api, "API");
  bool api_running = true;
  bool keep_power = kv_long(b.config(), "miner_keeps_power", 1) != 0;
  int off_seconds = 0;
  const timespec tick{1, 0};
  for (;;) {
    int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig < 0) {  // a second without signals: look after the boards' power
      off_seconds = supply_enabled(b) ? 0 : off_seconds + 1;
      if (keep_power && off_seconds >= k_power_lost_s) {
        std::printf("cgminer: the boards lost their power, enabling the supply again\n");
        std::fflush(stdout);
        enable_supply(b);
        off_seconds = 0;
      }
      continue;
    }
    if (sig == SIGUSR1 && api_running) {  // hang: the process stays, its API thread ends
      g_api_stop = true;
      pthread_join(api, nullptr);
      api_running = false;
    } else if (sig == SIGUSR2) {  // a child that ends and is never waited for
      if (::fork() == 0) ::_exit(0);
    } else if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) {
      break;
    }
  }
  auto now = read_text(b.at(k_miner_pid), 256);
  if (now && to_long(*now) == ::getpid()) (void)::unlink(b.at(k_miner_pid).c_str());
  return 0;
}

}  // namespace velkor::sim
