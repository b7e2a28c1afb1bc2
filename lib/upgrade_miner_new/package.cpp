// The package file: header layout, the read-only mapping with its streamed
// passes, and the verification rules in the order the board applies them
// (sizes, tag and magic, header CRC, data MD5, expiry, signature when
// required, and the supply check of power firmware packages).
//
// Verification only reads: the file is mapped read-only and nothing is
// written anywhere.
#include "upgrade_miner_new/package.h"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "root/io.h"

namespace velkor::upgrade {

namespace {
// A pass keeps at most this much of the mapping resident at once.
constexpr size_t PIECE = 1 << 20;

uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int hal_name(char* name16) { return power_hal_get_name(name16); }
int hal_vender() { return power_hal_get_vender(); }

// power_info_ok: the package must name the fitted supply's model and maker.
result check_supply(const image_header_t& h, const supply_ops& s) {
  char name[16] = {};
  if (s.get_name(name) < 0) return result::fail("the supply's model label cannot be read");
  name[sizeof name - 1] = '\0';
  int model = -1;
  if (std::sscanf(name, "UNIT%d", &model) != 1) model = -1;
  int vender = s.get_vender();
  if (static_cast<int>(h.ih_chiptype) == model && static_cast<int>(h.ih_vendortype) == vender)
    return result::ok();
  _log(LOG_ERR, "Power firmware error(UNIT%d vendor:%d), need UNIT%d vendor:%d",
       static_cast<int>(h.ih_chiptype), static_cast<int>(h.ih_vendortype), model, vender);
  return result::fail("power firmware for another supply");
}

// verify_package_header: everything that the header alone decides.
result check_header(const image_header_t& h, size_t file_size, const uint8_t* raw) {
  if (h.ih_tag != TAG) return result::fail("wrong tag");
  if (h.ih_magic != MAGIC_FIRMWARE && h.ih_magic != MAGIC_POWER) return result::fail("wrong magic");
  if (h.ih_mdatasize % 32 != 0) return result::fail("data size not a multiple of 32");
  if (h.ih_datasize > h.ih_mdatasize) return result::fail("archive larger than the data");
  if (file_size != HEADER_LEN + size_t{h.ih_mdatasize}) return result::fail("wrong file size");
  if (header_crc(raw) != h.ih_hcrc) return result::fail("header CRC mismatch");
  return result::ok();
}

// A package whose age, modulo 2^32, exceeds its validity: a creation time in
// the board's future wraps around to a huge age and counts as expired.
bool expired(const image_header_t& h, time_t now) {
  if (h.ih_expire == 0) return false;
  uint32_t age = static_cast<uint32_t>(now) - h.ih_time;
  return uint64_t{age} > uint64_t{h.ih_expire} * 3600;
}
}  // namespace

image_header_t decode_header(const uint8_t* p) {
  image_header_t h{};
  uint32_t* words[] = {&h.ih_tag,        &h.ih_magic,    &h.ih_version,
                       &h.ih_time,       &h.ih_expire,   &h.ih_chiptype,
                       &h.ih_vendortype, &h.ih_datasize, &h.ih_mdatasize};
  for (size_t i = 0; i < std::size(words); ++i) *words[i] = get32(p + 4 * i);
  std::memcpy(h.ih_md5, p + 36, sizeof h.ih_md5);
  for (size_t i = 0; i < 32; ++i) h.ih_reserved[i] = get32(p + RESERVED_OFF + 4 * i);
  h.ih_hcrc = get32(p + CRC_LEN);
  return h;
}

void encode_header(const image_header_t& h, uint8_t* p) {
  const uint32_t words[] = {h.ih_tag,        h.ih_magic,    h.ih_version,
                            h.ih_time,       h.ih_expire,   h.ih_chiptype,
                            h.ih_vendortype, h.ih_datasize, h.ih_mdatasize};
  for (size_t i = 0; i < std::size(words); ++i) put32(p + 4 * i, words[i]);
  std::memcpy(p + 36, h.ih_md5, sizeof h.ih_md5);
  for (size_t i = 0; i < 32; ++i) put32(p + RESERVED_OFF + 4 * i, h.ih_reserved[i]);
  put32(p + CRC_LEN, h.ih_hcrc);
}

uint32_t header_crc(const uint8_t* p) {
  make_crc_table();
  return crc32(0xFFFFFFFFu, const_cast<unsigned char*>(p), CRC_LEN);
}

bool is_signed(const image_header_t& h) {
  return h.ih_reserved[SIGNATURE_MARKER_WORD] == SIGNATURE_MARKER;
}

const supply_ops& default_supply() {
  static const supply_ops ops{hal_name, hal_vender};
  return ops;
}

mapped_file::~mapped_file() {
  if (data_) (void)::munmap(const_cast<uint8_t*>(data_), size_);  // nothing to do on failure
}

result mapped_file::open(const std::string& host_path) {
  io::unique_fd fd(io::get().open(host_path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) return result::from_errno("open " + host_path);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return result::from_errno("stat " + host_path);
  if (!S_ISREG(st.st_mode)) return result::fail(host_path + ": not a regular file");
  if (static_cast<uint64_t>(st.st_size) > HEADER_LEN + uint64_t{UINT32_MAX})
    return result::fail(host_path + ": larger than any package");
  size_ = static_cast<size_t>(st.st_size);
  if (size_ == 0) return result::ok();
  void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (m == MAP_FAILED) return result::from_errno("mmap " + host_path);
  data_ = static_cast<const uint8_t*>(m);
  (void)::madvise(m, size_, MADV_SEQUENTIAL);  // a hint only
  return result::ok();
}

bool mapped_file::for_each_piece(size_t off, size_t len,
                                 const std::function<bool(const uint8_t*, size_t)>& fn) const {
  const long page = ::sysconf(_SC_PAGESIZE);
  const size_t psz = page > 0 ? static_cast<size_t>(page) : 4096;
  while (len > 0) {
    size_t n = std::min(len, PIECE);
    if (!fn(data_ + off, n)) return false;
    // Drop the whole pages that lie behind us; they stay in the page cache.
    size_t from = off / psz * psz, to = (off + n) / psz * psz;
    if (to > from) (void)::madvise(const_cast<uint8_t*>(data_) + from, to - from, MADV_DONTNEED);
    off += n;
    len -= n;
  }
  return true;
}

std::optional<data_digests> digest_data(const mapped_file& f, size_t len, bool want_sha512) {
  struct ctx_owner {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    ~ctx_owner() { EVP_MD_CTX_free(c); }
  } md5, sha;
  if (!md5.c || !sha.c || !EVP_DigestInit_ex(md5.c, EVP_md5(), nullptr)) return std::nullopt;
  if (want_sha512 && !EVP_DigestInit_ex(sha.c, EVP_sha512(), nullptr)) return std::nullopt;
  bool ok = f.for_each_piece(HEADER_LEN, len, [&](const uint8_t* p, size_t n) {
    return EVP_DigestUpdate(md5.c, p, n) == 1 &&
           (!want_sha512 || EVP_DigestUpdate(sha.c, p, n) == 1);
  });
  data_digests d;
  if (!ok || !EVP_DigestFinal_ex(md5.c, d.md5.data(), nullptr)) return std::nullopt;
  if (want_sha512 && !EVP_DigestFinal_ex(sha.c, d.sha512.data(), nullptr)) return std::nullopt;
  return d;
}

result verify_mapped(const mapped_file& f, const verify_context& ctx) {
  if (f.size() < HEADER_LEN) return result::fail("shorter than the 184-byte header");
  const image_header_t h = decode_header(f.data());
  if (auto r = check_header(h, f.size(), f.data()); !r) return r;
  const bool want_sig = !ctx.pubkey.empty();
  auto d = digest_data(f, h.ih_mdatasize, want_sig);
  if (!d) return result::fail("the data cannot be read");
  if (std::memcmp(d->md5.data(), h.ih_md5, sizeof h.ih_md5) != 0)
    return result::fail("MD5 mismatch");
  if (expired(h, ctx.now)) return result::fail("expired");
  if (want_sig) {
    if (!is_signed(h)) return result::fail("not signed");
    if (auto r = check_signature(f.data(), d->sha512, ctx.pubkey); !r) return r;
  }
  if (h.ih_magic == MAGIC_POWER && ctx.supply) return check_supply(h, *ctx.supply);
  return result::ok();
}

}  // namespace velkor::upgrade
