// velkor-pack, the upgrade package tool: `create` a package from a directory
// (or a ready gzip tar), `inspect` one field by field, `verify` one as the
// board would without installing it. It reads the same key file as the
// board (/etc/upgrade.key below $VELKOR_ROOT, or --key-file) and is built
// with the same key derivation constants as the library.
//
// Exit status: 0 done (verify: acceptable), 1 refused or failed, 64 usage.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pack.h"
#include "root/root.h"

using namespace velkor_pack;

namespace {
// The same value as EX_USAGE in sysexits.h, kept apart from the 1 that the subcommands return on
// failure.
constexpr int EXIT_USAGE = 64;

// The stream depends on the case: stdout when help was asked for, stderr after a mistake on the
// command line.
void usage(FILE* out) {
  std::fprintf(
      out,
      "usage: velkor-pack create [options] DIR OUT\n"
      "       velkor-pack create [options] --archive TGZ OUT\n"
      "       velkor-pack inspect [--key-file FILE] PACKAGE\n"
      "       velkor-pack verify [options] PACKAGE\n"
      "create:\n"
      "  DIR holds upgrade.sh, package_type, optionally platform_verification.sh\n"
      "  and further files; it is packed as a gzip tar with its entries at the top.\n"
      "  --magic firmware|power   package kind (default firmware)\n"
      "  --version N              ih_version (default 0)\n"
      "  --time T                 creation time, seconds since 1970 (default now)\n"
      "  --expire HOURS           validity from the time, 0 never expires (default 0)\n"
      "  --chip N --vendor N      power packages: supply model UNIT<N> and maker code\n"
      "  --archive TGZ            use this gzip tar as it is instead of DIR\n"
      "  --sign KEY.pem           sign with this Ed25519 private key\n"
      "verify:\n"
      "  --pubkey KEY.pem         require a signature by this public key\n"
      "                           (default: $VELKOR_UPGRADE_PUBKEY or the build's)\n"
      "  --supply UNITn:VENDOR    compare a power package with this supply\n"
      "  --platform NAME          board platform (default $CONTROL_BOARD_PLATFORM)\n"
      "all:\n"
      "  --key-file FILE          package key (default /etc/upgrade.key below $VELKOR_ROOT)\n");
}

// Base 0 lets strtoull read the prefix: "16", "0x10" and "020" all give 16. On failure `out` keeps
// its old value, so a default survives.
bool to_u32(const char* s, uint32_t& out, int base = 0) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, base);
  // An empty string would otherwise pass as 0, and text after the number, as in "12h", is refused.
  // strtoull negates a number with a minus sign, so "-18446744073709551615" would come out as 1
  // and pass the range test. errno catches values beyond 64 bits.
  if (!*s || *end || errno || v > 0xFFFFFFFFull || *s == '-') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// "UNIT3:7" gives the name "UNIT3" and the vendor 7, split at the first colon. The number is
// parsed before anything is stored, so a bad value leaves the options as they were.
bool parse_supply(const char* s, options& o) {
  const char* colon = std::strchr(s, ':');
  uint32_t v = 0;
  if (!colon || !to_u32(colon + 1, v)) return false;
  o.supply_name = std::string(s, colon);
  o.supply_vendor = static_cast<int>(v);
  return true;
}

bool set_magic(const char* s, options& o) {
  if (!std::strcmp(s, "firmware")) return o.magic = velkor::upgrade::MAGIC_FIRMWARE, true;
  if (!std::strcmp(s, "power")) return o.magic = velkor::upgrade::MAGIC_POWER, true;
  // Any other text is taken as a number, so a package with a different magic can be built too.
  return to_u32(s, o.magic);
}

bool set_time(const char* s, options& o) {
  // o.time is an optional, so the value is parsed into a local first. This keeps an explicit
  // "--time 0" distinct from no option at all, which means the current time.
  uint32_t v = 0;
  if (!to_u32(s, v)) return false;
  o.time = v;
  return true;
}

// One row per option: its name and what it sets.
struct option_row {
  const char* name;
  // Returning false refuses the value and makes main print the usage text.
  bool (*set)(const char* value, options& o);
};

// The table serves all verbs, and each row takes a value. A row's position becomes its getopt code
// in parse, so a new option needs only a new row here.
const option_row OPTIONS[] = {
    {"magic", set_magic},
    {"version", [](const char* s, options& o) { return to_u32(s, o.version); }},
    {"time", set_time},
    {"expire", [](const char* s, options& o) { return to_u32(s, o.expire); }},
    {"chip", [](const char* s, options& o) { return to_u32(s, o.chip); }},
    {"vendor", [](const char* s, options& o) { return to_u32(s, o.vendor); }},
    {"archive", [](const char* s, options& o) { return o.archive = s, true; }},
    {"sign", [](const char* s, options& o) { return o.sign_key = s, true; }},
    {"key-file", [](const char* s, options& o) { return o.key_file = s, true; }},
    {"pubkey", [](const char* s, options& o) { return o.pubkey = s, true; }},
    {"supply", parse_supply},
    {"platform", [](const char* s, options& o) { return o.platform = s, true; }},
};

bool parse(int argc, char** argv, options& o) {
  std::vector<option> longs;
  // Codes start at 1, so row 0 ("magic") returns 1 and OPTIONS[c - 1] finds it again. They must
  // stay below 63, the code of '?' that getopt_long returns for an unknown option or a missing
  // value, and so also below 'h'.
  for (size_t i = 0; i < std::size(OPTIONS); ++i)
    longs.push_back({OPTIONS[i].name, required_argument, nullptr, static_cast<int>(i) + 1});
  longs.push_back({"help", no_argument, nullptr, 'h'});
  // getopt_long finds the end of the table by this all-zero entry.
  longs.push_back({nullptr, 0, nullptr, 0});
  for (int c; (c = getopt_long(argc, argv, "h", longs.data(), nullptr)) != -1;) {
    if (c == 'h') usage(stdout), std::exit(0);
    // Turns away '?' before it can be used as an index into the table.
    if (c < 1 || c > static_cast<int>(std::size(OPTIONS))) return false;
    if (!OPTIONS[c - 1].set(optarg, o)) return false;
  }
  // getopt_long has left optind at the first argument that is not an option; the rest are the
  // positional ones.
  for (int i = optind; i < argc; ++i) o.args.emplace_back(argv[i]);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  // Needed before argv[1] is read and before the arguments are shifted by one.
  if (argc < 2) return usage(stderr), EXIT_USAGE;
  const std::string verb = argv[1];
  options o;
  // With the shift the verb stands where getopt_long expects the program name, so it is skipped
  // and does not appear among the positional arguments.
  if (!parse(argc - 1, argv + 1, o)) return usage(stderr), EXIT_USAGE;
  struct row {
    const char* name;
    size_t args;
    int (*fn)(const options&);
  };
  static const row VERBS[] = {
      {"create", 2, cmd_create}, {"inspect", 1, cmd_inspect}, {"verify", 1, cmd_verify}};
  for (const auto& r : VERBS) {
    if (verb != r.name) continue;
    // --archive takes the place of DIR, so create then expects OUT alone: 1 argument instead of 2.
    size_t want = r.args - (verb == "create" && !o.archive.empty() ? 1 : 0);
    // The subcommands index o.args without a test of their own and rely on this exact count.
    if (o.args.size() != want) return usage(stderr), EXIT_USAGE;
    return r.fn(o);
  }
  usage(stderr);
  return EXIT_USAGE;
}
