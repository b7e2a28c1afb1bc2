// AES: the FIPS-197 vectors and building blocks, the block handling of the
// exported functions (partial last block, length 0, in place), and every
// implementation the CPU supports against the reference over the same data.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aes/aes_impl.h"
#include "support/vector_cases.h"
#include "velkor.h"

using velkor::test::json::hex;
using velkor::test::json::pattern;
using velkor::test::json::unhex;

namespace {

// Checks AES through the exported functions, against published vectors and against the reference
// implementation. Key owns one expanded key schedule and releases it with free. AesPath runs its
// tests once per implementation, choosing it by name before the test and going back to the
// automatic choice afterwards; the plain tests cover null arguments, key setup and the single
// transformations. aes_init also sets the global Nk and Nr, so each test finishes with one key
// before it creates the next.
struct Key {
  explicit Key(const std::vector<uint8_t>& key) : w(aes_init(key.size()), std::free) {
    std::vector<uint8_t> k = key;
    aes_key_expansion(k.data(), w.get());
  }
  std::unique_ptr<uint8_t, void (*)(void*)> w;
};

// Lists the unsupported implementations too, so that on a given machine they show up as skipped
// tests and do not silently vanish.
std::vector<std::string> impl_names() {
  std::vector<std::string> out;
  for (const auto& i : velkor::aes::impls()) out.emplace_back(i.name);
  return out;
}

class AesPath : public testing::TestWithParam<std::string> {
 protected:
  // A skip in SetUp keeps the test body from running, so no test passes under the wrong
  // implementation.
  void SetUp() override {
    if (!velkor::aes::use(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  // The choice outlives the fixture, so it has to be undone here for the tests that follow.
  void TearDown() override { velkor::aes::use_best(); }
};

TEST_P(AesPath, PublishedVectorsBothWays) {
  for (const auto& v : velkor::test::vector_cases("aes", "aes_cipher")) {
    Key key(unhex(v.inputs.at("key")));
    std::vector<uint8_t> pt = unhex(v.inputs.at("plaintext")), out(16), back(16);
    aes_cipher_16(pt.data(), out.data(), key.w.get());
    EXPECT_EQ(hex(out), v.expected) << v.name;
    // Cleared so that the second function cannot pass on the result the first one left behind.
    out.assign(16, 0);
    aes_cipher(16, pt.data(), out.data(), key.w.get());
    EXPECT_EQ(hex(out), v.expected) << v.name;
    aes_inv_cipher_16(out.data(), back.data(), key.w.get());
    EXPECT_EQ(back, pt) << v.name;
    back.assign(16, 0);
    aes_inv_cipher(16, out.data(), back.data(), key.w.get());
    EXPECT_EQ(back, pt) << v.name;
  }
}

// Every block count up to a few times any interleave width, every key size,
// against the reference; in place equals out of place; decryption inverts.
TEST_P(AesPath, MatchesReferenceAtEveryBlockCount) {
  const auto& ref = velkor::aes::impls().back();
  // The reference is expected last in the list; the name is checked before anything is compared
  // against it.
  ASSERT_STREQ(ref.name, "reference");
  for (size_t key_size : {16, 24, 32}) {
    // Using the size as the seed gives each key size different key bytes.
    Key key(pattern(key_size, static_cast<uint32_t>(key_size)));
    for (size_t blocks = 0; blocks <= 40; blocks++) {
      size_t n = 16 * blocks;
      std::vector<uint8_t> pt = pattern(n, static_cast<uint32_t>(blocks)), expect(n), ct(n),
                           inplace = pt, back(n);
      // The direct call takes a block count and the round count, while aes_cipher takes a length
      // in bytes. Nr is the value aes_init set for this key: 10, 12 or 14.
      ref.encrypt(pt.data(), expect.data(), blocks, key.w.get(), Nr);
      aes_cipher(static_cast<uint32_t>(n), pt.data(), ct.data(), key.w.get());
      EXPECT_EQ(ct, expect) << key_size << " bytes, " << blocks << " blocks";
      // Input and output are the same buffer, which catches an implementation that stores a block
      // before it has loaded everything it still needs.
      aes_cipher(static_cast<uint32_t>(n), inplace.data(), inplace.data(), key.w.get());
      EXPECT_EQ(inplace, expect);
      aes_inv_cipher(static_cast<uint32_t>(n), ct.data(), back.data(), key.w.get());
      EXPECT_EQ(back, pt) << key_size << " bytes, " << blocks << " blocks";
      aes_inv_cipher(static_cast<uint32_t>(n), inplace.data(), inplace.data(), key.w.get());
      EXPECT_EQ(inplace, pt);
    }
  }
}

// A partial last block is a whole block: len 1 touches 16 bytes, len 17
// touches 32, len 0 touches nothing.
TEST_P(AesPath, LengthRoundsUpToWholeBlocks) {
  Key key(pattern(32));
  struct Case {
    uint32_t len;
    size_t touched;
  } cases[] = {{0, 0}, {1, 16}, {16, 16}, {17, 32}, {31, 32}};
  for (auto c : cases) {
    // Three blocks leave at least one beyond the touched range, and the 0xAA fill makes a stray
    // write there visible.
    std::vector<uint8_t> in = pattern(48, 7), out(48, 0xAA), expect(48, 0xAA);
    aes_cipher(c.len, in.data(), out.data(), key.w.get());
    // Builds the expected output one block at a time. For len 17 the blocks at 0 and 16 are
    // encrypted and the third keeps its 0xAA bytes.
    for (size_t b = 0; b < c.touched; b += 16)
      aes_cipher_16(in.data() + b, expect.data() + b, key.w.get());
    EXPECT_EQ(hex(out), hex(expect)) << "len " << c.len;
    std::vector<uint8_t> back(48, 0xAA);
    aes_inv_cipher(c.len, out.data(), back.data(), key.w.get());
    EXPECT_EQ(hex(back.data(), c.touched), hex(in.data(), c.touched)) << "len " << c.len;
    // An untouched byte 0xAA prints as "aa", so 16 remaining bytes must read as 32 letters.
    EXPECT_EQ(hex(back.data() + c.touched, 48 - c.touched), std::string(2 * (48 - c.touched), 'a'));
  }
}

// NULL pointers are refused without a crash; the buffers stay as they were.
TEST(AesNull, CallsWithNullPointersDoNothing) {
  Key key(pattern(16));
  std::vector<uint8_t> buf(16, 0x11);
  // Each call leaves out a different argument: the input, the output, the schedule, then the input
  // of the one-block inverse.
  aes_cipher(16, nullptr, buf.data(), key.w.get());
  aes_inv_cipher(16, buf.data(), nullptr, key.w.get());
  aes_cipher_16(buf.data(), buf.data(), nullptr);
  aes_inv_cipher_16(nullptr, buf.data(), key.w.get());
  // The comparison below does not cover the schedule, so this call only has to return.
  aes_key_expansion(nullptr, key.w.get());
  EXPECT_EQ(buf, std::vector<uint8_t>(16, 0x11));
}

// Threads share one expanded key, as a server decrypting its requests does.
TEST_P(AesPath, ThreadsShareOneExpandedKey) {
  Key key(pattern(32, 5));
  std::vector<uint8_t> pt = pattern(16 * 64, 6), expect(pt.size());
  // The expected ciphertext is made before the threads start; after that they only read it.
  aes_cipher(static_cast<uint32_t>(pt.size()), pt.data(), expect.data(), key.w.get());
  std::vector<std::thread> threads;
  // Each thread has its own output buffers, and mismatches are counted here and checked once after
  // the join.
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      std::vector<uint8_t> ct(pt.size()), back(pt.size());
      for (int i = 0; i < 50; i++) {
        aes_cipher(static_cast<uint32_t>(pt.size()), pt.data(), ct.data(), key.w.get());
        aes_inv_cipher(static_cast<uint32_t>(ct.size()), ct.data(), back.data(), key.w.get());
        if (ct != expect || back != pt) bad++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The implementation name becomes the test's suffix, so it has to be unique and made of characters
// gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Paths, AesPath, testing::ValuesIn(impl_names()),
                         [](const auto& p) { return p.param; });

// The rounds are the key words plus 6: 4, 6 and 8 words give 10, 12 and 14. Sizes 20 and 0 fall
// back to 4 words and 10 rounds.
TEST(AesInit, KeySizesSetRoundsAndOtherSizesMeanAes128) {
  struct Case {
    size_t size;
    int nk, nr;
  } cases[] = {{16, 4, 10}, {24, 6, 12}, {32, 8, 14}, {20, 4, 10}, {0, 4, 10}};
  for (auto c : cases) {
    std::unique_ptr<uint8_t, void (*)(void*)> w(aes_init(c.size), std::free);
    ASSERT_NE(w.get(), nullptr);
    EXPECT_EQ(Nk, c.nk) << c.size;
    EXPECT_EQ(Nr, c.nr) << c.size;
  }
  EXPECT_EQ(Nb, 4);
  // aes_init(20) then a 16-byte key gives the AES-128 vector.
  std::unique_ptr<uint8_t, void (*)(void*)> w(aes_init(20), std::free);
  std::vector<uint8_t> key = unhex("000102030405060708090a0b0c0d0e0f"),
                       pt = unhex("00112233445566778899aabbccddeeff"), ct(16);
  aes_key_expansion(key.data(), w.get());
  aes_cipher_16(pt.data(), ct.data(), w.get());
  EXPECT_EQ(hex(ct), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

// The last word of each FIPS-197 Appendix A expansion.
TEST(AesKeyExpansion, AppendixALastWords) {
  struct Case {
    const char* key;
    // Index of the last schedule word, 4 * (rounds + 1) - 1: 43 for 10 rounds, 51 for 12 and 59
    // for 14.
    size_t last_word;
    const char* word;
  } cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c", 43, "b6630ca6"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", 51, "01002202"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", 59, "706c631e"},
  };
  for (auto c : cases) {
    Key key(unhex(c.key));
    // Words are 4 bytes, so word 43 starts at byte 172.
    EXPECT_EQ(hex(key.w.get() + 4 * c.last_word, 4), c.word) << c.key;
  }
}

TEST(AesBuildingBlocks, FieldArithmetic) {
  for (const auto& v : velkor::test::vector_cases("aes", "gmult"))
    EXPECT_EQ(
        hex(std::vector<uint8_t>{gmult(unhex(v.inputs.at("a"))[0], unhex(v.inputs.at("b"))[0])}),
        v.expected)
        << v.name;
  // Over all byte values: 1 is neutral for multiplication, addition and subtraction are both XOR,
  // and the two S-boxes undo each other.
  for (unsigned a = 0; a < 256; a++) {
    EXPECT_EQ(gmult(static_cast<uint8_t>(a), 1), a);
    EXPECT_EQ(gadd(static_cast<uint8_t>(a), 0x5a), a ^ 0x5a);
    EXPECT_EQ(gsub(static_cast<uint8_t>(a), 0x5a), a ^ 0x5a);
    EXPECT_EQ(inv_s_box[s_box[a]], a);
  }
  // Each constant doubles the one before in the field: twice 80 overflows a byte and reduces to
  // 1b, and twice 1b is 36. Counting starts at 1, and the constant is the first of four bytes.
  const char* rcon[] = {"01", "02", "04", "08", "10", "20", "40", "80", "1b", "36"};
  for (uint8_t i = 1; i <= 10; i++)
    EXPECT_EQ(hex(Rcon(i), 4), std::string(rcon[i - 1]) + "000000") << int(i);
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {0x10, 0x20, 0x30, 0x40}, d[4];
  coef_add(a, b, d);
  EXPECT_EQ(hex(d, 4), "11223344");
  // {02 01 01 03} * {0e 09 0d 0b} = 1 mod x^4 + 1: the mixes are inverses.
  uint8_t m[4] = {0x02, 0x01, 0x01, 0x03}, im[4] = {0x0e, 0x09, 0x0d, 0x0b};
  coef_mult(m, im, d);
  EXPECT_EQ(hex(d, 4), "01000000");
}

// FIPS-197 Appendix B, round 1: the state after each transformation.
TEST(AesBuildingBlocks, AppendixBFirstRound) {
  // State as rows of 4 (row r, column c at [4r + c]) from input byte r + 4c.
  auto state_of = [](const char* h) {
    // The second input byte, 3d, has r = 1 and c = 0 and so lands at s[4], the start of the second
    // row.
    std::vector<uint8_t> in = unhex(h), s(16);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 4; c++) s[4 * r + c] = in[r + 4 * c];
    return s;
  };
  std::vector<uint8_t> s = state_of("193de3bea0f4e22b9ac68d2ae9f84808");
  sub_bytes(s.data());
  EXPECT_EQ(s, state_of("d42711aee0bf98f1b8b45de51e415230"));
  shift_rows(s.data());
  EXPECT_EQ(s, state_of("d4bf5d30e0b452aeb84111f11e2798e5"));
  mix_columns(s.data());
  EXPECT_EQ(s, state_of("046681e5e0cb199a48f8d37a2806264c"));
  // Undoing the three steps in reverse order has to lead back to the starting state.
  inv_mix_columns(s.data());
  inv_shift_rows(s.data());
  inv_sub_bytes(s.data());
  EXPECT_EQ(s, state_of("193de3bea0f4e22b9ac68d2ae9f84808"));
  // Round key 1 sits at byte 16. The first 16 bytes stay zero, so code that used round key 0 would
  // leave the state unchanged and fail.
  std::vector<uint8_t> key = unhex("a0fafe1788542cb123a339392a6c7605"), w(32);
  std::memcpy(w.data() + 16, key.data(), 16);  // round key 1
  s = state_of("046681e5e0cb199a48f8d37a2806264c");
  add_round_key(s.data(), w.data(), 1);
  EXPECT_EQ(s, state_of("a49c7ff2689f352b6b5bea43026a5049"));
  uint8_t word[4] = {0x09, 0xcf, 0x4f, 0x3c};
  rot_word(word);
  EXPECT_EQ(hex(word, 4), "cf4f3c09");
  // Works on the word already rotated above, in the order the key expansion applies the two steps.
  sub_word(word);
  EXPECT_EQ(hex(word, 4), "8a84eb01");
}

}  // namespace
