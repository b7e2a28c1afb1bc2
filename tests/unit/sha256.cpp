// SHA-256 and its midstate entry: published vectors, OpenSSL at every length
// across the block boundaries, streaming in every split, midstate plus rest
// against the whole message, on every implementation this machine runs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "crypto/sha256_impl.h"
#include "support/json_vectors.h"
#include "support/variants.h"
#include "velkor.h"

using namespace velkor::test::json;
using velkor::test::supported_impls;
using velkor::test::UseImpl;

namespace {

// Hashes with the one-shot sha256 of whichever implementation is selected at the time, so a
// parameterised test must have chosen its variant before calling this.
std::string ours(const Bytes& m) {
  uint8_t d[32];
  sha256(m.data(), static_cast<unsigned>(m.size()), d);
  return hex(d, 32);
}

std::string openssl(const uint8_t* p, std::size_t n) {
  uint8_t d[32];
  unsigned len = 0;
  // A failing call is recorded with EXPECT because gtest's fatal ASSERT macros need a function
  // that returns void.
  EXPECT_EQ(EVP_Digest(p, n, d, &len, EVP_sha256(), nullptr), 1);
  return hex(d, len);
}

// The chaining value after the first 64 bytes, as little-endian words.
Bytes midstate_of(const uint8_t* first_block) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_transf(&ctx, first_block, 1);
  Bytes mid(32);
  // Each state word goes out low byte first whatever the host's byte order: 0x6a09e667 would be
  // stored as 67 e6 09 6a. The digest writes the same words high byte first, so a midstate is not
  // interchangeable with digest bytes.
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) mid[4 * i + j] = static_cast<uint8_t>(ctx.h[i] >> (8 * j));
  return mid;
}

class Sha256 : public testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in SetUp keeps gtest from running the test body, so a variant that could not
  // be selected is not reported as passing on another one.
  void SetUp() override { ASSERT_TRUE(use_.ok()) << GetParam(); }
  UseImpl use_{velkor::crypto::sha256_use, velkor::crypto::sha256_use_best, GetParam()};
};

TEST_P(Sha256, PublishedVectors) {
  const auto doc = load_vectors("sha256");
  ASSERT_TRUE(doc);
  // Declared outside the loop because the macro leaves it at the number of vectors visited. A
  // missing or empty array leaves 0, which the check after the loop turns into a failure.
  size_t i;
  json_t* v;
  json_array_foreach(json_object_get(doc.get(), "vectors"), i, v) {
    EXPECT_EQ(ours(input_bytes(v, "message")), json_str(v, "expected")) << json_str(v, "name");
  }
  EXPECT_GE(i, 3u);
}

TEST_P(Sha256, MatchesOpenSslAtEveryLengthAcrossBlocks) {
  const Bytes m = pattern(1100);
  // Padding needs at least 9 bytes, so 55 bytes still fit one block (55 + 9 = 64) while 56 spill
  // into a second. Running to 300 crosses that edge and the block edge several times.
  for (std::size_t n = 0; n <= 300; n++) {
    const Bytes part(m.begin(), m.begin() + static_cast<long>(n));
    EXPECT_EQ(ours(part), openssl(m.data(), n)) << n;
  }
  // 1100 bytes are 17 whole blocks and 12 bytes over, a longer run of blocks than the loop
  // reaches.
  EXPECT_EQ(ours(m), openssl(m.data(), m.size()));
}

TEST_P(Sha256, StreamedInEverySplitEqualsOneShot) {
  const Bytes m = pattern(200, 1);
  for (std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 128u, 129u, 200u}) {
    const std::string whole = openssl(m.data(), n);
    for (std::size_t a = 0; a <= n; a++)
      for (std::size_t b = a; b <= n; b += 7) {
        sha256_ctx ctx;
        uint8_t d[32];
        sha256_init(&ctx);
        sha256_update(&ctx, m.data(), static_cast<unsigned>(a));
        sha256_update(&ctx, m.data() + a, static_cast<unsigned>(b - a));
        sha256_update(&ctx, m.data() + b, static_cast<unsigned>(n - b));
        sha256_final(&ctx, d);
        ASSERT_EQ(hex(d, 32), whole) << n << " split at " << a << "," << b;
      }
  }
}

TEST_P(Sha256, MidstatePlusRestEqualsWholeMessage) {
  const Bytes m = pattern(64 + 300, 2);
  const Bytes mid = midstate_of(m.data());
  for (std::size_t rest = 0; rest <= 300; rest++) {
    uint8_t d[32];
    // The length passed counts just the bytes after the first block, yet the result must equal the
    // hash of 64 + rest bytes. The padding therefore has to encode the full length: with rest = 0
    // it still says 512 bits.
    sha256_with_midstate(m.data() + 64, static_cast<unsigned>(rest), mid.data(), d);
    ASSERT_EQ(hex(d, 32), openssl(m.data(), 64 + rest)) << rest;
  }
  // A block header: the last 16 of 80 bytes after the midstate of the first 64.
  uint8_t d80[32], full[32];
  sha256_with_midstate(m.data() + 64, 16, mid.data(), d80);
  sha256(m.data(), 80, full);
  EXPECT_EQ(hex(d80, 32), hex(full, 32));
}

INSTANTIATE_TEST_SUITE_P(Variants, Sha256, testing::ValuesIn(supported_impls(velkor::crypto::sha256_impls())),
                         [](const auto& p) { return p.param; });

TEST(Sha256Api, TransfCompressesBlocksWithoutTouchingCounters) {
  const Bytes m = pattern(192, 3);
  sha256_ctx a, b;
  sha256_init(&a);
  sha256_init(&b);
  sha256_transf(&a, m.data(), 3);
  // One call over three blocks must chain exactly like three calls over one block each.
  for (int i = 0; i < 3; i++) sha256_transf(&b, m.data() + 64 * i, 1);
  EXPECT_EQ(std::memcmp(a.h, b.h, sizeof a.h), 0);
  EXPECT_EQ(a.tot_len, 0u);
  EXPECT_EQ(a.len, 0u);
  // The temporary holding the midstate lives until the end of this full expression, so its pointer
  // is valid for the call.
  sha256_init_with_midstate(&b, midstate_of(m.data()).data());
  EXPECT_EQ(b.tot_len, 64u) << "the midstate counts its first block";
  EXPECT_EQ(b.len, 0u);
}

TEST(Sha256Api, TablesAreTheStandardOnes) {
  EXPECT_EQ(sha256_h0[0], 0x6a09e667u);
  EXPECT_EQ(sha256_h0[7], 0x5be0cd19u);
  EXPECT_EQ(sha256_k[0], 0x428a2f98u);
  EXPECT_EQ(sha256_k[63], 0xc67178f2u);
}

// Past 512 MiB a 32-bit bit length would wrap: the padding must carry the
// length in 64 bits. The context is set as if 2^29 bytes had been absorbed.
TEST(Sha256Api, LengthPastHalfAGibibyteIsEncodedInSixtyFourBits) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  // The count is a multiple of 64 and len is still 0, so the context looks like one with nothing
  // buffered and sha256_final has a single padding block to compress.
  ctx.tot_len = 1u << 29;
  uint8_t d[32];
  sha256_final(&ctx, d);
  uint8_t pad[64] = {0x80};
  pad[59] = 1;  // 2^32 bits, big-endian in bytes 56..63
  sha256_ctx ref;
  sha256_init(&ref);
  sha256_transf(&ref, pad, 1);
  for (int i = 0; i < 8; i++) {
    // The digest is big-endian, so its bytes are joined back into words before they are compared
    // with the raw state.
    const uint32_t w = (uint32_t{d[4 * i]} << 24) | (uint32_t{d[4 * i + 1]} << 16) |
                       (uint32_t{d[4 * i + 2]} << 8) | d[4 * i + 3];
    EXPECT_EQ(w, ref.h[i]) << i;
  }
}

TEST(Sha256Api, NullArgumentsAreIgnored) {
  uint8_t d[32] = {};
  sha256(nullptr, 0, d);
  EXPECT_EQ(hex(d, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  sha256_init(nullptr);
  sha256_with_midstate(d, 16, nullptr, d);
  sha256(d, 4, nullptr);
}

}  // namespace
