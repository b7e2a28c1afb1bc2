// Test upgrade packages; see upgrade_packages.h.
#include "support/upgrade_packages.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "root/io.h"
#include "upgrade_miner_new/package.h"

namespace velkor::test {

namespace {
// Builds upgrade packages in memory for tests. Each member becomes a 512-byte ustar header plus
// padded data, the archive goes through the gzip program, and the result is sealed under the key
// file of the source tree. good_package chains these steps, while make_package also takes
// arbitrary bytes as its payload. The two key helpers put key files below a TempRoot. Errors found
// on the way are thrown as std::runtime_error, so a test stops before it uses a half-built
// package.
void octal(char* p, size_t width, uint64_t v) {
  // The width counts the terminating NUL, so a field of 8 gets 7 zero-padded digits: 0644 is
  // written as 0000644.
  std::snprintf(p, width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(v));
}

std::string header(const tar_member& m) {
  char h[512] = {};
  std::memcpy(h, m.name.data(), std::min<size_t>(m.name.size(), 100));
  octal(h + 100, 8, m.type == '5' ? 0755 : 0644);
  octal(h + 108, 8, 0);
  octal(h + 116, 8, 0);
  // A size is given only for regular files, the same condition under which tar_bytes appends data;
  // otherwise a reader would take the next header for content.
  octal(h + 124, 12, m.type == '0' ? m.content.size() : 0);
  octal(h + 136, 12, 1700000000);
  h[156] = m.type;
  std::memcpy(h + 157, m.link.data(), std::min<size_t>(m.link.size(), 100));
  // The literal is split because "\000" would be read as one octal escape; this way it is "ustar",
  // a NUL and the version "00", 8 bytes.
  std::memcpy(h + 257,
              "ustar\0"
              "00",
              8);
  // The checksum counts its own field as eight spaces, so this fill comes before the sum and after
  // every other field is set.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // The sum is at most 512 * 255 = 130560, or 377000 in octal, so six digits fit; the NUL lands on
  // byte 154 and the space on byte 155.
  std::snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  return std::string(h, sizeof h);
}
}  // namespace

std::string tar_bytes(const std::vector<tar_member>& members) {
  std::string out;
  for (const auto& m : members) {
    out += header(m);
    if (m.type == '0') {
      out += m.content;
      // Fills the last block: 3000 bytes leave 440 in it, so 72 zeros follow. The outer modulo
      // adds nothing after an exact multiple or empty content.
      out.append((512 - m.content.size() % 512) % 512, '\0');
    }
  }
  out.append(1024, '\0');
  return out;
}

std::string gzip_bytes(std::string_view data) {
  int fd = ::memfd_create("gzip-out", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create");
  io::exec_spec spec;
  // With -n gzip stores neither file name nor time, so the output depends on the data alone.
  spec.argv = {"gzip", "-c", "-n"};
  spec.stdin_text = std::string(data);
  spec.stdout_fd = fd;
  int st = io::posix().exec(spec);
  std::string out;
  char buf[65536];
  ssize_t n;
  // pread carries its own offset, so the result does not depend on where writing left the
  // descriptor's file position.
  for (off_t at = 0; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  // Checked after the close so that this throw does not leak the descriptor.
  if (st != 0) throw std::runtime_error("gzip failed");
  return out;
}

std::vector<uint8_t> make_package(std::string_view tgz, const package_fields& f) {
  std::string error;
  auto key = upgrade::load_key_file(VELKOR_SOURCE_DIR "/dist/keys/upgrade.key", error);
  if (!key) throw std::runtime_error(error);
  image_header_t h{};
  h.ih_magic = f.magic;
  // A positive age puts the timestamp in the past, a negative one in the future.
  h.ih_time = static_cast<uint32_t>(std::time(nullptr) - f.age_seconds);
  h.ih_expire = f.expire;
  h.ih_chiptype = f.chip;
  h.ih_vendortype = f.vendor;
  auto pkg = upgrade::seal_package(h, std::vector<uint8_t>(tgz.begin(), tgz.end()), *key,
                                   f.sign_key, error);
  if (!pkg) throw std::runtime_error(error);
  return *pkg;
}

std::vector<uint8_t> good_package(std::string_view package_type, const package_fields& f) {
  std::vector<tar_member> ms = {
      {"upgrade.sh", '0', "#!/bin/sh\necho installed > \"$VELKOR_ROOT/tmp/installed\"\n", ""},
      {"upgrade-files/", '5', "", ""},
      {"upgrade-files/rootfs.img", '0', std::string(3000, 'r'), ""}};
  // An empty type leaves the member out altogether, which gives a package without a package_type
  // list.
  if (!package_type.empty()) ms.push_back({"package_type", '0', std::string(package_type), ""});
  return make_package(gzip_bytes(tar_bytes(ms)), f);
}

void install_upgrade_key(const TempRoot& root) {
  auto text = io::posix().open(VELKOR_SOURCE_DIR "/dist/keys/upgrade.key", O_RDONLY, 0);
  char buf[128] = {};
  // A failed open gives -1 here, so an absent, unreadable or empty key file ends in the same
  // throw. The key text has to fit the 128-byte buffer, as there is a single read.
  ssize_t n = text >= 0 ? ::read(text, buf, sizeof buf) : -1;
  if (text >= 0) ::close(text);
  if (n <= 0) throw std::runtime_error("no default upgrade key");
  root.write("/etc/upgrade.key", std::string(buf, static_cast<size_t>(n)));
}

signing_key make_signing_key(const TempRoot& root, const std::string& name) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!k) throw std::runtime_error("Ed25519 key generation failed");
  root.mkdir("/etc");
  signing_key out{root.path("/etc/" + name + ".pem"), root.path("/etc/" + name + ".pub")};
  FILE* f = std::fopen(out.private_pem.c_str(), "w");
  FILE* g = std::fopen(out.public_pem.c_str(), "w");
  // The chain stops at the first failure, so nothing is written unless both files opened. The
  // throw waits until the files are closed and the key is freed.
  bool ok = f && g && PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            PEM_write_PUBKEY(g, k) == 1;
  if (f) std::fclose(f);
  if (g) std::fclose(g);
  EVP_PKEY_free(k);
  if (!ok) throw std::runtime_error("cannot write the key files");
  return out;
}

void fix_header_crc(std::vector<uint8_t>& p) {
  uint32_t crc = upgrade::header_crc(p.data());
  // Stores the checksum low byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i)
    p[upgrade::CRC_LEN + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (8 * i));
}

}  // namespace velkor::test
