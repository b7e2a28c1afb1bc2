// BLAKE-224/256/384/512: published vectors, streaming in every split, the
// context ready for the next message after closing, the extra bits of
// addbits_and_close, and the process-wide round switch of the small sizes.
#include <gtest/gtest.h>

#include <cstring>

#include "support/json_vectors.h"
#include "velkor.h"

using namespace velkor::test::json;

namespace {

// One size of BLAKE through its exported functions.
struct Blake {
  const char* name;
  std::size_t ctx_size, digest;
  // The functions take the context as void*, which lets one table cover both context types.
  void (*init)(void*);
  void (*absorb)(void*, const void*, size_t);
  void (*close)(void*, void*);
  void (*addbits)(void*, unsigned, unsigned, void*);
};
// The order matters: the round switch test relies on the two small sizes being entries 0 and 1 and
// the big ones entries 2 and 3.
const Blake kSizes[] = {
    {"sph_blake224", sizeof(sph_blake_small_context), 28, sph_blake224_init, sph_blake224,
     sph_blake224_close, sph_blake224_addbits_and_close},
    {"sph_blake256", sizeof(sph_blake_small_context), 32, sph_blake256_init, sph_blake256,
     sph_blake256_close, sph_blake256_addbits_and_close},
    {"sph_blake384", sizeof(sph_blake_big_context), 48, sph_blake384_init, sph_blake384,
     sph_blake384_close, sph_blake384_addbits_and_close},
    {"sph_blake512", sizeof(sph_blake_big_context), 64, sph_blake512_init, sph_blake512,
     sph_blake512_close, sph_blake512_addbits_and_close},
};

// Room for either context.
union Ctx {
  sph_blake_small_context small;
  sph_blake_big_context big;
};

// Hashes a message with one absorb call and returns the digest in hex; the other tests compare
// their streams with it. The buffer fits the largest digest, and only the bytes of this size are
// printed.
std::string digest(const Blake& b, const uint8_t* p, std::size_t n) {
  Ctx c;
  uint8_t d[64];
  b.init(&c);
  b.absorb(&c, p, n);
  b.close(&c, d);
  return hex(d, b.digest);
}

// Restores the standard rounds however a test ends.
struct RoundsGuard {
  ~RoundsGuard() { sph_blake256_set_rounds(14); }
};

TEST(Blake, PublishedVectors) {
  const auto doc = load_vectors("blake");
  ASSERT_TRUE(doc);
  size_t i;
  json_t* v;
  int checked = 0;
  json_array_foreach(json_object_get(doc.get(), "vectors"), i, v) {
    const std::string fn = json_str(v, "function");
    for (const auto& b : kSizes)
      if (fn == std::string(b.name) + " + close") {
        const Bytes m = input_bytes(v, "message");
        EXPECT_EQ(digest(b, m.data(), m.size()), json_str(v, "expected")) << json_str(v, "name");
        checked++;
      }
  }
  // An entry whose function matches no table row is passed over silently, so the count makes sure
  // that all eight were really compared.
  EXPECT_EQ(checked, 8);
}

TEST(Blake, StreamedInEverySplitEqualsOneShot) {
  const Bytes m = pattern(300, 8);
  // The lengths surround the block and padding edges. In a 64-byte block, 55 bytes still leave
  // room for the padding bit and the 8-byte length, 56 do not; in a 128-byte block with a 16-byte
  // length the edge lies between 111 and 112.
  for (const auto& b : kSizes)
    for (std::size_t n : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 111u, 112u, 127u, 128u, 129u, 300u}) {
      const std::string whole = digest(b, m.data(), n);
      // The first a bytes go in with one call and the rest byte by byte, so the buffer is filled
      // from many different starting levels. With a = 0 the first call is empty.
      for (std::size_t a = 0; a <= n; a += 3) {
        Ctx c;
        uint8_t d[64];
        b.init(&c);
        b.absorb(&c, m.data(), a);
        for (std::size_t k = a; k < n; k++) b.absorb(&c, m.data() + k, 1);
        b.close(&c, d);
        ASSERT_EQ(hex(d, b.digest), whole) << b.name << " " << n << " split at " << a;
      }
    }
}

TEST(Blake, ContextTakesTheNextMessageRightAfterClosing) {
  const Bytes m = pattern(200, 9);
  for (const auto& b : kSizes) {
    Ctx c;
    uint8_t first[64], second[64];
    b.init(&c);
    b.absorb(&c, m.data(), 150);
    b.close(&c, first);
    // There is deliberately no init in between: close has to leave the context as init would.
    b.absorb(&c, m.data() + 150, 50);
    b.close(&c, second);
    EXPECT_EQ(hex(first, b.digest), digest(b, m.data(), 150)) << b.name;
    EXPECT_EQ(hex(second, b.digest), digest(b, m.data() + 150, 50)) << b.name;
    // Closes an empty message with three extra bits; its digest is thrown away, since only the
    // state it leaves behind matters here.
    b.addbits(&c, 0xFF, 3, second);
    b.absorb(&c, m.data(), 10);
    b.close(&c, second);
    EXPECT_EQ(hex(second, b.digest), digest(b, m.data(), 10)) << b.name << " after addbits";
  }
}

// Only the top n bits of ub are message bits; every bit count pads
// differently, including the lengths where the padding needs a second block.
TEST(Blake, AddbitsTakesTheTopBitsOfTheByte) {
  const Bytes m = pattern(128, 10);
  for (const auto& b : kSizes)
    for (std::size_t len : {0u, 1u, 54u, 55u, 63u, 110u, 111u, 127u}) {
      const std::string plain = digest(b, m.data(), len);
      std::string previous;
      for (unsigned n = 0; n <= 7; n++) {
        Ctx c1, c2;
        uint8_t d1[64], d2[64];
        b.init(&c1);
        b.absorb(&c1, m.data(), len);
        b.addbits(&c1, 0xB6, n, d1);
        b.init(&c2);
        b.absorb(&c2, m.data(), len);
        // Clears the bits that must not count. For n = 3 the mask keeps the top three, so 0xB6
        // becomes 0xA0 and both digests have to agree.
        b.addbits(&c2, 0xB6 & ~(0xFFu >> n), n, d2);
        EXPECT_EQ(hex(d1, b.digest), hex(d2, b.digest)) << b.name << " " << len << "+" << n;
        // With no extra bits the call has to equal a plain close.
        if (n == 0) {
          EXPECT_EQ(hex(d1, b.digest), plain) << b.name << " " << len;
        }
        // One more bit has to change the digest. At n = 0 the previous value is still empty, so
        // the comparison starts to matter at n = 1.
        EXPECT_NE(hex(d1, b.digest), previous) << b.name << " " << len << "+" << n;
        previous = hex(d1, b.digest);
      }
    }
}

TEST(Blake, RoundSwitchCutsOnlyTheSmallSizesToEightRounds) {
  RoundsGuard guard;
  const Bytes m = pattern(100, 11);
  std::string standard[4], eight[4], twelve[4];
  // Taken before the first switch, so these digests rest on the default round count.
  for (int i = 0; i < 4; i++) standard[i] = digest(kSizes[i], m.data(), m.size());
  sph_blake256_set_rounds(8);
  EXPECT_EQ(blake256_rounds, 8);
  for (int i = 0; i < 4; i++) eight[i] = digest(kSizes[i], m.data(), m.size());
  // A value that is neither 8 nor 14, to show how other settings are treated.
  sph_blake256_set_rounds(12);
  for (int i = 0; i < 4; i++) twelve[i] = digest(kSizes[i], m.data(), m.size());
  sph_blake256_set_rounds(14);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(digest(kSizes[i], m.data(), m.size()), standard[i]) << "14 restores";
  for (int i = 0; i < 2; i++) {
    EXPECT_NE(eight[i], standard[i]) << kSizes[i].name;
    EXPECT_EQ(twelve[i], eight[i]) << kSizes[i].name << ": any value but 14 means 8 rounds";
  }
  // The big sizes have to ignore the setting altogether.
  for (int i = 2; i < 4; i++) {
    EXPECT_EQ(eight[i], standard[i]) << kSizes[i].name;
    EXPECT_EQ(twelve[i], standard[i]) << kSizes[i].name;
  }
}

TEST(Blake, InitGivesTheStandardStartAndNullIsHarmless) {
  sph_blake_small_context c;
  // Filled with a nonzero pattern so that the zeros checked below must come from init and not from
  // a stack that happened to be clear.
  std::memset(&c, 0xAA, sizeof c);
  sph_blake256_init(&c);
  EXPECT_EQ(c.H[0], 0x6A09E667u);
  EXPECT_EQ(c.ptr, 0u);
  // The OR is zero only if every one of the fields is zero.
  EXPECT_EQ(c.T0 | c.T1 | c.S[0] | c.S[1] | c.S[2] | c.S[3], 0u);
  sph_blake256(nullptr, "x", 1);
  // Had the null input been counted, ptr would no longer be 0 in the last check.
  sph_blake256(&c, nullptr, 5);
  sph_blake512_close(nullptr, nullptr);
  EXPECT_EQ(c.ptr, 0u);
}

}  // namespace
