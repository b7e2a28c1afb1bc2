// velkor-pack inspect and verify. `inspect` prints every header field with
// what the board would compute for it (CRC, MD5, expiry, signature marker),
// decrypts the data and lists the archive's members. `verify` applies the
// board's rules in the board's order with the library's own code: header
// and data, signature (when a public key is named), the supply check (when
// a supply is named), decryption, the member check and the package_type
// list; a platform check script is reported, never run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pack.h"
#include "root/io.h"

namespace velkor_pack {

using namespace velkor::upgrade;
using velkor::result;

namespace {
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

std::string utc(uint32_t t) {
  time_t tt = t;
  // The "?" stays in place when gmtime_r cannot convert the value, so the caller still has text to
  // print.
  char buf[40] = "?";
  std::tm tm{};
  if (gmtime_r(&tt, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

const char* yes(bool b) { return b ? "ok" : "MISMATCH"; }

// Decrypts a package whose sizes are right into `out` and checks its members.
result decrypt_and_check(const mapped_file& f, const options& o, temp_file& out,
                         std::vector<member>& members) {
  // load_key prints its own reason to stderr, so the result only names the step. The caller must
  // have checked out.ok() first, because the descriptor is used below without a test.
  auto key = load_key(o);
  if (!key) return result::fail("no package key");
  auto rk = round_keys(*key);
  if (auto r = decrypt_to(f, rk.data(), out.fd()); !r) return r;
  // pread reads from offset 0 whatever position decryption left on the descriptor. A gzip stream
  // begins with 0x1f 0x8b, so data decrypted with the wrong key is normally caught here, before
  // the archive is parsed.
  uint8_t magic[2] = {};
  if (::pread(out.fd(), magic, 2, 0) != 2 || magic[0] != 0x1f || magic[1] != 0x8b)
    return result::fail("the decrypted data is no gzip stream (wrong key?)");
  return check_archive(out.path(), &members);
}

void print_members(const std::vector<member>& members) {
  for (const auto& m : members) {
    std::printf("  %c %10llu %s", m.type, static_cast<unsigned long long>(m.size), m.name.c_str());
    // Types '1' and '2' are tar's hard and symbolic links, the entries that have a target to show.
    if (m.type == '1' || m.type == '2') std::printf(" -> %s", m.link.c_str());
    std::printf("\n");
  }
}

bool has_member(const std::vector<member>& ms, std::string_view name) {
  for (const auto& m : ms) {
    std::string_view n = m.name;
    // An archive may store "./package_type" or "package_type"; dropping one leading "./" makes
    // both match. A name in a subdirectory still needs its full path.
    if (n.starts_with("./")) n.remove_prefix(2);
    if (n == name) return true;
  }
  return false;
}

// The package_type list out of the archive (tar -xO, no shell).
std::optional<std::string> read_member(const std::string& tgz, const std::string& name) {
  temp_file out;
  velkor::io::exec_spec spec;
  spec.argv = {"tar", "-xzOf", tgz, name};
  spec.stdout_fd = out.fd();
  // ok() is tested first, so tar is not started with a descriptor of -1. The file is then opened
  // again by its path, so reading starts at the first byte and not where tar stopped writing.
  if (!out.ok() || velkor::io::exec(spec) != 0) return std::nullopt;
  return read_host_file(out.path());
}

// The package's own script takes precedence over any platform name. Without it the name comes from
// --platform, then from the environment. If neither gives one, the check is skipped with a message
// and counts as passed.
result check_platform(const std::string& tgz, const std::vector<member>& ms, const options& o) {
  if (has_member(ms, "platform_verification.sh")) {
    std::printf("platform: decided by the package's platform_verification.sh (not run here)\n");
    return result::ok();
  }
  std::string name = o.platform;
  if (const char* env = std::getenv("CONTROL_BOARD_PLATFORM"); name.empty() && env) name = env;
  if (name.empty()) return std::printf("platform: not checked (no --platform)\n"), result::ok();
  auto list = has_member(ms, "package_type") ? read_member(tgz, "package_type")
                                             : read_member(tgz, "upgrade-files/package_type");
  if (!list) return result::fail("no package_type in the package");
  // A line matches when it begins with the name, so "abc" accepts "abc" and "abc-2" but not "ab".
  // For "x\ny" the loop takes "x", moves to 2, takes "y" and ends at 3; the last line needs no
  // newline. An empty list matches nothing and is refused.
  for (size_t at = 0; at < list->size();) {
    size_t nl = list->find('\n', at);
    std::string line = list->substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    if (line.compare(0, name.size(), name) == 0) return result::ok();
    at = nl == std::string::npos ? list->size() : nl + 1;
  }
  return result::fail("package type error (doesn't support " + name + ")");
}

// The supply callbacks have no parameter for passing options in, so cmd_verify leaves the values
// in these globals before it calls verify_mapped.
std::string g_supply_name;
int g_supply_vendor = 0;
int supply_name(char* n16) {
  // The buffer must hold 16 bytes; a longer name is cut to 15 characters plus the terminating
  // zero.
  std::snprintf(n16, 16, "%s", g_supply_name.c_str());
  return 0;
}
int supply_vendor() { return g_supply_vendor; }
}  // namespace

namespace {
// Every header field with what the board computes for it; true when the
// sizes allow the data to be read.
bool print_header(const mapped_file& f) {
  // Reads the header without a length test, so the caller must make sure that the file holds at
  // least HEADER_LEN bytes.
  const image_header_t h = decode_header(f.data());
  const char* kind = h.ih_magic == MAGIC_FIRMWARE ? "firmware"
                     : h.ih_magic == MAGIC_POWER  ? "power supply firmware"
                                                  : "UNKNOWN";
  std::printf("ih_tag: 0x%08X (%s)\nih_magic: 0x%08X (%s)\nih_version: %u\n", h.ih_tag,
              yes(h.ih_tag == TAG), h.ih_magic, kind, h.ih_version);
  std::printf("ih_time: %u (%s)\n", h.ih_time, utc(h.ih_time).c_str());
  uint32_t age = static_cast<uint32_t>(std::time(nullptr)) - h.ih_time;
  // Zero is handled apart because the comparison below would call it expired after one second.
  // With 1 hour, an age of 3600 seconds is still valid and 3601 is expired. The product is 64 bits
  // wide because 1193047 hours in seconds no longer fit in 32.
  if (h.ih_expire == 0)
    std::printf("ih_expire: 0 (never expires)\n");
  else
    std::printf("ih_expire: %u hours (%s now)\n", h.ih_expire,
                uint64_t{age} > uint64_t{h.ih_expire} * 3600 ? "EXPIRED" : "valid");
  std::printf("ih_chiptype: %u (UNIT%u)\nih_vendortype: %u\n", h.ih_chiptype, h.ih_chiptype,
              h.ih_vendortype);
  // The file must end exactly where the encrypted data ends: with the 184-byte header, 50 bytes of
  // archive padded to 64 need a file of 248 bytes. The sum uses size_t so that a huge ih_mdatasize
  // does not wrap in 32 bits.
  const bool sizes = h.ih_mdatasize % 32 == 0 && h.ih_datasize <= h.ih_mdatasize &&
                     f.size() == HEADER_LEN + size_t{h.ih_mdatasize};
  std::printf("ih_datasize: %u\nih_mdatasize: %u\nsizes: %s\n", h.ih_datasize, h.ih_mdatasize,
              yes(sizes));
  std::printf("ih_hcrc: 0x%08X (computed 0x%08X, %s)\n", h.ih_hcrc, header_crc(f.data()),
              yes(h.ih_hcrc == header_crc(f.data())));
  std::printf("ih_md5: %s", hex(h.ih_md5, 16).c_str());
  // The digest runs over ih_mdatasize bytes, so it is computed only when the file is known to hold
  // them.
  auto d = sizes ? digest_data(f, h.ih_mdatasize, false) : std::nullopt;
  if (d)
    std::printf(" (computed %s, %s)", hex(d->md5.data(), 16).c_str(),
                yes(std::memcmp(d->md5.data(), h.ih_md5, 16) == 0));
  // Shows only whether a signature is present and its bytes; checking it against a key is left to
  // verify.
  std::printf("\nsignature: %s\n",
              is_signed(h) ? hex(f.data() + RESERVED_OFF, SIGNATURE_LEN).c_str() : "none");
  return sizes;
}
}  // namespace

// A wrong tag, CRC or MD5 is printed but does not stop the run or change the exit status. Only a
// file that cannot be read, bad sizes, or a failed decryption or archive check gives 1.
int cmd_inspect(const options& o) {
  mapped_file f;
  if (auto r = f.open(o.args[0]); !r)
    return std::fprintf(stderr, "velkor-pack: %s\n", r.context().c_str()), 1;
  std::printf("file: %s (%zu bytes)\n", o.args[0].c_str(), f.size());
  if (f.size() < HEADER_LEN) return std::printf("shorter than the 184-byte header\n"), 1;
  if (!print_header(f)) return 1;
  temp_file tgz;
  std::vector<member> members;
  result r = tgz.ok() ? decrypt_and_check(f, o, tgz, members) : result::fail("no temporary file");
  std::printf("archive: %s\nmembers: %zu\n",
              r ? "gzip tar, every member stays inside /tmp" : r.context().c_str(), members.size());
  // Runs after a failure too; the list is empty if decryption did not get as far as the archive.
  print_members(members);
  return r ? 0 : 1;
}

int cmd_verify(const options& o) {
  mapped_file f;
  if (auto r = f.open(o.args[0]); !r)
    return std::fprintf(stderr, "velkor-pack: %s\n", r.context().c_str()), 1;
  // ctx keeps a pointer to this object, so it must live until verify_mapped has returned.
  supply_ops supply{supply_name, supply_vendor};
  verify_context ctx{std::time(nullptr), nullptr, o.pubkey.empty() ? required_pubkey() : o.pubkey};
  // Without --supply the pointer stays null, which the message below reports for power packages.
  if (o.supply_name) {
    g_supply_name = *o.supply_name;
    g_supply_vendor = o.supply_vendor;
    ctx.supply = &supply;
  }
  result r = verify_mapped(f, ctx);
  if (r && decode_header(f.data()).ih_magic == MAGIC_POWER && !ctx.supply)
    std::printf("supply: not compared (no --supply)\n");
  temp_file tgz;
  std::vector<member> members;
  // Each step runs only while the result is still good, so the reason printed at the end is that
  // of the first refusal. The platform check needs the member list and the decrypted file from
  // this step.
  if (r) r = tgz.ok() ? decrypt_and_check(f, o, tgz, members) : result::fail("no temporary file");
  if (r) r = check_platform(tgz.path(), members, o);
  std::printf("%s: %s\n", o.args[0].c_str(),
              r ? "acceptable" : ("REFUSED: " + r.context()).c_str());
  return r ? 0 : 1;
}

}  // namespace velkor_pack
