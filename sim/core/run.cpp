// `velkor-sim run <dir>`: the model's loop. One thread: it waits on an
// inotify descriptor until the next step is due (ten a second), so that
// GPIO exports and the reads of a failing sensor are answered at once;
// each step reads the board files, advances the physics and writes them
// back; once a second it appends a trace row. SIGTERM or SIGINT ends it:
// the machine is switched off (the mining process stops) and the trace's
// place is printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "core/commands.h"
#include "core/gpio.h"
#include "core/journal.h"
#include "core/model.h"
#include "core/trace.h"

namespace velkor::sim {

namespace {

constexpr auto k_step = std::chrono::milliseconds(100);
constexpr int k_steps_per_row = 10;

std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop = true; }

struct watches {
  int fd = -1;
  int gpio = -1;
  int hwmon[3] = {-1, -1, -1};
};

watches watch_tree(const board& b) {
  watches w;
  w.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (w.fd < 0) return w;  // the steps still poll everything ten times a second
  w.gpio = ::inotify_add_watch(w.fd, b.at(k_gpio_dir).c_str(), IN_CLOSE_WRITE);
  for (int s = 0; s < 3; ++s) {
    std::string d = b.at("/sys/class/hwmon/hwmon" + std::to_string(s));
    (void)make_dirs(d);
    w.hwmon[s] = ::inotify_add_watch(w.fd, d.c_str(), IN_OPEN);
  }
  return w;
}

// Handles the events that arrived: GPIO exports at once, opens of a failing
// sensor (a read that fails) counted.
void drain(const watches& w, const board& b, machine_model& m) {
  alignas(inotify_event) char buf[8192];
  bool gpio = false;
  for (;;) {
    ssize_t n = ::read(w.fd, buf, sizeof buf);
    if (n <= 0) break;
    for (char* p = buf; p < buf + n;) {
      // Records start aligned (the buffer is, the kernel pads each name);
      // through void* so 32-bit ARM's stricter alignment check accepts it.
      auto* e = static_cast<inotify_event*>(static_cast<void*>(p));
      p += sizeof(inotify_event) + e->len;
      if (e->wd == w.gpio) gpio = true;
      for (int s = 0; s < 3; ++s)
        if (e->wd == w.hwmon[s] && (e->mask & IN_ISDIR) && e->len && std::strcmp(e->name, "temp1_input") == 0)
          m.sensor_opened(s);
    }
  }
  if (gpio) (void)gpio_sync(b);
}

// One model per tree: the pid file is held locked while it runs.
int lock_model(const board& b) {
  int fd = ::open(b.at(k_model_pid).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int run_model(const std::string& dir) {
  char real[PATH_MAX];
  if (!::realpath(dir.c_str(), real) || !exists(std::string(real) + k_config)) {
    std::fprintf(stderr, "velkor-sim run: %s is not a simulated board (velkor-sim init first)\n", dir.c_str());
    return 1;
  }
  board b(real);
  int lock = lock_model(b);
  if (lock < 0) {
    std::fprintf(stderr, "velkor-sim run: a model already runs on %s\n", real);
    return 1;
  }
  ::setenv("VELKOR_ROOT", b.dir().c_str(), 1);  // the processes it starts belong to the board
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  (void)journal(b, "velkor-sim", {"run", b.dir()});

  machine_model m(b);
  watches w = watch_tree(b);
  (void)gpio_sync(b);
  if (!exists(b.at(k_halted)) && !exists(b.at(k_rebooting)) && miner_status(b).pid == 0)
    (void)start_miner(b);  // the machine boots into mining

  std::vector<std::string> events{"start"};
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; !g_stop; ++n) {
    auto ev = m.step(static_cast<double>(k_step.count()) / 1000.0);
    events.insert(events.end(), ev.begin(), ev.end());
    if (n % k_steps_per_row == 0) {
      (void)trace_row(b.at(k_trace), m, events);
      events.clear();
    }
    next += k_step;
    while (!g_stop) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{w.fd, POLLIN, 0};
      if (::poll(&p, w.fd >= 0 ? 1 : 0, static_cast<int>(left.count())) > 0) drain(w, b, m);
    }
  }
  (void)stop_miner(b, 2000);  // switched off: the mining process goes with the machine
  auto ev = m.step(0.0);
  events.insert(events.end(), ev.begin(), ev.end());
  events.push_back("stop");
  (void)trace_row(b.at(k_trace), m, events);
  (void)journal(b, "velkor-sim", {"stop", b.dir()});
  if (w.fd >= 0) ::close(w.fd);
  (void)::unlink(b.at(k_model_pid).c_str());
  ::close(lock);
  std::printf("velkor-sim: trace in %s\n", b.at(k_trace).c_str());
  return 0;
}

}  // namespace velkor::sim
