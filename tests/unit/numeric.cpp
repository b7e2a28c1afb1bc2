// Numeric and encoding helpers: the signed/unsigned averages, extremes, the
// stable sorts with index, counts, CRC-8/NRSC-5 check values, bit reversal,
// the word-wise copy and the hexadecimal conversions with their failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "velkor.h"

// The numeric, CRC, bit and hexadecimal helpers are called directly on small local arrays and
// compared with fixed values. There is no fixture or shared state, so the tests do not depend on
// their order. Edge results count as much as normal ones: for an empty input the averages and
// extremes tested here give 0, the sorts and counts -1. Where a stray write has to show, the
// buffer is filled with a marker byte first.
TEST(Numeric, AveragesWrapAsUnsigned) {
  const int neg[] = {-2, -4};
  // As unsigned, -2 and -4 add up to 4294967290, and half of that is 2147483645.
  EXPECT_EQ(avg_int(neg, 2), 2147483645u) << "summed and divided as unsigned, not -3";
  const int pos[] = {3, 4, 6};
  // 13 / 3 is cut to 4, not rounded.
  EXPECT_EQ(avg_int(pos, 3), 4u);
  const unsigned char uc[] = {255, 255, 1};
  // 511 / 3 gives 170; a sum kept in 8 bits would be 255 and give 85.
  EXPECT_EQ(avg_uchar(uc, 3), 170) << "the sum does not wrap at 8 bits";
  const unsigned int big[] = {0xFFFFFFFFu, 3};
  // 0xFFFFFFFF + 3 wraps to 2, and 2 / 2 is 1.
  EXPECT_EQ(avg_uint(big, 2), 1u) << "the sum wraps at 32 bits";
  const double d[] = {1.0, 2.0, 4.5};
  EXPECT_DOUBLE_EQ(avg_double(d, 3), 2.5);
  EXPECT_EQ(avg_int(neg, 0), 0u);
  EXPECT_EQ(avg_uchar(uc, 0), 0);
  EXPECT_EQ(avg_double(d, 0), 0.0);
  EXPECT_EQ(sum_int(neg, 2), -6);
  const int wrap[] = {0x7FFFFFFF, 1};
  EXPECT_EQ(sum_int(wrap, 2), static_cast<int>(0x80000000u));
}

TEST(Numeric, Extremes) {
  const int i[] = {3, -7, 12, 0};
  const unsigned int u[] = {3, 7, 1};
  EXPECT_EQ(max_int(i, 4), 12);
  EXPECT_EQ(min_int(i, 4), -7);
  EXPECT_EQ(max_uint(u, 3), 7u);
  EXPECT_EQ(min_uint(u, 3), 1u);
  EXPECT_EQ(max_int(i, 0), 0);
  EXPECT_EQ(min_uint(u, 0), 0u);
  double d[17];
  for (int k = 0; k < 17; ++k) d[k] = k - 3.5;
  // The values rise by 1 from -3.5, so the sixteenth is 11.5. With 17 elements the call gives 0.0
  // and not the true maximum of 12.5.
  EXPECT_DOUBLE_EQ(max_double(d, 16), 11.5);
  EXPECT_EQ(max_double(d, 17), 0.0) << "more than 16 elements";
  EXPECT_EQ(max_double(d, 0), 0.0);
  const double neg[] = {-3.0, -1.5};
  // A maximum that started from 0 would hide an input of negative values only.
  EXPECT_DOUBLE_EQ(max_double(neg, 2), -1.5);
}

TEST(Numeric, SortsKeepTheIndexAndAreStable) {
  unsigned int a[] = {3, 1, 2};
  unsigned int ia[] = {0, 1, 2};
  ASSERT_EQ(min_sort_with_index(a, ia, 3), 0);
  EXPECT_EQ((std::vector<unsigned>(a, a + 3)), (std::vector<unsigned>{1, 2, 3}));
  // The index array must hold the positions beforehand and moves along with the values: 1 came
  // from position 1, 2 from position 2 and 3 from position 0.
  EXPECT_EQ((std::vector<unsigned>(ia, ia + 3)), (std::vector<unsigned>{1, 2, 0}));

  int b[] = {5, -1, 5, 2};
  unsigned int ib[] = {0, 1, 2, 3};
  ASSERT_EQ(min_sort_with_index_int(b, ib, 4), 0);
  EXPECT_EQ((std::vector<int>(b, b + 4)), (std::vector<int>{-1, 2, 5, 5}));
  EXPECT_EQ((std::vector<unsigned>(ib, ib + 4)), (std::vector<unsigned>{1, 3, 0, 2})) << "equal keep order";

  int c[] = {1, 4, 4, 9};
  int ic[] = {0, 1, 2, 3};
  ASSERT_EQ(max_int_sort_with_index(c, ic, 4), 0);
  EXPECT_EQ((std::vector<int>(c, c + 4)), (std::vector<int>{9, 4, 4, 1}));
  // The two 4s keep 1 before 2 in descending order as well. Simply reversing an ascending stable
  // sort would give 3, 2, 1, 0.
  EXPECT_EQ((std::vector<int>(ic, ic + 4)), (std::vector<int>{3, 1, 2, 0}));

  double d[] = {0.5, 2.5, -1.0};
  int id[] = {0, 1, 2};
  ASSERT_EQ(max_double_sort_with_index(d, id, 3), 0);
  EXPECT_EQ((std::vector<double>(d, d + 3)), (std::vector<double>{2.5, 0.5, -1.0}));
  EXPECT_EQ((std::vector<int>(id, id + 3)), (std::vector<int>{1, 0, 2}));

  EXPECT_EQ(min_sort_with_index(a, ia, 0), -1);
  EXPECT_EQ(max_double_sort_with_index(d, id, 0), -1);
}

TEST(Numeric, Counts) {
  const unsigned int u[] = {1, 5, 9};
  const int i[] = {-1, 5, 9};
  const int t[] = {0, 5, 10};
  // The comparison is strict: only 1 counts, the 5 does not.
  EXPECT_EQ(sort_less_count(u, 3, 5), 1);
  // Elements are compared in pairs with t: -1 < 0 and 9 < 10 count, 5 < 5 does not.
  EXPECT_EQ(sort_less_count_int(i, 3, t), 2);
  EXPECT_EQ(greater_eq_count_int(i, 3, 5), 2);
  // This is the opposite test on the same pairs, where only 5 >= 5 holds.
  EXPECT_EQ(array_greater_eq_count_int(i, 3, t), 1);
  EXPECT_EQ(sort_less_count(u, 0, 5), -1);
  EXPECT_EQ(sort_less_count_int(i, 0, t), -1);
  EXPECT_EQ(greater_eq_count_int(i, 0, 5), -1);
  EXPECT_EQ(array_greater_eq_count_int(i, 0, t), -1);
}

TEST(Crc8, CheckValuesAndRecords) {
  struct Case { std::string text; unsigned char crc; } cases[] = {
      {"abc", 0xE2}, {"123456789", 0xF7}, {"ab", 0xF9}, {"", 0xFF},
  };
  for (auto& c : cases) {
    // The added zero byte is the place for the checksum, which make_crc8 writes into the last byte
    // of the record.
    std::string rec = c.text + '\0';
    auto* p = reinterpret_cast<unsigned char*>(rec.data());
    // The empty text leaves a record of one byte, which make_crc8 refuses, as the end of this test
    // shows.
    if (rec.size() >= 2) {
      ASSERT_EQ(make_crc8(p, static_cast<unsigned>(rec.size())), 0) << c.text;
      EXPECT_EQ(p[rec.size() - 1], c.crc) << c.text;
      EXPECT_TRUE(is_crc_ok(p, static_cast<unsigned>(rec.size()))) << c.text;
    }
  }
  unsigned char rec[3] = {'a', 'b', 0};
  ASSERT_EQ(make_crc8(rec, 3), 0);
  EXPECT_EQ(rec[2], 0xF9);
  // Each of the 16 single-bit errors in the two data bytes must be noticed.
  for (int byte = 0; byte < 2; ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      unsigned char copy[3];
      std::memcpy(copy, rec, 3);
      copy[byte] ^= static_cast<unsigned char>(1 << bit);
      EXPECT_FALSE(is_crc_ok(copy, 3)) << byte << ":" << bit;
      EXPECT_EQ(copy[byte], rec[byte] ^ (1 << bit)) << "the buffer is left as it was";
    }
  }
  unsigned char one[1] = {0x42};
  EXPECT_EQ(make_crc8(one, 1), -1);
  EXPECT_EQ(one[0], 0x42);
  // A single byte passes the check although make_crc8 refuses to create a checksum for it.
  EXPECT_TRUE(is_crc_ok(one, 1)) << "nothing to check";
}

TEST(Bits, ReversalsAndWordCopy) {
  EXPECT_EQ(reverse_8bit(0x01), 0x80);
  EXPECT_EQ(reverse_8bit(0xA0), 0x05);
  EXPECT_EQ(reverse_32bit(0x00000001u), 0x80000000u);
  // All 32 bits are mirrored, not just the bytes swapped: the last byte 0x78 becomes 0x1E and
  // moves to the front.
  EXPECT_EQ(reverse_32bit(0x12345678u), 0x1E6A2C48u);
  const unsigned char src[5] = {1, 2, 3, 4, 5};
  unsigned char dst[5] = {};
  reverse(dst, src, 5);
  // Only the order of the bytes is reversed here; the bits within them stay.
  EXPECT_EQ((std::vector<unsigned char>(dst, dst + 5)), (std::vector<unsigned char>{5, 4, 3, 2, 1}));

  // Size 11 is two 32-bit words and three bytes, so a copy rounded up to whole words would spoil
  // the marker in to[11].
  alignas(4) unsigned char from[11], to[12];
  for (int k = 0; k < 11; ++k) from[k] = static_cast<unsigned char>(k + 1);
  std::memset(to, 0xEE, sizeof to);
  EXPECT_EQ(cmemcpy(to, from, 11), to);
  EXPECT_EQ(std::memcmp(to, from, 11), 0);
  EXPECT_EQ(to[11], 0xEE) << "nothing beyond size";
}

TEST(Hex, Bin2HexAllocatesRoundedAndLowerCase) {
  const unsigned char b[] = {0x0A, 0xFF};
  char* s = bin2hex(b, 2);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "0aff");
  // The string comes from the heap and belongs to the caller.
  std::free(s);
  char out[4] = "xyz";
  __bin2hex(out, b, 0);
  // Even for zero bytes the terminator is written, so the old text does not survive.
  EXPECT_STREQ(out, "");
  s = bin2hex(b, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  std::free(s);
}

TEST(Hex, Hex2BinAcceptsExactlyTwiceLenDigits) {
  struct Case { const char* text; size_t len; bool ok; std::vector<unsigned char> bytes; } cases[] = {
      {"0a1B", 2, true, {0x0A, 0x1B}},
      {"0a1", 2, false, {0x0A}},          // odd: the first byte stays written
      {"0a1b2c", 2, false, {0x0A, 0x1B}},  // text left over
      {"0a", 2, false, {0x0A}},            // too few digits
      {"0g", 1, false, {}},
      {"g0", 1, false, {}},
      {"", 0, true, {}},
      {"", 1, false, {}},
      {"ab", 0, false, {}},
      {"FFee", 2, true, {0xFF, 0xEE}},
  };
  for (auto& c : cases) {
    unsigned char buf[8];
    // 0x77 marks bytes that were not written; it does not occur in the expected bytes.
    std::memset(buf, 0x77, sizeof buf);
    EXPECT_EQ(hex2bin(buf, c.text, c.len), c.ok) << c.text;
    // Failing cases list the bytes that stay written: "0a1b2c" fills both places before the
    // surplus digits make it fail.
    for (size_t k = 0; k < c.bytes.size(); ++k) EXPECT_EQ(buf[k], c.bytes[k]) << c.text << " " << k;
    EXPECT_EQ(buf[c.bytes.size()], 0x77) << c.text << ": nothing written after the failure";
  }
}

TEST(Hex, Validators) {
  EXPECT_TRUE(_valid_hex("09afAF", __FILE__, __func__, __LINE__));
  // An empty text is valid hexadecimal but, further down, not valid ASCII text.
  EXPECT_TRUE(_valid_hex("", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_hex("0x", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_hex(nullptr, __FILE__, __func__, __LINE__));
  // Space and tilde are the two ends of the accepted range, 0x20 to 0x7E; tab, 0x7F and bytes
  // above it fall outside.
  EXPECT_TRUE(_valid_ascii(" ~az", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_ascii("", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_ascii(nullptr, __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_ascii("a\tb", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_ascii("\x7f", __FILE__, __func__, __LINE__));
  EXPECT_FALSE(_valid_ascii("\xc3\xa9", __FILE__, __func__, __LINE__));
}
