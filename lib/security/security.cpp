// security_check: the integrity check of the installed files.
//
// The image installs a manifest, "/etc/velkor.manifest", written by
// `cmake --install`: one line "<64 hex digits of SHA-256>  <absolute path>"
// per installed file (the format of sha256sum, so `sha256sum -c` reads it
// too). The check streams every listed file through OpenSSL's SHA-256 and
// compares; it stops at the first file that is missing, unreadable or
// different and logs it. Key files are listed by digest only: the manifest
// never holds a secret. All paths go through the root mapping.
#include <openssl/evp.h>
#include <syslog.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "root/io.h"
#include "root/result.h"
#include "velkor.h"

namespace {

constexpr const char* k_manifest = "/etc/velkor.manifest";
constexpr size_t k_manifest_limit = 1 << 20;
constexpr size_t k_digest_hex = 64;

struct md_ctx_free {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Lower-case hex SHA-256 of a board file, read in blocks through the I/O table.
std::optional<std::string> sha256_file(const std::string& path) {
  velkor::io::unique_fd fd = velkor::io::open(path, O_RDONLY | O_CLOEXEC);
  if (!fd) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, md_ctx_free> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::array<unsigned char, 16384> buf;
  for (;;) {
    ssize_t n = velkor::io::get().read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1) return std::nullopt;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

bool is_hex_digest(std::string_view s) {
  if (s.size() != k_digest_hex) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One manifest line: digest, two spaces (or space and '*', sha256sum's
// binary marker), absolute path.
velkor::result check_line(std::string_view line) {
  if (line.size() < k_digest_hex + 3 || !is_hex_digest(line.substr(0, k_digest_hex)) ||
      line[k_digest_hex] != ' ' || (line[k_digest_hex + 1] != ' ' && line[k_digest_hex + 1] != '*'))
    return velkor::result::fail("malformed line \"" + std::string(line.substr(0, 80)) + "\"");
  const std::string path(line.substr(k_digest_hex + 2));
  if (path.front() != '/') return velkor::result::fail("not an absolute path: " + path);
  std::optional<std::string> digest = sha256_file(path);
  if (!digest) return velkor::result::from_errno(path);
  if (*digest != line.substr(0, k_digest_hex))
    return velkor::result::fail(path + ": SHA-256 differs from the manifest");
  return velkor::result::ok();
}

velkor::result check_manifest() {
  std::optional<std::string> text = velkor::io::read_file(k_manifest, k_manifest_limit + 1);
  if (!text) return velkor::result::from_errno(std::string("read ") + k_manifest);
  if (text->size() > k_manifest_limit) return velkor::result::fail(std::string(k_manifest) + ": too large");
  std::string_view rest = *text;
  int files = 0;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    if (velkor::result r = check_line(line); !r) return r;
    ++files;
  }
  if (files == 0) return velkor::result::fail(std::string(k_manifest) + ": lists no file");
  return velkor::result::ok();
}

}  // namespace

extern "C" int security_check(void) noexcept {
  try {
    velkor::result r = check_manifest();
    if (!r) {
      _log(LOG_ERR, "security_check: %s\n", r.context().c_str());
      return -1;
    }
    return 0;
  } catch (...) {  // allocation failure: nothing verified
    _log(LOG_ERR, "security_check: out of memory\n");
    return -1;
  }
}
