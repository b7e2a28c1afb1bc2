// Stand-ins of host tools: pidof, killall and ps limited to the board's own
// processes; ifconfig with "HWaddr" lines; uci reading the board's files;
// passwd changing the board's /etc/shadow; tcpdump writing only inside the
// tree; mount, umount and opkg that change nothing.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/journal.h"
#include "core/procs.h"
#include "core/standins.h"
#include "core/tree_configs.h"
#include "core/uci_lite.h"

namespace velkor::sim {

namespace {

const struct {
  const char* name;
  int sig;
} k_signals[] = {{"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"KILL", SIGKILL},
                 {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"CONT", SIGCONT},
                 {"STOP", SIGSTOP}};

// "-SIGTERM", "-TERM", "-15" or the word after "-s"; 0 when unknown.
int parse_signal(std::string s) {
  if (s.starts_with("SIG")) s = s.substr(3);
  if (!s.empty() && s[0] >= '0' && s[0] <= '9') return static_cast<int>(to_long(s));
  for (const auto& k : k_signals)
    if (s == k.name) return k.sig;
  return 0;
}

// What ps shows for a process: the stand-in's own name and arguments
// rather than the simulator binary, "[name]" when there is no command line.
std::string shown_command(const proc_info& p) {
  if (p.state == 'Z' || p.cmdline.empty()) return "[" + p.comm + "]";
  size_t at = p.cmdline.find(" standin ");
  if (at == std::string::npos) return p.cmdline;
  // "<bin> standin <id> <called-as> <tree> args..."
  std::string rest = p.cmdline.substr(at + 9);
  size_t id_end = rest.find(' ');
  if (id_end == std::string::npos) return p.cmdline;
  rest = rest.substr(id_end + 1);
  size_t as_end = rest.find(' ');
  std::string called = rest.substr(0, as_end);
  size_t tree_end = as_end == std::string::npos ? as_end : rest.find(' ', as_end + 1);
  return tree_end == std::string::npos ? called : called + rest.substr(tree_end);
}

}  // namespace

int standin_pidof(standin_call& c) {
  std::string out;
  bool single = false;
  for (const auto& a : c.args) {
    if (a == "-s") single = true;
    if (a.empty() || a[0] == '-') continue;
    std::string name = a.substr(a.rfind('/') + 1);
    for (pid_t p : find_by_name(c.b, name)) {
      if (single && !out.empty()) break;
      out += (out.empty() ? "" : " ") + std::to_string(p);
    }
  }
  if (out.empty()) return 1;
  std::printf("%s\n", out.c_str());
  return 0;
}

int standin_killall(standin_call& c) {
  int sig = SIGTERM, status = 0;
  bool quiet = false;
  for (size_t i = 0; i < c.args.size(); ++i) {
    const std::string& a = c.args[i];
    if (a == "-q") {
      quiet = true;
    } else if (a == "-s" && i + 1 < c.args.size()) {
      sig = parse_signal(c.args[++i]);
    } else if (a.size() > 1 && a[0] == '-') {
      sig = parse_signal(a.substr(1));
    } else {
      auto pids = find_by_name(c.b, a);
      for (pid_t p : pids) (void)::kill(p, sig);  // one that just ended needs nothing
      if (pids.empty()) {
        if (!quiet) std::fprintf(stderr, "%s: no process found\n", a.c_str());
        status = 1;
      }
    }
  }
  return sig == 0 ? 1 : status;
}

int standin_ps(standin_call& c) {
  std::printf("  PID USER       VSZ STAT COMMAND\n");
  for (const auto& p : tree_processes(c.b))
    std::printf("%5d %-8s %6ld %-4c %s\n", p.pid, "root", p.vsz_kb, p.state, shown_command(p).c_str());
  return 0;
}

int standin_ifconfig(standin_call& c) {
  std::string mac = kv_get(c.b.config(), "mac", "C0:4A:00:5E:12:34");
  std::string which = c.args.empty() ? "" : c.args[0];
  if (which.empty() || which == "eth0")
    std::printf("eth0      Link encap:Ethernet  HWaddr %s  \n"
                "          inet addr:192.168.1.100  Bcast:192.168.1.255  Mask:255.255.255.0\n"
                "          UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:1\n"
                "          RX packets:182734 errors:0 dropped:0 overruns:0 frame:0\n"
                "          TX packets:90211 errors:0 dropped:0 overruns:0 carrier:0\n\n",
                mac.c_str());
  if (which.empty() || which == "lo")
    std::printf("lo        Link encap:Local Loopback  \n"
                "          inet addr:127.0.0.1  Mask:255.0.0.0\n"
                "          UP LOOPBACK RUNNING  MTU:65536  Metric:1\n\n");
  if (!which.empty() && which != "eth0" && which != "lo") {
    std::fprintf(stderr, "ifconfig: %s: error fetching interface information: Device not found\n",
                 which.c_str());
    return 1;
  }
  return 0;
}

// `uci [-q] get <config>.<section>[.<option>]` on the board's /etc/config.
int standin_uci(standin_call& c) {
  std::vector<std::string> a;
  bool quiet = false;
  for (const auto& x : c.args) {
    if (x == "-q") quiet = true;
    else a.push_back(x);
  }
  if (a.size() != 2 || a[0] != "get") {
    if (!quiet) std::fprintf(stderr, "uci: only 'get' is simulated\n");
    return 1;
  }
  std::string key = a[1];
  size_t d1 = key.find('.'), d2 = d1 == std::string::npos ? d1 : key.find('.', d1 + 1);
  std::string cfg = key.substr(0, d1);
  if (d1 == std::string::npos || cfg.empty() || cfg.find('/') != std::string::npos || cfg[0] == '.') {
    if (!quiet) std::fprintf(stderr, "uci: Invalid argument\n");
    return 1;
  }
  auto f = uci::load(c.b.at("/etc/config/" + cfg));
  std::string sec = key.substr(d1 + 1, d2 == std::string::npos ? d2 : d2 - d1 - 1);
  const uci::section* s = f ? f->find(sec) : nullptr;
  const uci::option* o = s && d2 != std::string::npos ? s->find(key.substr(d2 + 1)) : nullptr;
  if (s && d2 == std::string::npos) {
    std::printf("%s\n", s->type.c_str());
    return 0;
  }
  if (!o) {
    if (!quiet) std::fprintf(stderr, "uci: Entry not found\n");
    return 1;
  }
  std::string v;
  for (const auto& item : o->values) v += (v.empty() ? "" : " ") + item;
  std::printf("%s\n", v.c_str());
  return 0;
}

// `passwd [user]` with the new password twice on standard input. The journal
// says what came in, never the password itself.
int standin_passwd(standin_call& c) {
  std::string user = c.args.empty() ? "root" : c.args.back();
  std::string first, second;
  bool two = static_cast<bool>(std::getline(std::cin, first)) && static_cast<bool>(std::getline(std::cin, second));
  std::string note = two ? (first == second ? "2 lines, equal" : "2 lines, different") : "fewer than 2 lines";
  (void)journal(c.b, c.called_as, c.args, note);
  if (!two || first != second || first.empty()) {
    std::fprintf(stderr, "passwd: password for %s is unchanged\n", user.c_str());
    return 1;
  }
  std::string path = c.b.at("/etc/shadow");
  std::string shadow = read_text(path).value_or(""), out;
  bool found = false;
  size_t pos = 0;
  while (pos < shadow.size()) {
    size_t nl = shadow.find('\n', pos);
    std::string line = shadow.substr(pos, nl == std::string::npos ? nl : nl - pos);
    pos = nl == std::string::npos ? shadow.size() : nl + 1;
    size_t c1 = line.find(':'), c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
    if (c2 != std::string::npos && line.substr(0, c1) == user) {
      line = line.substr(0, c1 + 1) + sha512_crypt(first) + line.substr(c2);
      found = true;
    }
    out += line + "\n";
  }
  if (!found || !replace_text(path, out, 0600)) {
    std::fprintf(stderr, "passwd: unknown user %s\n", user.c_str());
    return 1;
  }
  std::printf("passwd: password for %s changed by root\n", user.c_str());
  return 0;
}

// Writes an empty capture (the pcap file header) and ends: the worker that
// started it ends too. The file lands inside the tree whatever path is given.
int standin_tcpdump(standin_call& c) {
  std::string file;
  bool ring = false;
  for (size_t i = 0; i + 1 < c.args.size(); ++i) {
    if (c.args[i] == "-w") file = c.args[i + 1];
    if (c.args[i] == "-W") ring = true;
  }
  if (file.empty() || file == "-") return 0;
  std::string path = c.b.inside(file) + (ring ? "0" : "");
  static const unsigned char header[24] = {0xd4, 0xc3, 0xb2, 0xa1, 2, 0, 4, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0xff, 0xff, 0, 0, 1, 0, 0, 0};
  return write_text(path, std::string_view(reinterpret_cast<const char*>(header), sizeof header)) ? 0 : 1;
}

namespace {

// The first path among the arguments that lies outside the tree, or "".
// Every word that is no option is a path (relative ones from the working
// directory), except the mode or owner that chmod and chown take first.
std::string path_outside(const standin_call& c, const std::string& prog) {
  std::error_code ec;
  std::string cwd = std::filesystem::current_path(ec).string();
  bool skip = prog == "chmod" || prog == "chown";
  for (const auto& a : c.args) {
    if (a.empty() || a[0] == '-' || a == "/dev/null") continue;
    if (skip) {
      skip = false;
      continue;
    }
    std::string norm = std::filesystem::path(a[0] == '/' ? a : cwd + "/" + a).lexically_normal().string();
    if (norm.size() > 1 && norm.back() == '/') norm.pop_back();
    if (norm != c.b.dir() && !norm.starts_with(c.b.dir() + "/")) return a;
  }
  return {};
}

// PATH without the board's own directories: the host's programs.
std::string host_path(const board& b) {
  std::string path, rest = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (size_t pos = 0; pos <= rest.size();) {
    size_t colon = rest.find(':', pos);
    std::string dir = rest.substr(pos, colon == std::string::npos ? colon : colon - pos);
    if (!dir.empty() && !dir.starts_with(b.dir())) path += (path.empty() ? "" : ":") + dir;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return path.empty() ? "/usr/bin:/bin" : path;
}

}  // namespace

// rm, chmod, cp and their kin: the host's program, run only when every path
// among the arguments lies inside the tree (/dev/null aside); a path outside
// is refused, so that a command line the daemon forgot to map fails a test
// instead of changing the host. Options that take a value (mkdir -m) are
// not known: their value would count as a path.
int standin_guarded(standin_call& c) {
  std::string prog = c.called_as.substr(c.called_as.rfind('/') + 1);
  std::string outside = path_outside(c, prog);
  if (!outside.empty()) {
    std::fprintf(stderr, "velkor-sim: refused %s %s: outside the simulated board %s\n", c.called_as.c_str(),
                 outside.c_str(), c.b.dir().c_str());
    (void)journal(c.b, "REFUSED " + c.called_as, c.args);
    return 1;
  }
  (void)journal(c.b, c.called_as, c.args);
  ::setenv("PATH", host_path(c.b).c_str(), 1);
  std::vector<char*> argv{prog.data()};
  for (auto& a : c.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp(prog.c_str(), argv.data());
  std::fprintf(stderr, "velkor-sim: %s: not found on the host\n", prog.c_str());
  return 127;
}

int standin_mount(standin_call&) { return 0; }  // nothing is mounted or unmounted

int standin_opkg(standin_call& c) {
  if (!c.args.empty() && c.args[0] == "update") std::printf("Updated list of available packages.\n");
  if (c.args.size() > 1 && c.args[0] == "install")
    std::printf("Installing %s (simulated) ...\nConfiguring %s.\n", c.args[1].c_str(), c.args[1].c_str());
  return 0;
}

}  // namespace velkor::sim
