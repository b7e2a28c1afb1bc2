// Crash safety of the shared files: a writer killed with SIGKILL at a
// random moment, a thousand times, must leave a file that parses and holds
// the old value or the new one; never half a file, never a third value.
// UCI options are written by one child at a time; the fan runtime settings
// by two children at once under their lock, both killed. The kill moments
// are spread over the measured length of one write, and the figures (how
// often each value survived) are printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/temp_root.h"
#include "velkor.h"

using velkor::test::TempRoot;
using clock_type = std::chrono::steady_clock;

namespace {
constexpr int KILLS = 1000;
constexpr const char* UCI_FILE = "/etc/config/crash";
constexpr const char* FAN_FILE = "/tmp/fan_runtime.cfg";

// Starts `body` in a child that ends with _exit(0).
template <class F>
pid_t spawn(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Microseconds one call of `f` takes, averaged over a few calls.
template <class F>
long micros_of(F f) {
  auto t = clock_type::now();
  for (int i = 0; i < 10; ++i) f(i);
  return std::max<long>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t).count() / 10);
}

std::string option(const char* opt) {
  char* v = uci_get_option_string(UCI_FILE, "default", "%s", opt);
  std::string s = v ? v : "<none>";
  std::free(v);
  return s;
}

// Files in a directory of the root (the kills may leave temporary files).
size_t entries(const TempRoot& root, const char* dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root.path(dir))) ++n;
  return n;
}
}  // namespace

TEST(HardeningCrash, AKilledUciWriterLeavesTheOldOrTheNewValue) {
  TempRoot root;
  root.activate();
  root.write(UCI_FILE,
             "\nconfig crash 'default'\n\toption keep 'untouched'\n\toption value 'v0'\n");
  const long write_us = micros_of([](int i) {
    (void)uci_set_option_string(UCI_FILE, "default", "value", ("w" + std::to_string(i)).c_str());
  });
  (void)uci_set_option_string(UCI_FILE, "default", "value", "v0");
  std::mt19937 rng(16);
  std::uniform_int_distribution<long> delay(0, write_us * 3 / 2);
  int kept_old = 0, took_new = 0;
  for (int i = 1; i <= KILLS; ++i) {
    const std::string old_value = "v" + std::to_string(i - 1), new_value = "v" + std::to_string(i);
    pid_t child = spawn([&] { (void)uci_set_option_string(UCI_FILE, "default", "value", new_value.c_str()); });
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    kill_and_reap(child);
    const std::string now = option("value");
    ASSERT_TRUE(now == old_value || now == new_value) << "kill " << i << ": " << now << "\n"
                                                      << root.read(UCI_FILE);
    ASSERT_EQ(option("keep"), "untouched") << "kill " << i;
    if (now == old_value) {
      ++kept_old;
      ASSERT_EQ(uci_set_option_string(UCI_FILE, "default", "value", new_value.c_str()), 0);
    } else {
      ++took_new;
    }
  }
  std::printf("uci crash: one write %ld us; %d kills kept the old value, %d left the new one; "
              "%zu entries in /etc/config afterwards\n",
              write_us, kept_old, took_new, entries(root, "/etc/config"));
  EXPECT_GT(kept_old, 0);  // the kills did land inside writes
  EXPECT_GT(took_new, 0);
}

TEST(HardeningCrash, TwoKilledFanSettingWritersLeaveOneOfTheirValues) {
  TempRoot root;
  root.activate();
  root.mkdir("/tmp");
  fan_runtime_setting_init();
  const long write_us = micros_of([](int i) { fan_set_target_temp(60.0 + i); });
  fan_set_auto_adjust_speed(1);
  fan_set_detected();
  fan_set_protect_temp(95.0);
  fan_set_target_temp(50.0);
  fan_set_adjust_temp(0.0);
  std::mt19937 rng(17);
  std::uniform_int_distribution<long> delay(0, write_us * 3);
  int counts[3] = {0, 0, 0};  // the value before, writer A's, writer B's
  double before = 50.0;
  for (int i = 0; i < KILLS; ++i) {
    const double a = 70.0 + i % 10, b = 80.0 + i % 10;
    pid_t pa = spawn([&] { for (;;) fan_set_target_temp(a); });
    pid_t pb = spawn([&] { for (;;) fan_set_target_temp(b); });
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    kill_and_reap(pa);
    kill_and_reap(pb);
    // The settings still parse whole: every key reads, the target is one of three.
    ASSERT_EQ(ini_find_section(FAN_FILE, "Config"), 5) << "kill " << i << "\n" << root.read(FAN_FILE);
    const double t = fan_get_target_temp();
    ASSERT_TRUE(t == before || t == a || t == b) << "kill " << i << ": " << t;
    ++counts[t == before ? 0 : t == a ? 1 : 2];
    before = t;
  }
  std::printf("fan settings crash: one write %ld us; after %d double kills the value was the "
              "earlier one %d times, writer A's %d, writer B's %d; %zu entries in /tmp\n",
              write_us, KILLS, counts[0], counts[1], counts[2], entries(root, "/tmp"));
  EXPECT_GT(counts[1] + counts[2], 0);
}
