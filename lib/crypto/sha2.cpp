// SHA-256 of FIPS 180-4: buffering, padding, the midstate entry and the
// exported constant tables. The compression runs on the variant chosen at
// run time (sha256_impl.h); callers own their contexts, nothing is shared.
//
// Length: the context counts bytes in 32 bits. The padding writes the bit
// length as a 64-bit number computed from that count, so digests are exact
// for every message shorter than 4 GiB (a 32-bit bit length, as the context
// record alone would give, would be wrong from 512 MiB on).
#include <cstring>

#include "cpu/dispatch.h"
#include "cpu/features.h"
#include "crypto/sha256_impl.h"
#include "velkor.h"

extern "C" {

const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t sha256_h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // extern "C"

namespace velkor::crypto {

namespace {
constexpr Sha256Impl kSha256Impls[] = {
#if defined(__x86_64__)
    {"shani", cpu::x86_sha, sha256_blocks_shani},
#endif
#if defined(__aarch64__)
    {"armv8", cpu::arm64_sha2, sha256_blocks_armv8},
#endif
    {"portable", always_supported, sha256_blocks_portable},
};

Dispatch<Sha256Impl> g_dispatch{kSha256Impls};
}  // namespace

std::span<const Sha256Impl> sha256_impls() noexcept { return g_dispatch.all(); }
const Sha256Impl& sha256_active() noexcept { return g_dispatch.get(); }
bool sha256_use(std::string_view name) noexcept { return g_dispatch.use(name); }
void sha256_use_best() noexcept { g_dispatch.reset(); }

namespace {
inline void store_be32(unsigned char* p, uint32_t v) noexcept {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
}  // namespace
}  // namespace velkor::crypto

using velkor::crypto::sha256_active;

void sha256_transf(sha256_ctx* ctx, const unsigned char* message, unsigned int block_nb) noexcept {
  if (ctx == nullptr || (message == nullptr && block_nb != 0)) return;
  sha256_active().blocks(ctx->h, message, block_nb);
}

void sha256_init(sha256_ctx* ctx) noexcept {
  if (ctx == nullptr) return;
  std::memcpy(ctx->h, sha256_h0, sizeof ctx->h);
  ctx->tot_len = 0;
  ctx->len = 0;
}

void sha256_update(sha256_ctx* ctx, const unsigned char* message, unsigned int len) noexcept {
  if (ctx == nullptr || message == nullptr || len == 0) return;
  const auto blocks = sha256_active().blocks;
  if (ctx->len > 0) {
    const unsigned int take = len < 64 - ctx->len ? len : 64 - ctx->len;
    std::memcpy(ctx->block + ctx->len, message, take);
    ctx->len += take;
    message += take;
    len -= take;
    if (ctx->len < 64) return;
    blocks(ctx->h, ctx->block, 1);
    ctx->tot_len += 64;
    ctx->len = 0;
  }
  const unsigned int whole = len / 64;
  if (whole > 0) {
    blocks(ctx->h, message, whole);
    ctx->tot_len += whole * 64;
  }
  ctx->len = len % 64;
  std::memcpy(ctx->block, message + whole * 64, ctx->len);
}

void sha256_final(sha256_ctx* ctx, unsigned char* digest) noexcept {
  if (ctx == nullptr || digest == nullptr) return;
  // One block when the 0x80 byte and the 8 length bytes still fit, else two.
  const unsigned int nblocks = ctx->len > 64 - 9 ? 2 : 1;
  const unsigned int end = nblocks * 64;
  std::memset(ctx->block + ctx->len, 0, end - ctx->len);
  ctx->block[ctx->len] = 0x80;
  const uint64_t bits = (uint64_t{ctx->tot_len} + ctx->len) << 3;
  velkor::crypto::store_be32(ctx->block + end - 8, static_cast<uint32_t>(bits >> 32));
  velkor::crypto::store_be32(ctx->block + end - 4, static_cast<uint32_t>(bits));
  sha256_active().blocks(ctx->h, ctx->block, nblocks);
  for (int i = 0; i < 8; i++) velkor::crypto::store_be32(digest + 4 * i, ctx->h[i]);
}

void sha256(const unsigned char* message, unsigned int len, unsigned char* digest) noexcept {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, message, len);
  sha256_final(&ctx, digest);
}

void sha256_init_with_midstate(sha256_ctx* ctx, const unsigned char* midstate) noexcept {
  if (ctx == nullptr || midstate == nullptr) return;
  for (int i = 0; i < 8; i++) {
    const unsigned char* p = midstate + 4 * i;
    ctx->h[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                (uint32_t{p[3]} << 24);
  }
  ctx->tot_len = 64;
  ctx->len = 0;
}

void sha256_with_midstate(const unsigned char* message, unsigned int len,
                          const unsigned char* midstate, unsigned char* digest) noexcept {
  if (midstate == nullptr) return;
  sha256_ctx ctx;
  sha256_init_with_midstate(&ctx, midstate);
  sha256_update(&ctx, message, len);
  sha256_final(&ctx, digest);
}
