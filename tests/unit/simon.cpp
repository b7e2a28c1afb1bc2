// Simon128/256: the paper's vector, the 32-byte step of the _all functions,
// and every implementation the CPU supports against the portable one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "simon/simon_impl.h"
#include "support/vector_cases.h"
#include "velkor.h"

using velkor::test::json::hex;
using velkor::test::json::pattern;
using velkor::test::json::unhex;

namespace {

// Expands a 32-byte key once so that a test can hand rk to several calls. The key must hold at
// least 32 bytes, since the copy does not check its size.
struct RoundKeys {
  explicit RoundKeys(const std::vector<uint8_t>& key) {
    uint64_t k[4];
    std::memcpy(k, key.data(), 32);  // little-endian words, as on every target we build for
    key_schedule(k, rk);
  }
  // Simon128/256 runs 72 rounds and uses one 64-bit key word in each.
  uint64_t rk[72];
};

// Lists each implementation in the table, including ones this CPU may lack; SetUp sorts those out
// by skipping.
std::vector<std::string> impl_names() {
  std::vector<std::string> out;
  for (const auto& i : velkor::simon::impls()) out.emplace_back(i.name);
  return out;
}

class SimonPath : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!velkor::simon::use(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  // The selection outlives the test object, so it is put back here. gtest runs TearDown after a
  // skip in SetUp as well.
  void TearDown() override { velkor::simon::use_best(); }
};

TEST_P(SimonPath, PaperVectorRepeatedBothWays) {
  for (const auto& v : velkor::test::vector_cases("simon", "simon_encrypt_all")) {
    RoundKeys key(unhex(v.inputs.at("key")));
    std::vector<uint8_t> pt, ct(64), back(64);
    for (int i = 0; i < 4; i++) {
      auto b = unhex(v.inputs.at("plaintext"));
      pt.insert(pt.end(), b.begin(), b.end());
    }
    // 64 bytes: four blocks, each the vector.
    ASSERT_EQ(simon_encrypt_all(64, pt.data(), ct.data(), key.rk), 0);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(hex(ct.data() + 16 * i, 16), v.expected) << v.name << " block " << i;
    ASSERT_EQ(simon_decrypt_all(64, ct.data(), back.data(), key.rk), 0);
    EXPECT_EQ(back, pt);
  }
}

TEST_P(SimonPath, MatchesPortableAtEveryLength) {
  // The reference is taken by position, so the name check guards against a reordered table. It is
  // called directly and does not depend on the selected path.
  const auto& ref = velkor::simon::impls().back();
  ASSERT_STREQ(ref.name, "portable");
  RoundKeys key(pattern(32, 9));
  // Goes from 0 to 1280 bytes, that is 80 blocks, two at a time, so wide paths meet full batches
  // as well as each possible remainder.
  for (int len = 0; len <= 32 * 40; len += 32) {
    size_t n = static_cast<size_t>(len);
    std::vector<uint8_t> pt = pattern(n, static_cast<uint32_t>(len)), expect(n), ct(n),
                         inplace = pt, back(n);
    // The table entry counts 16-byte blocks, while the _all functions take bytes: 64 bytes are
    // passed here as 4.
    ref.encrypt(pt.data(), expect.data(), n / 16, key.rk);
    ASSERT_EQ(simon_encrypt_all(len, pt.data(), ct.data(), key.rk), 0);
    EXPECT_EQ(ct, expect) << len;
    // Source and destination are the same buffer, so input must be read before it is overwritten.
    ASSERT_EQ(simon_encrypt_all(len, inplace.data(), inplace.data(), key.rk), 0);
    EXPECT_EQ(inplace, expect) << len;
    ASSERT_EQ(simon_decrypt_all(len, ct.data(), back.data(), key.rk), 0);
    EXPECT_EQ(back, pt) << len;
    ASSERT_EQ(simon_decrypt_all(len, inplace.data(), inplace.data(), key.rk), 0);
    EXPECT_EQ(inplace, pt) << len;
  }
}

// Only whole 32-byte steps are taken; anything else changes nothing.
TEST_P(SimonPath, RefusesLengthsThatAreNotStepsOf32) {
  RoundKeys key(pattern(32));
  std::vector<uint8_t> in = pattern(96);
  // 16 and 48 are whole cipher blocks but not whole steps, and -32 divides evenly but is negative;
  // all are refused.
  for (int len : {16, 48, 1, 31, 33, -32}) {
    std::vector<uint8_t> out(96, 0xAA);
    EXPECT_EQ(simon_encrypt_all(len, in.data(), out.data(), key.rk), -1) << len;
    EXPECT_EQ(simon_decrypt_all(len, in.data(), out.data(), key.rk), -1) << len;
    EXPECT_EQ(out, std::vector<uint8_t>(96, 0xAA)) << len;
  }
  std::vector<uint8_t> out(96, 0xAA);
  EXPECT_EQ(simon_encrypt_all(0, in.data(), out.data(), key.rk), 0);
  // Zero length succeeds before the data pointers matter; with 32 bytes a null pointer is an error
  // and the output stays as it was.
  EXPECT_EQ(simon_decrypt_all(0, nullptr, nullptr, key.rk), 0);
  EXPECT_EQ(simon_encrypt_all(32, nullptr, out.data(), key.rk), -1);
  EXPECT_EQ(simon_decrypt_all(32, in.data(), out.data(), nullptr), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(96, 0xAA));
}

INSTANTIATE_TEST_SUITE_P(Paths, SimonPath, testing::ValuesIn(impl_names()),
                         [](const auto& p) { return p.param; });

TEST(SimonKeySchedule, KeepsTheKeyAndMayWorkInPlace) {
  std::vector<uint8_t> key = pattern(32, 3);
  uint64_t k[4], rk[72], same[72];
  std::memcpy(k, key.data(), 32);
  key_schedule(k, rk);
  EXPECT_EQ(std::memcmp(rk, k, 32), 0) << "the first four round keys are the key";
  std::memcpy(same, k, 32);
  // The input is the first four words of the output array, so the schedule must not spoil them
  // before use.
  key_schedule(same, same);
  EXPECT_EQ(std::memcmp(rk, same, sizeof rk), 0);
}

TEST(SimonConstants, ZSequencesAreBits) {
  // z4 starts 1101 0001 1110 0110 as published.
  std::string z4;
  // The sequences lie end to end, 62 entries each, so z4 starts at index 4 * 62 = 248.
  for (int i = 0; i < 16; i++) z4 += static_cast<char>('0' + Z_VECTOR[4 * 62 + i]);
  EXPECT_EQ(z4, "1101000111100110");
  for (uint64_t z : Z_VECTOR) EXPECT_LE(z, 1u);
}

}  // namespace
