// farlink, the management client of farlinkd: builds one request frame as
// the management tool does (AES-256-ECB under the protocol key file, the
// JAMCRC payload check, zero fill, the "target|second|user|password"
// authentication text), sends it, prints the reply and exits with the
// reply's status (64 usage, 65 key file, 69 no exchange, 70 bad reply).
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "exchange.h"
#include "output.h"
#include "progress.h"
#include "remote/frame.h"
#include "root/root.h"
#include "velkor.h"

using namespace farlink_tool;
namespace proto = velkor::farlink;

namespace {
// The reply's own statuses 0 to 7 pass through as exit statuses, so the tool's codes lie well
// above that range and the two cannot be confused.
constexpr int EXIT_USAGE = 64, EXIT_KEY = 65, EXIT_NO_EXCHANGE = 69, EXIT_BAD_REPLY = 70;
constexpr const char* PASSWORD_ENV = "VELKOR_FARLINK_PASSWORD";

// have_auth and timeout_given record that an option was given, which its value cannot show: an
// empty -a text still counts, and a -w equal to the default still stops an upgrade from raising
// the limit.
struct options {
  connection_target conn{"127.0.0.1", velkor::setting_farlink_port()};
  std::string target, user = "super", password, key_path, auth;
  bool have_auth = false, json = false, timeout_given = false;
};

void usage(FILE* out) {
  std::fprintf(out,
      "usage: farlink [options] SUBCOMMAND [ARGS]\n"
      "options:\n"
      "  -H, --host HOST       appliance to connect to (default 127.0.0.1)\n"
      "  -p, --port PORT       port (default $VELKOR_FARLINK_PORT or 8889)\n"
      "  -t, --target ADDR     target address in the request (default: the host's address)\n"
      "  -u, --user USER       account: super, user1, user2, user3 (default super)\n"
      "  -P, --password PW     password (default $%s, else empty)\n"
      "  -k, --key FILE        protocol key file (default /etc/farlinkd.key below $VELKOR_ROOT)\n"
      "  -a, --auth TEXT       send TEXT as the authentication text, as it is\n"
      "  -w, --timeout SEC     overall time limit, 0 for none (default 60, upgrade 600)\n"
      "  -j, --json            print the reply as one JSON object\n"
      "subcommands:\n", PASSWORD_ENV);
  for (const auto& sc : subcommands())
    std::fprintf(out, "  %-12s %-38s %s\n", sc.name, sc.args, sc.summary);
  std::fprintf(out, "exit status: the reply's status (0 done ... 7), 64 usage, 65 key file,\n"
                    "  69 no connection or no reply, 70 malformed reply\n");
}

// Accepts only a whole decimal number within lo..hi: "" fails on *s and "80x" on *end. On overflow
// strtol returns the limit of long, which the callers' ranges reject. `out` is written even on
// failure, so use it only after true.
bool parse_number(const char* s, long lo, long hi, long& out) {
  char* end = nullptr;
  out = std::strtol(s, &end, 10);
  return *s && end && !*end && out >= lo && out <= hi;
}

// Options up to the subcommand; returns the index of the subcommand.
int parse_options(int argc, char** argv, options& o) {
  static const option LONG[] = {
      {"host", required_argument, nullptr, 'H'},  {"port", required_argument, nullptr, 'p'},
      {"target", required_argument, nullptr, 't'}, {"user", required_argument, nullptr, 'u'},
      {"password", required_argument, nullptr, 'P'}, {"key", required_argument, nullptr, 'k'},
      {"auth", required_argument, nullptr, 'a'},   {"timeout", required_argument, nullptr, 'w'},
      {"json", no_argument, nullptr, 'j'},         {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  // Read before the option loop, so that -P overrides the environment.
  if (const char* pw = std::getenv(PASSWORD_ENV)) o.password = pw;
  long n = 0;
  // The leading "+" stops the scan at the first word that is not an option, so whatever follows
  // the subcommand, dashes included, is left for plan_request.
  for (int c; (c = getopt_long(argc, argv, "+H:p:t:u:P:k:a:w:jh", LONG, nullptr)) != -1;) {
    switch (c) {
      case 'H': o.conn.host = optarg; break;
      case 'p':
        if (!parse_number(optarg, 1, 65535, n)) return -1;
        o.conn.port = static_cast<int>(n);
        break;
      case 't': o.target = optarg; break;
      case 'u': o.user = optarg; break;
      case 'P': o.password = optarg; break;
      case 'k': o.key_path = optarg; break;
      case 'a': o.auth = optarg; o.have_auth = true; break;
      case 'w':
        if (!parse_number(optarg, 0, 86400, n)) return -1;
        o.conn.timeout = std::chrono::seconds(n);
        o.timeout_given = true;
        break;
      case 'j': o.json = true; break;
      case 'h': usage(stdout); std::exit(0);
      default: return -1;
    }
  }
  return optind < argc ? optind : -1;
}

// Builds the upgrade trailer: a 4-byte length from put_u32, then the file's bytes, so a 1000-byte
// package gives 1004 bytes. The whole file is held in memory. On false the trailer is left as it
// was.
bool read_package(const std::string& path, std::vector<uint8_t>& trailer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() > 0x7FFFFFFF) return false;
  trailer.resize(4);
  proto::put_u32(trailer.data(), static_cast<uint32_t>(bytes.size()));
  trailer.insert(trailer.end(), bytes.begin(), bytes.end());
  return true;
}

int fail(int code, const std::string& message) {
  std::fprintf(stderr, "farlink: %s\n", message.c_str());
  return code;
}
}  // namespace

int main(int argc, char** argv) {
  options o;
  int at = parse_options(argc, argv, o);
  if (at < 0) return usage(stderr), EXIT_USAGE;
  const subcommand* sc = find_subcommand(argv[at]);
  if (!sc) return fail(EXIT_USAGE, std::string("unknown subcommand ") + argv[at]);
  std::string error;
  auto plan = plan_request(*sc, std::vector<std::string>(argv + at + 1, argv + argc), error);
  if (!plan) return fail(EXIT_USAGE, error);

  std::string key_path = o.key_path.empty() ? velkor::root_path(proto::KEY_FILE) : o.key_path;
  auto key = proto::load_key(key_path, error);
  if (!key) return fail(EXIT_KEY, error);
  // The target only goes into the generated authentication text, so with -a there is no need to
  // resolve the host here.
  if (o.target.empty() && !o.have_auth) {
    auto addr = resolve_ipv4(o.conn.host);
    if (!addr) return fail(EXIT_NO_EXCHANGE, "cannot resolve " + o.conn.host);
    o.target = *addr;
  }
  make_crc_table();
  proto::schedule w = proto::expand_key(*key);
  if (!w) return fail(EXIT_KEY, "cannot allocate the key schedule");
  std::string auth = o.have_auth ? o.auth : proto::auth_text(o.target, "farlink", o.user, o.password);
  auto frame = proto::encode_request(plan->code, auth, plan->text, w);
  // The schedule is needed for encoding only, since decode_reply takes no key. Releasing it before
  // `frame` is checked covers the failure path as well.
  proto::release_key(w);
  if (!frame) return fail(EXIT_USAGE, "the request does not fit in one frame (4096 bytes)");
  // A package takes its time to travel and to be checked on the appliance.
  if (plan->code == 7 && !o.timeout_given) o.conn.timeout = std::chrono::minutes(10);
  // Stays empty for a command without a package, and then exchange sends the frame alone. The
  // package is read before connecting, so an unreadable file never opens a connection.
  std::vector<uint8_t> trailer;
  if (!plan->package_path.empty() && !read_package(plan->package_path, trailer))
    return fail(EXIT_USAGE, "cannot read the package " + plan->package_path);

  // The total includes the 4 length bytes, because exchange reports progress over the whole
  // trailer. With an empty trailer the callback is not called and no bar appears.
  progress_bar bar(trailer.size(), stderr);
  exchange_result x = exchange(o.conn, *frame, trailer,
                               [&](size_t sent, size_t) { bar.update(sent); });
  // Ends the bar's line before anything else is printed, so an error message starts on a line of
  // its own.
  bar.finish();
  // exchange clears its error once a full header has arrived, so a reply cut off after that is
  // left for decode_reply to judge.
  if (!x.error.empty()) return fail(EXIT_NO_EXCHANGE, x.error);
  auto r = proto::decode_reply(x.reply);
  if (!r) return fail(EXIT_BAD_REPLY, "malformed reply (" + std::to_string(x.reply.size()) + " bytes)");
  std::string out = o.json ? format_json(plan->code, sc->name, *r) : format_text(plan->code, *r);
  if (plan->code == 7 && !o.json) out += upgrade_outcome(r->head.word8);
  // Written by length, because reply data may hold zero bytes.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // A status above 7 becomes 70. Passed on unchanged, 256 would reach the shell as 0, since only
  // the low eight bits of an exit status survive.
  return r->head.word8 > 7 ? EXIT_BAD_REPLY : r->head.word8;
}
