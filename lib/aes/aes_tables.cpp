// AES (FIPS-197) with 32-bit round tables: each round is sixteen lookups in
// four tables that combine SubBytes and MixColumns, as in the AES proposal
// (Daemen and Rijmen, section 5.2). This is the portable path used where the
// CPU has no AES instructions. Its lookups are indexed by secret data, so its
// timing leaks through the cache: it is NOT constant-time.
//
// Decryption uses the equivalent inverse cipher; its round keys (InvMixColumns
// of the middle ones) are derived on the stack for each call and wiped.
#include <array>
#include <bit>
#include <cstring>

#include "aes/aes_impl.h"
#include "secret/secret.h"

namespace velkor::aes {

namespace {

constexpr uint8_t mul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; i++, b >>= 1) {
    if (b & 1) p ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
  }
  return p;
}

struct Tables {
  uint8_t sbox[256], inv[256];
  uint32_t te[4][256], td[4][256];
};

// S-box from the multiplicative inverse (through powers of the generator
// 3: x^-1 = 3^(255 - log3 x)) and the affine map; round tables hold a
// column's contribution (row 0 in the low byte).
constexpr Tables make_tables() {
  Tables t{};
  uint8_t exp[256] = {}, log[256] = {};
  uint8_t g = 1;
  for (int i = 0; i < 255; i++, g = mul(g, 3)) {
    exp[i] = g;
    log[g] = static_cast<uint8_t>(i);
  }
  for (int x = 0; x < 256; x++) {
    unsigned s = x ? exp[(255 - log[x]) % 255] : 0;
    s ^= (s << 1) ^ (s << 2) ^ (s << 3) ^ (s << 4);
    uint8_t sb = static_cast<uint8_t>((s ^ (s >> 8) ^ 0x63) & 0xff);
    t.sbox[x] = sb;
    t.inv[sb] = static_cast<uint8_t>(x);
  }
  for (int x = 0; x < 256; x++) {
    uint8_t s = t.sbox[x], i = t.inv[x];
    uint32_t e = mul(s, 2) | uint32_t{s} << 8 | uint32_t{s} << 16 | uint32_t{mul(s, 3)} << 24;
    uint32_t d = mul(i, 14) | uint32_t{mul(i, 9)} << 8 | uint32_t{mul(i, 13)} << 16 |
                 uint32_t{mul(i, 11)} << 24;
    for (int r = 0; r < 4; r++) {
      t.te[r][x] = std::rotl(e, 8 * r);
      t.td[r][x] = std::rotl(d, 8 * r);
    }
  }
  return t;
}

constexpr Tables T = make_tables();

inline uint32_t le32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void put_le32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

inline uint8_t b(uint32_t w, int row) { return static_cast<uint8_t>(w >> (8 * row)); }

using State = std::array<uint32_t, 4>;  // the four columns, row 0 in the low byte

// One round; Dir is 1 for ShiftRows, 3 (-1) for its inverse.
template <int Dir>
inline State round(const uint32_t (&tab)[4][256], const State& s, const uint32_t* k) {
  State o;
#pragma GCC unroll 4
  for (int c = 0; c < 4; c++)
    o[c] = tab[0][b(s[c], 0)] ^ tab[1][b(s[(c + Dir) & 3], 1)] ^ tab[2][b(s[(c + 2 * Dir) & 3], 2)] ^
           tab[3][b(s[(c + 3 * Dir) & 3], 3)] ^ k[c];
  return o;
}

template <int Dir>
inline void last_round(const uint8_t* box, const State& s, uint8_t* out, const uint32_t* k) {
#pragma GCC unroll 4
  for (int c = 0; c < 4; c++) {
    uint32_t v = box[b(s[c], 0)] | uint32_t{box[b(s[(c + Dir) & 3], 1)]} << 8 |
                 uint32_t{box[b(s[(c + 2 * Dir) & 3], 2)]} << 16 |
                 uint32_t{box[b(s[(c + 3 * Dir) & 3], 3)]} << 24;
    put_le32(out + 4 * c, v ^ k[c]);
  }
}

// The state lives in registers; what is left of it at the end is the output.
template <int Dir>
void run(const uint32_t (&tab)[4][256], const uint8_t* box, const uint8_t* in, uint8_t* out,
         size_t blocks, const uint32_t* rk, int nr) {
  for (size_t n = 0; n < blocks; n++, in += 16, out += 16) {
    State s;
#pragma GCC unroll 4
    for (int c = 0; c < 4; c++) s[c] = le32(in + 4 * c) ^ rk[c];
    for (int r = 1; r < nr; r++) s = round<Dir>(tab, s, rk + 4 * r);
    last_round<Dir>(box, s, out, rk + 4 * nr);
  }
}

constexpr int kMaxWords = 4 * 15;

}  // namespace

void tables_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                    int nr) noexcept {
  uint32_t rk[kMaxWords];
  for (int i = 0; i < 4 * (nr + 1); i++) rk[i] = le32(w + 4 * i);
  run<1>(T.te, T.sbox, in, out, blocks, rk, nr);
  secret_wipe(rk, sizeof rk);
}

// Round keys in reverse order, the middle ones through InvMixColumns
// (a table entry of S(x) undoes the S-box, leaving the mix of x).
void tables_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint8_t* w,
                    int nr) noexcept {
  uint32_t dk[kMaxWords];
  for (int r = 0; r <= nr; r++) {
    for (int c = 0; c < 4; c++) {
      uint32_t k = le32(w + 16 * (nr - r) + 4 * c);
      if (r > 0 && r < nr)
        k = T.td[0][T.sbox[b(k, 0)]] ^ T.td[1][T.sbox[b(k, 1)]] ^ T.td[2][T.sbox[b(k, 2)]] ^
            T.td[3][T.sbox[b(k, 3)]];
      dk[4 * r + c] = k;
    }
  }
  run<3>(T.td, T.inv, in, out, blocks, dk, nr);
  secret_wipe(dk, sizeof dk);
}

}  // namespace velkor::aes
