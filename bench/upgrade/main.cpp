// Upgrade benchmark: a package of about 64 MiB (incompressible payload, so
// the archive is as large as the package) verified, decrypted and extracted
// by upgrade_miner_ok, against the floor of `openssl md5` of the package plus
// `tar xzf` of the same plain archive. Each side runs in a fresh child
// process of this program, so that its peak resident memory (VmHWM of the
// process, and the largest of its children from getrusage) is its own.
//
// usage: bench_upgrade [MiB]     (default 64)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "root/io.h"
#include "root/root.h"
#include "upgrade_miner_new/package.h"
#include "velkor.h"

namespace {
using clock_type = std::chrono::steady_clock;

// VmHWM is a peak that does not fall when memory is freed, so readings before and after a call
// show what the call added to it. The result is -1 when the status file cannot be opened or has no
// such line.
long vm_hwm_kb() {
  FILE* f = std::fopen("/proc/self/status", "re");
  long kb = -1;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  if (f) std::fclose(f);
  return kb;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, and ru_maxrss is the
// largest single one in kB on Linux, not their sum. It must therefore be read after the commands
// are done.
long children_maxrss_kb() {
  rusage ru{};
  return ::getrusage(RUSAGE_CHILDREN, &ru) == 0 ? ru.ru_maxrss : -1;
}

int run(std::vector<std::string> argv) {
  velkor::io::exec_spec spec;
  spec.argv = std::move(argv);
  return velkor::io::posix().exec(spec);
}

// The result of fclose counts too: buffered bytes may reach the disk only there, so a full disk
// can show up after a complete fwrite.
bool write_file(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "we");
  bool ok = f && std::fwrite(data, 1, n, f) == n;
  if (f) ok = std::fclose(f) == 0 && ok;
  return ok;
}

// A file that cannot be opened gives the same empty string as an empty file; prepare notices a
// missing key only when its text does not parse.
std::string read_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  std::string s;
  char buf[1 << 16];
  for (size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  if (f) std::fclose(f);
  return s;
}

// The child of our side: one upgrade_miner_ok on the prepared board root.
int child_ours(const std::string& dir) {
  ::setenv("VELKOR_ROOT", (dir + "/root").c_str(), 1);
  ::setenv("CONTROL_BOARD_PLATFORM", "BENCH", 1);
  ::setlogmask(LOG_MASK(LOG_EMERG));  // the library's records stay out of the host's log
  // This peak, taken before the call, lets the report separate what the process already used from
  // what the upgrade needed.
  long before = vm_hwm_kb();
  auto t0 = clock_type::now();
  // The path is the one seen on the board; VELKOR_ROOT, set above, makes it stand for the package
  // that prepare wrote under root/tmp.
  int ok = upgrade_miner_ok(const_cast<char*>("/tmp/upgrade-package.bin"));
  double s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // These five fields, in this order, are what measure scans from the pipe: success, seconds, peak
  // before, peak after, largest child. Change both ends together.
  std::printf("%d %.3f %ld %ld %ld\n", ok, s, before, vm_hwm_kb(), children_maxrss_kb());
  // _exit does not flush stdio, and stdout is a buffered pipe here, so without this the result
  // line would be lost.
  std::fflush(stdout);
  ::_exit(0);  // the installation thread is still asleep; its script is not the point
}

// The child of the floor: the digest of the package and the extraction of the archive.
int child_peer(const std::string& dir) {
  (void)::mkdir((dir + "/peer").c_str(), 0700);
  auto t0 = clock_type::now();
  int a = run({"openssl", "md5", dir + "/root/tmp/upgrade-package.bin"});
  int b = run({"tar", "xzf", dir + "/archive.tgz", "-C", dir + "/peer"});
  double s = std::chrono::duration<double>(clock_type::now() - t0).count();
  // This side does its work in child processes, so one peak serves for both the before and after
  // columns and keeps the line at five fields.
  std::printf("%d %.3f %ld %ld %ld\n", a == 0 && b == 0, s, vm_hwm_kb(), vm_hwm_kb(),
              children_maxrss_kb());
  return 0;
}

// Where our time goes: each step on its own, with the library's internals.
int child_phases(const std::string& dir) {
  namespace up = velkor::upgrade;
  const std::string pkg = dir + "/root/tmp/upgrade-package.bin", tgz = dir + "/phases.tgz";
  // The lambda keeps the time of its last call, so the laps join without gaps and each step is
  // charged with everything since the previous lap. Verify includes mapping the package, and
  // decrypt includes loading the key and opening the output.
  auto lap = [t = clock_type::now()]() mutable {
    auto now = clock_type::now();
    double s = std::chrono::duration<double>(now - t).count();
    t = now;
    return s;
  };
  up::mapped_file f;
  // Leaving without a result line makes phase_line report the phases as not measured.
  if (!f.open(pkg)) return 1;
  up::verify_context ctx{std::time(nullptr), nullptr, ""};
  bool ok = static_cast<bool>(up::verify_mapped(f, ctx));
  double verify = lap();
  std::string error;
  auto key = up::load_key_file(dir + "/root/etc/upgrade.key", error);
  // When the key failed to load, a default one stands in only so that rk can be built; the test of
  // key below keeps it from being used.
  auto rk = up::round_keys(key.value_or(up::stored_key{}));
  int out = ::open(tgz.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Once ok is false the later steps are skipped, though their laps are still taken; the printed 0
  // makes phase_line drop those times.
  ok = ok && key && up::decrypt_to(f, rk.data(), out);
  ::close(out);
  double decrypt = lap();
  ok = ok && up::check_archive(tgz);
  double check = lap();
  (void)::mkdir((dir + "/phases").c_str(), 0700);
  ok = ok && run({"tar", "xzf", tgz, "-C", dir + "/phases"}) == 0;
  double extract = lap();
  std::printf("%d %.3f %.3f %.3f %.3f\n", ok, verify, decrypt, check, extract);
  return 0;
}

// The parent's copy of a child's result line, with memory in kB. The defaults read as a failed
// side.
struct figures {
  int ok = 0;
  double seconds = 0;
  long hwm_before = 0, hwm = 0, child_rss = 0;
};

// popen runs the command through the shell, hence the quoting of the program path and the
// directory. pclose waits for the child, so two sides never run at once.
figures measure(const char* self, const char* side, const std::string& dir) {
  std::string cmd = velkor::shell_quote(self) + " " + side + " " + velkor::shell_quote(dir);
  FILE* p = ::popen(cmd.c_str(), "r");
  figures f;
  // A line cut short may already have stored ok: "1 0.5" fills two fields and leaves ok at 1, so
  // any count other than five resets it.
  if (!p || std::fscanf(p, "%d %lf %ld %ld %ld", &f.ok, &f.seconds, &f.hwm_before, &f.hwm,
                        &f.child_rss) != 5)
    f.ok = 0;
  if (p) ::pclose(p);
  return f;
}

// Missing phases yield a message instead of failing the benchmark, as the main comparison does not
// depend on them.
std::string phase_line(const char* self, const std::string& dir) {
  std::string cmd = velkor::shell_quote(self) + " --phases " + velkor::shell_quote(dir);
  FILE* p = ::popen(cmd.c_str(), "r");
  int ok = 0;
  double v = 0, d = 0, c = 0, x = 0;
  bool got = p && std::fscanf(p, "%d %lf %lf %lf %lf", &ok, &v, &d, &c, &x) == 5 && ok;
  if (p) ::pclose(p);
  if (!got) return "phases: not measured\n";
  char line[200];
  std::snprintf(line, sizeof line,
                "phases of ours: verify (MD5) %.3f s, decrypt %.3f s, member check (gzip -dc) %.3f s, "
                "tar xzf %.3f s\n", v, d, c, x);
  return line;
}

// The board root with the key, the package and a payload of `mib` MiB.
bool prepare(const std::string& dir, size_t mib) {
  for (const char* d : {"/src", "/root", "/root/etc", "/root/tmp"})
    (void)::mkdir((dir + d).c_str(), 0700);
  std::string payload(mib << 20, '\0');
  // The fixed seed gives the same payload on each run of the same size, so runs can be compared.
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= payload.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(payload.data() + i, &v, 8);
  }
  bool ok = write_file(dir + "/src/payload.bin", payload.data(), payload.size()) &&
            write_file(dir + "/src/upgrade.sh", "#!/bin/sh\n", 10) &&
            write_file(dir + "/src/package_type", "BENCH\n", 6);
  // Swapping with an empty string really releases the payload, where clear() could keep its
  // capacity, before the archive and the package are held in memory.
  std::string().swap(payload);
  ok = ok && run({"tar", "-I", "gzip -1", "-cf", dir + "/archive.tgz", "-C", dir + "/src",
                  "package_type", "upgrade.sh", "payload.bin"}) == 0;
  std::string key = read_file(VELKOR_SOURCE_DIR "/dist/keys/upgrade.key");
  std::string error;
  auto k = velkor::upgrade::parse_key_text(key);
  std::string tgz = read_file(dir + "/archive.tgz");
  image_header_t h{};
  h.ih_magic = velkor::upgrade::MAGIC_FIRMWARE;
  h.ih_time = static_cast<uint32_t>(std::time(nullptr));
  // Sealing is tried only with a parsed key. The same key text is then written to the board root,
  // so the child decrypts with the key used here.
  auto pkg = k ? velkor::upgrade::seal_package(h, std::vector<uint8_t>(tgz.begin(), tgz.end()), *k,
                                               "", error)
               : std::nullopt;
  return ok && pkg && write_file(dir + "/root/etc/upgrade.key", key.data(), key.size()) &&
         write_file(dir + "/root/tmp/upgrade-package.bin", pkg->data(), pkg->size());
}
}  // namespace

int main(int argc, char** argv) {
  // The program starts itself again with these flags and the prepared directory; an ordinary run
  // has at most a size and falls through to the parent's part.
  if (argc == 3 && !std::strcmp(argv[1], "--ours")) return child_ours(argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "--peer")) return child_peer(argv[2]);
  if (argc == 3 && !std::strcmp(argv[1], "--phases")) return child_phases(argv[2]);
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so they must end the name, and dir holds the real path
  // afterwards. An empty TMPDIR counts as unset.
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-upgrade.XXXXXX";
  if (!::mkdtemp(dir.data())) return std::perror("mkdtemp"), 1;
  if (!prepare(dir, mib)) return std::fprintf(stderr, "bench_upgrade: preparation failed\n"), 1;
  struct stat st {};
  ::stat((dir + "/root/tmp/upgrade-package.bin").c_str(), &st);
  std::printf("package: %.1f MiB (payload %zu MiB of random bytes, gzip -1)\n",
              static_cast<double>(st.st_size) / (1 << 20), mib);
  figures peer = measure(argv[0], "--peer", dir);
  figures ours = measure(argv[0], "--ours", dir);
  // The phases need the package and key in dir, so they run before the directory is removed.
  std::string phases = phase_line(argv[0], dir);
  (void)run({"rm", "-rf", dir});
  if (!ours.ok || !peer.ok) return std::fprintf(stderr, "bench_upgrade: a side failed\n"), 1;
  // The peak of a side is the larger of process and child, not their sum: 20 MiB and 5 MiB give
  // 20.
  long ours_peak = std::max(ours.hwm, ours.child_rss),
       peer_peak = std::max(peer.hwm, peer.child_rss);
  std::printf(
      "time: ours %.3f s (verify, decrypt, check, extract)  peer %.3f s (openssl md5 + tar xzf)  "
      "ratio %.2f\n",
      ours.seconds, peer.seconds, ours.seconds / peer.seconds);
  std::printf(
      "peak memory: ours %.1f MiB (process %.1f MiB, was %.1f before the call; largest child %.1f "
      "MiB)  "
      "peer %.1f MiB (largest child)  ratio %.2f\n",
      ours_peak / 1024.0, ours.hwm / 1024.0, ours.hwm_before / 1024.0, ours.child_rss / 1024.0,
      peer_peak / 1024.0, static_cast<double>(ours_peak) / static_cast<double>(peer_peak));
  std::printf("%s", phases.c_str());
  return 0;
}
