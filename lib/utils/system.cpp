// System facts and set-up: core dumps, uptime and boot clock, the MAC
// address of the board's Ethernet port, environment variables. No state, no
// lock; any thread may call them.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "root/io.h"
#include "root/root.h"
#include "velkor.h"

using namespace velkor;

namespace {
constexpr rlim_t k_core_limit = 62914560;  // 60 MiB
constexpr char k_core_pattern[] = "/tmp/%e.core";
}  // namespace

extern "C" void enable_coredump(void) noexcept {
  // The limit is this process's own; only the pattern is machine-wide, and
  // under a simulated root it goes to the root's copy of the file.
  struct rlimit lim {k_core_limit, k_core_limit};
  if (::setrlimit(RLIMIT_CORE, &lim) != 0) {
    _log(LOG_ERR, "setrlimit: %s\nWarning: core dumps may be truncated or non-existant\n",
         std::strerror(errno));
  }
  // A failed write is logged by file_write.
  (void)file_write_str("/proc/sys/kernel/core_pattern", k_core_pattern,
                       static_cast<int>(sizeof k_core_pattern - 1));
}

extern "C" int get_uptime(void) noexcept {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return -1;
  return static_cast<int>(info.uptime);
}

extern "C" long get_boot_time(void) noexcept {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<long>(ts.tv_sec);
}

extern "C" int get_mac_addr(char* addr, int len) noexcept {
  if (!addr || len < 0) return -1;
  std::string iface = setting_iface();
  if (iface.size() >= IFNAMSIZ) return -1;
  io::unique_fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return -1;
  struct ifreq req {};
  std::memcpy(req.ifr_name, iface.c_str(), iface.size() + 1);
  int rc = ::ioctl(sock.get(), SIOCGIFHWADDR, &req);
  sock.reset();
  if (rc != 0) return -1;
  const auto* m = reinterpret_cast<const unsigned char*>(req.ifr_hwaddr.sa_data);
  return std::snprintf(addr, static_cast<size_t>(len), "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1],
                       m[2], m[3], m[4], m[5]);
}

extern "C" char* get_env_variable(const char* name) noexcept {
  if (!name) return nullptr;
  char* value = std::getenv(name);
  if (!value) _log(LOG_WARNING, "Getting %s failed", name);
  return value;
}

extern "C" int get_pin_index(const char* name) noexcept {
  const char* value = get_env_variable(name);
  if (!value) return -1;
  int pin = std::atoi(value);
  _log(LOG_DEBUG, "%s: %d", name, pin);
  return pin;
}
