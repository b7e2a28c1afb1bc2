// The root mapping and the settings of the environment.
//
// Every absolute path that the system reads, writes, maps or runs passes
// through root_path(): with VELKOR_ROOT set it is taken below that directory,
// so the daemons and the library run against a simulated board tree. On the
// board VELKOR_ROOT is unset and paths are used as they are.
#pragma once

#include <string>
#include <string_view>

namespace velkor {

// The value of VELKOR_ROOT without trailing slashes ("" when unset or empty).
// Read on every call: tests and the simulator change it at run time.
std::string root_prefix();

// True while VELKOR_ROOT names a root (the machine is simulated).
bool root_is_set();

// Maps an absolute path below the root. Relative paths and the per-process
// /proc/<pid>/ and /proc/self/ entries are returned unchanged: the simulated
// mining process is a real process.
std::string root_path(std::string_view path);

// The inverse of root_path() for display: strips the root prefix if present.
std::string unroot_path(std::string_view path);

// Settings read from the environment (see README).
bool setting_foreground();            // VELKOR_FOREGROUND=1
std::string setting_iface();          // VELKOR_IFACE, default "eth0"
int setting_farlink_port();           // VELKOR_FARLINK_PORT, default 8889

// Opens syslog for a daemon or tool under `ident` with `options` and
// `facility` (0 keeps the C library's default); with VELKOR_FOREGROUND=1
// every record is also mirrored to standard error. Sets the mask to admit
// priorities up to info.
void open_log(const char* ident, int options, int facility);
// The same with LOG_PID and the daemon facility.
void open_log(const char* ident);

// Quotes text for a POSIX shell as one word ('...' with ' escaped). Used only
// for paths of the system inside fixed command lines; outside input never
// reaches a shell.
std::string shell_quote(std::string_view text);

}  // namespace velkor
