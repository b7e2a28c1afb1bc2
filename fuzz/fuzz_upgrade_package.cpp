// Upgrade package verification and decryption with the build's package key.
// Raw inputs exercise the header and data checks; sealed inputs (the
// harness makes a correct package around the fuzzer's archive bytes, so
// tag, sizes, MD5 and CRC hold) go past them to decryption, which must give
// back exactly the archive, and the archive member check reads the bytes.
//
// Input: one flag byte; bit 0 seals: the next 24 bytes are the header words
// ih_magic, ih_version, ih_time, ih_expire, ih_chiptype, ih_vendortype, the
// rest is the archive. Otherwise the rest is the package file as it is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "fuzz_support.h"
#include "upgrade_miner_new/package.h"

using namespace velkor;
using namespace velkor::upgrade;

namespace {
constexpr const char* PACKAGE = "/tmp/fuzz.pkg";
stored_key g_key{};
const uint64_t* g_round_keys = nullptr;

uint32_t word(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::optional<std::vector<uint8_t>> sealed(const uint8_t* data, size_t size) {
  if (size < 24) return std::nullopt;
  image_header_t h{};
  h.ih_magic = word(data) & 1 ? MAGIC_POWER : MAGIC_FIRMWARE;  // the two the checks know
  h.ih_version = word(data + 4);
  h.ih_time = word(data + 8);
  h.ih_expire = word(data + 12);
  h.ih_chiptype = word(data + 16);
  h.ih_vendortype = word(data + 20);
  std::string error;
  return seal_package(h, {data + 24, data + size}, g_key, "", error);
}

// The decrypted bytes of a verified package.
std::vector<uint8_t> decrypted(const mapped_file& f) {
  int fd = ::memfd_create("fuzz-archive", MFD_CLOEXEC);
  fuzz::check(fd >= 0, "memfd");
  std::vector<uint8_t> out;
  if (decrypt_to(f, g_round_keys, fd)) {
    out.resize(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    fuzz::check(::pread(fd, out.data(), out.size(), 0) == static_cast<ssize_t>(out.size()), "pread");
  }
  ::close(fd);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::board_root();
  std::ifstream in(VELKOR_SOURCE_DIR "/dist/keys/upgrade.key");
  std::stringstream text;
  text << in.rdbuf();
  fuzz::put_file(KEY_FILE, text.str());
  auto key = parse_key_text(text.str());
  fuzz::check(key.has_value(), "the build's package key");
  g_key = *key;
  g_round_keys = key_schedule_once();
  fuzz::check(g_round_keys != nullptr, "the package key schedule");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool seal = data[0] & 1;
  std::vector<uint8_t> file(data + 1, data + size);
  if (seal) {
    auto pkg = sealed(data + 1, size - 1);
    if (!pkg) return 0;
    file = std::move(*pkg);
  }
  fuzz::put_file(PACKAGE, fuzz::as_text(file.data(), file.size()));
  mapped_file f;
  if (!f.open(fuzz::host_path(PACKAGE))) return 0;
  verify_context ctx;
  ctx.now = ::time(nullptr);
  if (!verify_mapped(f, ctx)) return 0;
  std::vector<uint8_t> archive = decrypted(f);
  if (seal) {  // sealed() took 24 header bytes, so size >= 25
    std::vector<uint8_t> want(data + 25, data + size);
    fuzz::check(archive == want, "decrypting a sealed package gives its archive");
  }
  member_check check(false);
  check.feed(archive.data(), archive.size());
  (void)check.finish();
  return 0;
}
