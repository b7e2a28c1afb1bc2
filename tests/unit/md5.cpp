// MD5: the RFC 1321 suite, the incremental interface (every split equals one
// shot, block and byte calls mixed, the length words), the stream form with
// its read error, and agreement with OpenSSL at every length near a block.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/vector_cases.h"
#include "velkor.h"

using velkor::test::json::hex;
using velkor::test::json::pattern;
using velkor::test::json::unhex;

namespace {

// The tests below use this one-shot digest as their reference for the streamed, block and stdio
// forms, so it is first checked itself against the published suite and OpenSSL.
std::string md5_hex(const std::vector<uint8_t>& m) {
  unsigned char d[16];
  md5_buffer(reinterpret_cast<const char*>(m.data()), m.size(), d);
  return hex(d, 16);
}

std::string openssl_md5(const std::vector<uint8_t>& m) {
  unsigned char d[16];
  unsigned n = 0;
  EVP_Digest(m.data(), m.size(), d, &n, EVP_md5(), nullptr);
  return hex(d, n);
}

TEST(Md5, Rfc1321Suite) {
  for (const auto& v : velkor::test::vector_cases("md5", "md5_buffer"))
    EXPECT_EQ(md5_hex(unhex(v.inputs.at("message"))), v.expected) << v.name;
  // An empty vector may give a null data(), so this also relies on md5_buffer taking a null
  // pointer with length 0.
  EXPECT_EQ(md5_hex({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(std::vector<uint8_t>(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, AgreesWithOpenSslAroundBlockBoundaries) {
  // MD5 padding needs one 0x80 byte and eight length bytes, so 55 bytes still fit one block while
  // 56 need a second. Going up to 300 meets that edge again at 119/120, 183/184 and 247/248.
  for (size_t n = 0; n <= 300; n++) {
    std::vector<uint8_t> m = pattern(n, static_cast<uint32_t>(n));
    ASSERT_EQ(md5_hex(m), openssl_md5(m)) << n;
  }
}

TEST(Md5, StreamedInEverySplitEqualsOneShot) {
  std::vector<uint8_t> m = pattern(200, 2);
  std::string whole = md5_hex(m);
  for (size_t a = 0; a <= m.size(); a += 7) {
    // Starting b at a makes the middle piece empty on the first round, and a = 0 makes the first
    // piece empty, so zero-length updates must leave the digest unchanged.
    for (size_t b = a; b <= m.size(); b += 5) {
      md5_ctx ctx;
      unsigned char d[16];
      md5_init_ctx(&ctx);
      md5_process_bytes(m.data(), a, &ctx);
      md5_process_bytes(m.data() + a, b - a, &ctx);
      md5_process_bytes(m.data() + b, m.size() - b, &ctx);
      ASSERT_EQ(hex(static_cast<uint8_t*>(md5_finish_ctx(&ctx, d)), 16), whole) << a << "," << b;
    }
  }
}

TEST(Md5, BlockCallsCountBytesAndMixWithByteCalls) {
  std::vector<uint8_t> m = pattern(64 * 3 + 10, 4);
  md5_ctx ctx;
  unsigned char d[16];
  md5_init_ctx(&ctx);
  // Reading the context before any data gives the initial state words in little-endian order,
  // without padding: 0x67452301 comes out as 01234567.
  EXPECT_EQ(hex(static_cast<uint8_t*>(md5_read_ctx(&ctx, d)), 16), "0123456789abcdeffedcba9876543210");
  md5_process_block(m.data(), 128, &ctx);
  EXPECT_EQ(ctx.total[0], 128u);
  EXPECT_EQ(ctx.total[1], 0u);
  EXPECT_EQ(ctx.buflen, 0u);
  // Of the 202 bytes, 74 remain after the block call: one whole block is hashed and 10 bytes wait
  // in the buffer.
  md5_process_bytes(m.data() + 128, m.size() - 128, &ctx);
  EXPECT_EQ(ctx.buflen, 10u);
  EXPECT_EQ(hex(static_cast<uint8_t*>(md5_finish_ctx(&ctx, d)), 16), md5_hex(m));
}

// The stream is read to its end (lengths around the 4096-byte read size);
// a stream that fails to read gives 1 and leaves the result alone.
TEST(Md5, StreamReadsToTheEndAndReportsReadErrors) {
  for (size_t n : {0u, 1u, 4095u, 4096u, 4097u, 10000u}) {
    std::vector<uint8_t> m = pattern(n, 8);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    if (n) {
      ASSERT_EQ(std::fwrite(m.data(), 1, n, f), n);
    }
    // The position is at the end after writing; without the rewind md5_stream would hash nothing.
    std::rewind(f);
    unsigned char d[16];
    EXPECT_EQ(md5_stream(f, d), 0);
    EXPECT_EQ(hex(d, 16), md5_hex(m)) << n;
    std::fclose(f);
  }
  // A write-only stream makes the read fail with an error instead of a plain end of file, and the
  // 0x55 byte shows whether the result was touched.
  FILE* wo = std::fopen("/dev/null", "w");
  ASSERT_NE(wo, nullptr);
  unsigned char d[16] = {0x55};
  EXPECT_EQ(md5_stream(wo, d), 1);
  EXPECT_EQ(d[0], 0x55);
  std::fclose(wo);
}

TEST(Md5, NullPointersAreRefused) {
  unsigned char d[16];
  md5_ctx ctx;
  md5_init_ctx(&ctx);
  md5_process_bytes(nullptr, 0, &ctx);
  md5_process_bytes(nullptr, 10, &ctx);
  md5_process_block(nullptr, 64, &ctx);
  EXPECT_EQ(ctx.total[0], 0u);
  EXPECT_EQ(md5_finish_ctx(nullptr, d), nullptr);
  EXPECT_EQ(md5_read_ctx(&ctx, nullptr), nullptr);
  EXPECT_EQ(md5_buffer(nullptr, 3, d), nullptr);
  // Null is accepted here because the length is zero; the same pointer with length 3 is refused
  // above.
  EXPECT_EQ(md5_buffer(nullptr, 0, d), d);
  EXPECT_EQ(md5_stream(nullptr, d), 1);
  md5_init_ctx(nullptr);
}

TEST(Md5, FillBufIsThePadding) {
  EXPECT_EQ(fillbuf[0], 0x80);
  for (int i = 1; i < 64; i++) EXPECT_EQ(fillbuf[i], 0) << i;
}

}  // namespace
