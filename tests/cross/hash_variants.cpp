// Cross-built check of the hash fast paths of another architecture (built
// for the ARM boards and run under an emulator by tests/unit/cross_arm.cpp): every
// supported variant of SHA-256 and BLAKE2s against the portable one, over
// every length across the block boundaries and two published digests.
// Prints one line per variant; exits non-zero on the first mismatch.
#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/blake2s_impl.h"
#include "crypto/sha256_impl.h"
#include "velkor.h"

namespace {

namespace vc = velkor::crypto;

unsigned char data[1200];

std::string hex(const unsigned char* p, std::size_t n) {
  std::string s;
  char b[3];
  for (std::size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// The digests of every length 0..len with the active variants.
std::string all_digests(std::size_t len) {
  std::string out;
  unsigned char d[32];
  for (std::size_t n = 0; n <= len; n++) {
    sha256(data, static_cast<unsigned>(n), d);
    out += hex(d, 32);
    blake2s(d, data, n % 3 ? data + 1000 : nullptr, 32, n, static_cast<uint8_t>(n % 33));
    out += hex(d, 32);
  }
  sha256_with_midstate(data + 64, 16, data + 200, d);
  return out + hex(d, 32);
}

template <class Impl>
int check(std::span<const Impl> impls, bool (*use)(std::string_view) noexcept, const char* what,
          const std::string& reference, const char* abc_hex, std::string (*abc)()) {
  int bad = 0;
  for (const auto& i : impls) {
    if (!i.supported()) {
      std::printf("%s/%s: not supported here\n", what, i.name);
      continue;
    }
    use(i.name);
    const bool same = all_digests(sizeof data - 1) == reference && abc() == abc_hex;
    std::printf("%s/%s: %s\n", what, i.name, same ? "ok" : "MISMATCH");
    bad += !same;
  }
  use("portable");
  return bad;
}

std::string sha256_abc() {
  unsigned char d[32];
  sha256(reinterpret_cast<const unsigned char*>("abc"), 3, d);
  return hex(d, 32);
}

std::string blake2s_abc() {
  unsigned char d[32];
  blake2s(d, "abc", nullptr, 32, 3, 0);
  return hex(d, 32);
}

}  // namespace

int main() {
  for (std::size_t i = 0; i < sizeof data; i++) data[i] = static_cast<unsigned char>(i * 131 + (i >> 5));
  vc::sha256_use("portable");
  vc::blake2s_use("portable");
  const std::string reference = all_digests(sizeof data - 1);
  const int bad =
      check(vc::sha256_impls(), vc::sha256_use, "sha256", reference,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256_abc) +
      check(vc::blake2s_impls(), vc::blake2s_use, "blake2s", reference,
            "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982", blake2s_abc);
  std::printf("%s\n", bad ? "FAILED" : "all variants agree");
  return bad ? 1 : 0;
}
