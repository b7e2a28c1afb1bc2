// BLAKE2s of RFC 7693: parameter block, keying, the two-block input buffer
// and the exported functions. The compression runs on the implementation
// chosen at run time (blake2s_impl.h); callers own their states.
//
// Buffering: a block is compressed only once more input follows it, so the
// last block (even a full one) is always compressed by blake2s_final with
// the final flag. The state keeps up to two blocks; bulk input is compressed
// straight from the caller's buffer.
#include <cstring>

#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "crypto/blake2s_impl.h"
#include "crypto/sigma.h"
#include "secret/secret.h"
#include "velkor.h"

static_assert(sizeof(blake2s_param) == 32, "the parameter block is 32 bytes");

extern "C" {

const uint32_t blake2s_IV[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

const uint8_t blake2s_sigma[10][16] = {VELKOR_SIGMA_ROWS};

}  // extern "C"

namespace velkor::crypto {
namespace {
#if defined(__arm__) && defined(__ARM_NEON)
bool arm_neon_built_in() noexcept { return true; }  // the whole build targets NEON
#endif

constexpr Blake2sImpl kBlake2sImpls[] = {
#if defined(__x86_64__)
    {"avx2", cpu::x86_avx2, blake2s_blocks_avx2},
    {"sse41", cpu::x86_sse41, blake2s_blocks_sse41},
#endif
#if defined(__aarch64__)
    {"neon", cpu::arm64_neon, blake2s_blocks_neon},
#elif defined(__ARM_NEON)
    {"neon", arm_neon_built_in, blake2s_blocks_neon},
#endif
    {"portable", always_supported, blake2s_blocks_portable},
};

// Vector BLAKE2s is one chain of dependent operations; where vector
// operations have a longer latency than scalar ones (some recent AMD server
// cores: two cycles against one) the scalar form wins although the CPU has
// the instructions. So each supported implementation is timed once on 1 KiB
// and the fastest is kept.
void trial(const Blake2sImpl& impl) noexcept {
  static const uint8_t block[1024] = {1};
  uint32_t h[8] = {}, t[2] = {}, f[2] = {};
  impl.blocks(h, t, f, block, sizeof block / 64, 64);
  asm volatile("" : : "r"(h) : "memory");  // keep the work
}

Dispatch<Blake2sImpl> g_dispatch{kBlake2sImpls, trial};

inline void compress_with(blake2s_state* S, const uint8_t* p, std::size_t n, uint32_t inc) noexcept {
  g_dispatch.get().blocks(S->h, S->t, S->f, p, n, inc);
}
}  // namespace

std::span<const Blake2sImpl> blake2s_impls() noexcept { return g_dispatch.all(); }
const Blake2sImpl& blake2s_active() noexcept { return g_dispatch.get(); }
bool blake2s_use(std::string_view name) noexcept { return g_dispatch.use(name); }
void blake2s_use_best() noexcept { g_dispatch.reset(); }

}  // namespace velkor::crypto

using velkor::crypto::compress_with;

int blake2s_init_param(blake2s_state* S, const blake2s_param* P) noexcept {
  if (S == nullptr || P == nullptr) return -1;
  std::memset(S, 0, sizeof *S);
  uint8_t p[32];
  std::memcpy(p, P, sizeof p);
  for (int i = 0; i < 8; i++) {
    const uint8_t* w = p + 4 * i;
    S->h[i] = blake2s_IV[i] ^ (uint32_t{w[0]} | (uint32_t{w[1]} << 8) | (uint32_t{w[2]} << 16) |
                               (uint32_t{w[3]} << 24));
  }
  return 0;
}

int blake2s_init(blake2s_state* S, const uint8_t outlen) noexcept {
  if (outlen == 0 || outlen > BLAKE2S_OUTBYTES) return -1;
  blake2s_param P{};
  P.digest_length = outlen;
  P.fanout = 1;
  P.depth = 1;
  return blake2s_init_param(S, &P);
}

int blake2s_init_key(blake2s_state* S, const uint8_t outlen, const void* key,
                     const uint8_t keylen) noexcept {
  if (outlen == 0 || outlen > BLAKE2S_OUTBYTES) return -1;
  if (key == nullptr || keylen == 0 || keylen > BLAKE2S_KEYBYTES) return -1;
  blake2s_param P{};
  P.digest_length = outlen;
  P.key_length = keylen;
  P.fanout = 1;
  P.depth = 1;
  if (blake2s_init_param(S, &P) < 0) return -1;
  uint8_t block[BLAKE2S_BLOCKBYTES] = {};
  std::memcpy(block, key, keylen);
  (void)blake2s_update(S, block, sizeof block);  // cannot fail: S and block are valid
  velkor::secret_wipe(block, sizeof block);
  return 0;
}

int blake2s_compress(blake2s_state* S, const uint8_t block[BLAKE2S_BLOCKBYTES]) noexcept {
  if (S == nullptr || block == nullptr) return -1;
  compress_with(S, block, 1, 0);
  return 0;
}

int blake2s_update(blake2s_state* S, const uint8_t* in, uint64_t inlen) noexcept {
  if (S == nullptr || (in == nullptr && inlen != 0)) return -1;
  constexpr std::size_t B = BLAKE2S_BLOCKBYTES;
  if (S->buflen + inlen <= 2 * B) {
    if (inlen != 0) std::memcpy(S->buf + S->buflen, in, inlen);
    S->buflen += inlen;
    return 0;
  }
  // More input than the buffer holds: fill it and compress what it has,
  // keeping one block back when the input ends inside it.
  if (S->buflen > 0) {
    const std::size_t fill = 2 * B - S->buflen;
    std::memcpy(S->buf + S->buflen, in, fill);
    in += fill;
    inlen -= fill;
    const std::size_t n = inlen > B ? 2 : 1;
    compress_with(S, S->buf, n, B);
    S->buflen = 2 * B - n * B;
    if (S->buflen > 0) std::memmove(S->buf, S->buf + B, B);
    if (S->buflen + inlen <= 2 * B) {
      std::memcpy(S->buf + S->buflen, in, inlen);
      S->buflen += inlen;
      return 0;
    }
  }
  // The buffer is empty: compress whole blocks from the input while more
  // than two blocks remain, then keep the rest (65 to 128 bytes).
  const uint64_t n = (inlen - 2 * B + B - 1) / B;
  compress_with(S, in, n, B);
  in += n * B;
  inlen -= n * B;
  std::memcpy(S->buf, in, inlen);
  S->buflen = inlen;
  return 0;
}

int blake2s_final(blake2s_state* S, uint8_t* out, uint8_t outlen) noexcept {
  // The output is 32 bytes: a longer request would read past it.
  if (S == nullptr || out == nullptr || outlen > BLAKE2S_OUTBYTES) return -1;
  constexpr std::size_t B = BLAKE2S_BLOCKBYTES;
  if (S->buflen > B) {
    compress_with(S, S->buf, 1, B);
    S->buflen -= B;
    std::memmove(S->buf, S->buf + B, S->buflen);
  }
  velkor::crypto::blake2s_count(S->t, static_cast<uint32_t>(S->buflen));
  S->f[0] = ~uint32_t{0};
  if (S->last_node) S->f[1] = ~uint32_t{0};
  std::memset(S->buf + S->buflen, 0, 2 * B - S->buflen);
  compress_with(S, S->buf, 1, 0);
  uint8_t buffer[BLAKE2S_OUTBYTES];
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) buffer[4 * i + j] = static_cast<uint8_t>(S->h[i] >> (8 * j));
  std::memcpy(out, buffer, outlen);
  velkor::secret_wipe(buffer, sizeof buffer);
  return 0;
}

int blake2s(uint8_t* out, const void* in, const void* key, const uint8_t outlen,
            const uint64_t inlen, uint8_t keylen) noexcept {
  if (in == nullptr || out == nullptr) return -1;
  if (key == nullptr) keylen = 0;
  blake2s_state S;
  const int init = keylen > 0 ? blake2s_init_key(&S, outlen, key, keylen)
                              : blake2s_init(&S, outlen);
  if (init < 0) return -1;
  (void)blake2s_update(&S, static_cast<const uint8_t*>(in), inlen);  // S and in are valid
  const int rc = blake2s_final(&S, out, outlen);
  if (keylen > 0) velkor::secret_wipe(&S, sizeof S);
  return rc;
}
