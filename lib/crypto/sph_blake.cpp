// BLAKE-224/256/384/512 of the final SHA-3 competition version: buffering,
// padding, the bit counter and the exported functions over the compressions
// of blake256_portable.cpp and blake512_portable.cpp. Callers own their
// contexts; the round switch of the small variants is one process-wide int,
// read (relaxed) at every compression.
//
// Counter: T holds the message bits of the blocks compressed so far. A block
// is compressed with the count of message bits up to its end, and a final
// block that holds padding only is compressed with counter 0.
#include <cstring>

#include "crypto/blake_impl.h"
#include "velkor.h"

extern "C" {
int blake256_rounds = 14;
}

namespace velkor::crypto {
namespace {

constexpr uint32_t kIV224[8] = {0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939,
                                0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4};
constexpr uint64_t kIV384[8] = {0xCBBB9D5DC1059ED8, 0x629A292A367CD507, 0x9159015A3070DD17,
                                0x152FECD8F70E5939, 0x67332667FFC00B31, 0x8EB44A8768581511,
                                0xDB0C2E0D64F98FA7, 0x47B5481DBEFA4FA4};
constexpr uint64_t kIV512[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};

// A bit count wide enough for either size: 64 bits for the small variants,
// 128 for the big ones.
struct Count {
  uint64_t lo, hi;
};

// What differs between the two sizes.
struct Small {
  using Ctx = sph_blake_small_context;
  using Word = uint32_t;
  static Count count(const Ctx* c) noexcept { return {(uint64_t{c->T1} << 32) | c->T0, 0}; }
  static void set_count(Ctx* c, Count t) noexcept {
    c->T0 = static_cast<uint32_t>(t.lo);
    c->T1 = static_cast<uint32_t>(t.lo >> 32);
  }
  static void compress(Ctx* c, const unsigned char* p, Count t) noexcept {
    const bool full = __atomic_load_n(&blake256_rounds, __ATOMIC_RELAXED) == 14;
    blake256_compress_portable(c->H, c->S, t.lo, p, full);
  }
};

struct Big {
  using Ctx = sph_blake_big_context;
  using Word = uint64_t;
  static Count count(const Ctx* c) noexcept { return {c->T0, c->T1}; }
  static void set_count(Ctx* c, Count t) noexcept {
    c->T0 = t.lo;
    c->T1 = t.hi;
  }
  static void compress(Ctx* c, const unsigned char* p, Count t) noexcept {
    blake512_compress_portable(c->H, c->S, t.lo, t.hi, p);
  }
};

// A full counter wraps as the standard's 64- or 128-bit number does.
Count plus(Count t, uint64_t bits) noexcept {
  t.lo += bits;
  t.hi += t.lo < bits;
  return t;
}

template <class K>
void init(void* cc, const typename K::Word* iv) noexcept {
  if (cc == nullptr) return;
  auto* c = static_cast<typename K::Ctx*>(cc);
  std::memcpy(c->H, iv, sizeof c->H);
  std::memset(c->S, 0, sizeof c->S);
  K::set_count(c, {0, 0});
  c->ptr = 0;
}

template <class K>
void absorb(void* cc, const void* data, size_t len) noexcept {
  if (cc == nullptr || data == nullptr || len == 0) return;
  auto* c = static_cast<typename K::Ctx*>(cc);
  constexpr size_t B = sizeof c->buf;
  auto p = static_cast<const unsigned char*>(data);
  while (len > 0) {
    if (c->ptr == 0 && len >= B) {  // whole blocks straight from the input
      const Count t = plus(K::count(c), B * 8);
      K::compress(c, p, t);
      K::set_count(c, t);
      p += B;
      len -= B;
      continue;
    }
    const size_t take = len < B - c->ptr ? len : B - c->ptr;
    std::memcpy(c->buf + c->ptr, p, take);
    c->ptr += take;
    p += take;
    len -= take;
    if (c->ptr == B) {
      const Count t = plus(K::count(c), B * 8);
      K::compress(c, c->buf, t);
      K::set_count(c, t);
      c->ptr = 0;
    }
  }
}

template <class K>
void store_be(unsigned char* p, typename K::Word w) noexcept {
  for (size_t i = 0; i < sizeof w; i++) p[i] = static_cast<unsigned char>(w >> (8 * (sizeof w - 1 - i)));
}

// Appends the top n bits of ub (n in 0..7), pads, writes `outwords` words
// of the chaining value to dst and starts the next message with `iv`.
// `one` is the bit before the length field: set for BLAKE-256 and -512.
template <class K>
void close(void* cc, unsigned ub, unsigned n, void* dst, size_t outwords, bool one,
           const typename K::Word* iv) noexcept {
  if (cc == nullptr || dst == nullptr) return;
  auto* c = static_cast<typename K::Ctx*>(cc);
  constexpr size_t B = sizeof c->buf, W = sizeof(typename K::Word);
  constexpr size_t len_at = B - 2 * W;  // where the length field starts
  n &= 7;
  const size_t bits = c->ptr * 8 + n;
  const unsigned z = 0x80u >> n;
  c->buf[c->ptr] = static_cast<unsigned char>((ub & ~(z - 1)) | z);
  std::memset(c->buf + c->ptr + 1, 0, B - c->ptr - 1);
  const Count total = plus(K::count(c), bits);
  Count counter = bits == 0 ? Count{0, 0} : total;
  if (bits > len_at * 8 - 2) {  // no room for the last padding bit and the length
    K::compress(c, c->buf, counter);
    std::memset(c->buf, 0, B);
    counter = {0, 0};
  }
  if (one) c->buf[len_at - 1] |= 1;
  if constexpr (W == 4) {
    store_be<K>(c->buf + len_at, static_cast<uint32_t>(total.lo >> 32));
    store_be<K>(c->buf + len_at + W, static_cast<uint32_t>(total.lo));
  } else {
    store_be<K>(c->buf + len_at, total.hi);
    store_be<K>(c->buf + len_at + W, total.lo);
  }
  K::compress(c, c->buf, counter);
  auto out = static_cast<unsigned char*>(dst);
  for (size_t i = 0; i < outwords; i++) store_be<K>(out + W * i, c->H[i]);
  init<K>(c, iv);
}

}  // namespace
}  // namespace velkor::crypto

using velkor::crypto::Big;
using velkor::crypto::Small;
namespace vc = velkor::crypto;

void sph_blake256_set_rounds(int rounds) noexcept {
  __atomic_store_n(&blake256_rounds, rounds, __ATOMIC_RELAXED);
}

void sph_blake224_init(void* cc) noexcept { vc::init<Small>(cc, vc::kIV224); }
void sph_blake224(void* cc, const void* data, size_t len) noexcept { vc::absorb<Small>(cc, data, len); }
void sph_blake224_close(void* cc, void* dst) noexcept {
  vc::close<Small>(cc, 0, 0, dst, 7, false, vc::kIV224);
}
void sph_blake224_addbits_and_close(void* cc, unsigned ub, unsigned n, void* dst) noexcept {
  vc::close<Small>(cc, ub, n, dst, 7, false, vc::kIV224);
}

// BLAKE-256 starts from SHA-256's initial value.
void sph_blake256_init(void* cc) noexcept { vc::init<Small>(cc, sha256_h0); }
void sph_blake256(void* cc, const void* data, size_t len) noexcept { vc::absorb<Small>(cc, data, len); }
void sph_blake256_close(void* cc, void* dst) noexcept {
  vc::close<Small>(cc, 0, 0, dst, 8, true, sha256_h0);
}
void sph_blake256_addbits_and_close(void* cc, unsigned ub, unsigned n, void* dst) noexcept {
  vc::close<Small>(cc, ub, n, dst, 8, true, sha256_h0);
}

void sph_blake384_init(void* cc) noexcept { vc::init<Big>(cc, vc::kIV384); }
void sph_blake384(void* cc, const void* data, size_t len) noexcept { vc::absorb<Big>(cc, data, len); }
void sph_blake384_close(void* cc, void* dst) noexcept {
  vc::close<Big>(cc, 0, 0, dst, 6, false, vc::kIV384);
}
void sph_blake384_addbits_and_close(void* cc, unsigned ub, unsigned n, void* dst) noexcept {
  vc::close<Big>(cc, ub, n, dst, 6, false, vc::kIV384);
}

void sph_blake512_init(void* cc) noexcept { vc::init<Big>(cc, vc::kIV512); }
void sph_blake512(void* cc, const void* data, size_t len) noexcept { vc::absorb<Big>(cc, data, len); }
void sph_blake512_close(void* cc, void* dst) noexcept {
  vc::close<Big>(cc, 0, 0, dst, 8, true, vc::kIV512);
}
void sph_blake512_addbits_and_close(void* cc, unsigned ub, unsigned n, void* dst) noexcept {
  vc::close<Big>(cc, ub, n, dst, 8, true, vc::kIV512);
}
