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

#include "pack.h"
#include "root/root.h"

using namespace velkor_pack;

namespace {
constexpr int EXIT_USAGE = 64;

void usage(FILE* out) {
  std::fprintf(out,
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

bool to_u32(const char* s, uint32_t& out, int base = 0) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(s, &end, base);
  if (!*s || *end || errno || v > 0xFFFFFFFFull || *s == '-') return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool parse_supply(const char* s, options& o) {
  const char* colon = std::strchr(s, ':');
  uint32_t v = 0;
  if (!colon || !to_u32(colon + 1, v)) return false;
  o.supply_name = std::string(s, colon);
  o.supply_vendor = static_cast<int>(v);
  return true;
}

bool parse(int argc, char** argv, options& o) {
  enum { MAGIC = 1, VERSION, TIME, EXPIRE, CHIP, VENDOR, ARCHIVE, SIGN, KEY, PUB, SUPPLY, PLATFORM };
  static const option LONG[] = {
      {"magic", required_argument, nullptr, MAGIC},   {"version", required_argument, nullptr, VERSION},
      {"time", required_argument, nullptr, TIME},     {"expire", required_argument, nullptr, EXPIRE},
      {"chip", required_argument, nullptr, CHIP},     {"vendor", required_argument, nullptr, VENDOR},
      {"archive", required_argument, nullptr, ARCHIVE}, {"sign", required_argument, nullptr, SIGN},
      {"key-file", required_argument, nullptr, KEY},  {"pubkey", required_argument, nullptr, PUB},
      {"supply", required_argument, nullptr, SUPPLY}, {"platform", required_argument, nullptr, PLATFORM},
      {"help", no_argument, nullptr, 'h'},            {nullptr, 0, nullptr, 0}};
  uint32_t v = 0;
  for (int c; (c = getopt_long(argc, argv, "h", LONG, nullptr)) != -1;) {
    switch (c) {
      case MAGIC:
        if (!std::strcmp(optarg, "firmware")) o.magic = velkor::upgrade::MAGIC_FIRMWARE;
        else if (!std::strcmp(optarg, "power")) o.magic = velkor::upgrade::MAGIC_POWER;
        else if (!to_u32(optarg, o.magic)) return false;
        break;
      case VERSION: if (!to_u32(optarg, o.version)) return false; break;
      case TIME: if (!to_u32(optarg, v)) return false; o.time = v; break;
      case EXPIRE: if (!to_u32(optarg, o.expire)) return false; break;
      case CHIP: if (!to_u32(optarg, o.chip)) return false; break;
      case VENDOR: if (!to_u32(optarg, o.vendor)) return false; break;
      case ARCHIVE: o.archive = optarg; break;
      case SIGN: o.sign_key = optarg; break;
      case KEY: o.key_file = optarg; break;
      case PUB: o.pubkey = optarg; break;
      case SUPPLY: if (!parse_supply(optarg, o)) return false; break;
      case PLATFORM: o.platform = optarg; break;
      case 'h': usage(stdout); std::exit(0);
      default: return false;
    }
  }
  for (int i = optind; i < argc; ++i) o.args.emplace_back(argv[i]);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(stderr), EXIT_USAGE;
  const std::string verb = argv[1];
  options o;
  if (!parse(argc - 1, argv + 1, o)) return usage(stderr), EXIT_USAGE;
  struct row {
    const char* name;
    size_t args;
    int (*fn)(const options&);
  };
  static const row VERBS[] = {{"create", 2, cmd_create}, {"inspect", 1, cmd_inspect},
                              {"verify", 1, cmd_verify}};
  for (const auto& r : VERBS) {
    if (verb != r.name) continue;
    size_t want = r.args - (verb == "create" && !o.archive.empty() ? 1 : 0);
    if (o.args.size() != want) return usage(stderr), EXIT_USAGE;
    return r.fn(o);
  }
  usage(stderr);
  return EXIT_USAGE;
}
