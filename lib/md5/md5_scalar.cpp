// MD5 (RFC 1321) with the incremental context interface: a context buffers
// partial blocks, counts the bytes, and pads at the end. The compression
// function is written out step by step (64 steps, constants inline) so that
// the compiler keeps the four chaining values in registers; this is as fast
// as MD5 gets in scalar code, and MD5 has no vector form worth having for a
// single stream. Nothing here allocates; only the caller's context is written.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "velkor.h"

const unsigned char fillbuf[64] = {0x80};

namespace {

inline uint32_t le32(const unsigned char* p) noexcept {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline void put_le32(unsigned char* p, uint32_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// The four round functions, each adding its value to s = a + x + t, which
// is ready before b (the newest value, on the critical path) is: the terms
// that do not involve b are added first. G's two terms never share a bit,
// so its OR is a sum of two adds.
struct F {
  static uint32_t add(uint32_t s, uint32_t b, uint32_t c, uint32_t d) { return s + (d ^ (b & (c ^ d))); }
};
struct G {
  static uint32_t add(uint32_t s, uint32_t b, uint32_t c, uint32_t d) { return (s + (~d & c)) + (d & b); }
};
struct H {
  static uint32_t add(uint32_t s, uint32_t b, uint32_t c, uint32_t d) { return s + ((c ^ d) ^ b); }
};
struct I {
  static uint32_t add(uint32_t s, uint32_t b, uint32_t c, uint32_t d) { return s + ((~d | b) ^ c); }
};

template <class Fn, int S>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
  a = b + std::rotl(Fn::add(a + x + t, b, c, d), S);
}

void compress(md5_ctx* ctx, const unsigned char* p) noexcept {
  uint32_t x[16];
  for (int i = 0; i < 16; i++) x[i] = le32(p + 4 * i);
  uint32_t a = ctx->A, b = ctx->B, c = ctx->C, d = ctx->D;

  step<F, 7>(a, b, c, d, x[0], 0xd76aa478);   step<F, 12>(d, a, b, c, x[1], 0xe8c7b756);
  step<F, 17>(c, d, a, b, x[2], 0x242070db);  step<F, 22>(b, c, d, a, x[3], 0xc1bdceee);
  step<F, 7>(a, b, c, d, x[4], 0xf57c0faf);   step<F, 12>(d, a, b, c, x[5], 0x4787c62a);
  step<F, 17>(c, d, a, b, x[6], 0xa8304613);  step<F, 22>(b, c, d, a, x[7], 0xfd469501);
  step<F, 7>(a, b, c, d, x[8], 0x698098d8);   step<F, 12>(d, a, b, c, x[9], 0x8b44f7af);
  step<F, 17>(c, d, a, b, x[10], 0xffff5bb1); step<F, 22>(b, c, d, a, x[11], 0x895cd7be);
  step<F, 7>(a, b, c, d, x[12], 0x6b901122);  step<F, 12>(d, a, b, c, x[13], 0xfd987193);
  step<F, 17>(c, d, a, b, x[14], 0xa679438e); step<F, 22>(b, c, d, a, x[15], 0x49b40821);

  step<G, 5>(a, b, c, d, x[1], 0xf61e2562);   step<G, 9>(d, a, b, c, x[6], 0xc040b340);
  step<G, 14>(c, d, a, b, x[11], 0x265e5a51); step<G, 20>(b, c, d, a, x[0], 0xe9b6c7aa);
  step<G, 5>(a, b, c, d, x[5], 0xd62f105d);   step<G, 9>(d, a, b, c, x[10], 0x02441453);
  step<G, 14>(c, d, a, b, x[15], 0xd8a1e681); step<G, 20>(b, c, d, a, x[4], 0xe7d3fbc8);
  step<G, 5>(a, b, c, d, x[9], 0x21e1cde6);   step<G, 9>(d, a, b, c, x[14], 0xc33707d6);
  step<G, 14>(c, d, a, b, x[3], 0xf4d50d87);  step<G, 20>(b, c, d, a, x[8], 0x455a14ed);
  step<G, 5>(a, b, c, d, x[13], 0xa9e3e905);  step<G, 9>(d, a, b, c, x[2], 0xfcefa3f8);
  step<G, 14>(c, d, a, b, x[7], 0x676f02d9);  step<G, 20>(b, c, d, a, x[12], 0x8d2a4c8a);

  step<H, 4>(a, b, c, d, x[5], 0xfffa3942);   step<H, 11>(d, a, b, c, x[8], 0x8771f681);
  step<H, 16>(c, d, a, b, x[11], 0x6d9d6122); step<H, 23>(b, c, d, a, x[14], 0xfde5380c);
  step<H, 4>(a, b, c, d, x[1], 0xa4beea44);   step<H, 11>(d, a, b, c, x[4], 0x4bdecfa9);
  step<H, 16>(c, d, a, b, x[7], 0xf6bb4b60);  step<H, 23>(b, c, d, a, x[10], 0xbebfbc70);
  step<H, 4>(a, b, c, d, x[13], 0x289b7ec6);  step<H, 11>(d, a, b, c, x[0], 0xeaa127fa);
  step<H, 16>(c, d, a, b, x[3], 0xd4ef3085);  step<H, 23>(b, c, d, a, x[6], 0x04881d05);
  step<H, 4>(a, b, c, d, x[9], 0xd9d4d039);   step<H, 11>(d, a, b, c, x[12], 0xe6db99e5);
  step<H, 16>(c, d, a, b, x[15], 0x1fa27cf8); step<H, 23>(b, c, d, a, x[2], 0xc4ac5665);

  step<I, 6>(a, b, c, d, x[0], 0xf4292244);   step<I, 10>(d, a, b, c, x[7], 0x432aff97);
  step<I, 15>(c, d, a, b, x[14], 0xab9423a7); step<I, 21>(b, c, d, a, x[5], 0xfc93a039);
  step<I, 6>(a, b, c, d, x[12], 0x655b59c3);  step<I, 10>(d, a, b, c, x[3], 0x8f0ccc92);
  step<I, 15>(c, d, a, b, x[10], 0xffeff47d); step<I, 21>(b, c, d, a, x[1], 0x85845dd1);
  step<I, 6>(a, b, c, d, x[8], 0x6fa87e4f);   step<I, 10>(d, a, b, c, x[15], 0xfe2ce6e0);
  step<I, 15>(c, d, a, b, x[6], 0xa3014314);  step<I, 21>(b, c, d, a, x[13], 0x4e0811a1);
  step<I, 6>(a, b, c, d, x[4], 0xf7537e82);   step<I, 10>(d, a, b, c, x[11], 0xbd3af235);
  step<I, 15>(c, d, a, b, x[2], 0x2ad7d2bb);  step<I, 21>(b, c, d, a, x[9], 0xeb86d391);

  ctx->A += a;
  ctx->B += b;
  ctx->C += c;
  ctx->D += d;
}

// Adds n to the 64-bit byte count kept as two 32-bit words.
void count(md5_ctx* ctx, size_t n) noexcept {
  uint64_t total = (uint64_t{ctx->total[1]} << 32 | ctx->total[0]) + n;
  ctx->total[0] = static_cast<md5_uint32>(total);
  ctx->total[1] = static_cast<md5_uint32>(total >> 32);
}

}  // namespace

void md5_init_ctx(md5_ctx* ctx) noexcept {
  if (!ctx) return;
  ctx->A = 0x67452301;
  ctx->B = 0xefcdab89;
  ctx->C = 0x98badcfe;
  ctx->D = 0x10325476;
  ctx->total[0] = ctx->total[1] = 0;
  ctx->buflen = 0;
}

void md5_process_block(const void* buffer, size_t len, md5_ctx* ctx) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  if (!ctx || !p) return;
  count(ctx, len);
  for (size_t i = 0; i + 64 <= len; i += 64) compress(ctx, p + i);
}

void md5_process_bytes(const void* buffer, size_t len, md5_ctx* ctx) noexcept {
  const unsigned char* p = static_cast<const unsigned char*>(buffer);
  if (len == 0 || !ctx || !p) return;  // no bytes: buffer may be NULL
  if (ctx->buflen) {  // top up the waiting partial block first
    size_t take = std::min<size_t>(64 - ctx->buflen, len);
    std::memcpy(ctx->buffer + ctx->buflen, p, take);
    ctx->buflen += static_cast<md5_uint32>(take);
    p += take;
    len -= take;
    if (ctx->buflen < 64) return;
    md5_process_block(ctx->buffer, 64, ctx);
    ctx->buflen = 0;
  }
  size_t whole = len & ~size_t{63};
  if (whole) md5_process_block(p, whole, ctx);
  if (len > whole) std::memcpy(ctx->buffer, p + whole, len - whole);
  ctx->buflen = static_cast<md5_uint32>(len - whole);
}

void* md5_read_ctx(const md5_ctx* ctx, void* resbuf) noexcept {
  if (!ctx || !resbuf) return nullptr;
  unsigned char* r = static_cast<unsigned char*>(resbuf);
  put_le32(r, ctx->A);
  put_le32(r + 4, ctx->B);
  put_le32(r + 8, ctx->C);
  put_le32(r + 12, ctx->D);
  return resbuf;
}

void* md5_finish_ctx(md5_ctx* ctx, void* resbuf) noexcept {
  if (!ctx || !resbuf) return nullptr;
  size_t bytes = ctx->buflen;
  size_t size = bytes < 56 ? 64 : 128;  // room for 0x80, zeros and the length
  count(ctx, bytes);
  unsigned char* buf = reinterpret_cast<unsigned char*>(ctx->buffer);
  std::memcpy(buf + bytes, fillbuf, size - 8 - bytes);
  put_le32(buf + size - 8, ctx->total[0] << 3);
  put_le32(buf + size - 4, ctx->total[1] << 3 | ctx->total[0] >> 29);
  for (size_t i = 0; i < size; i += 64) compress(ctx, buf + i);
  ctx->buflen = 0;
  return md5_read_ctx(ctx, resbuf);
}

void* md5_buffer(const char* buffer, size_t len, void* resblock) noexcept {
  if (!resblock || (!buffer && len)) return nullptr;
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  md5_process_bytes(buffer, len, &ctx);
  return md5_finish_ctx(&ctx, resblock);
}

int md5_stream(FILE* stream, void* resblock) noexcept {
  if (!stream || !resblock) return 1;
  constexpr size_t kBlock = 4096;
  unsigned char block[kBlock];
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  for (;;) {
    size_t n = std::fread(block, 1, kBlock, stream);
    if (std::ferror(stream)) return 1;
    md5_process_bytes(block, n, &ctx);
    if (n < kBlock) break;  // end of the stream
  }
  md5_finish_ctx(&ctx, resblock);
  return 0;
}
