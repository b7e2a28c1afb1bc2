// CRC-32 (reflected 0xEDB88320, no inversion inside): the catalogue's check
// value, the table, streaming in every split, and every implementation the
// CPU supports against the bytewise one at every length and alignment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crc32/crc32_impl.h"
#include "support/vector_cases.h"
#include "velkor.h"

using velkor::test::json::pattern;
using velkor::test::json::unhex;

namespace {

// Runs the same checks on each CRC implementation by name, against fixed values and against the
// bytewise version, and then checks the lookup table itself. The suite is instantiated from the
// full list of names; the fixture builds the table, selects the implementation and skips those
// that cannot be selected here, and afterwards goes back to the best one, since the selection
// outlives a test.
std::vector<std::string> impl_names() {
  std::vector<std::string> out;
  for (const auto& i : velkor::crc::impls()) out.emplace_back(i.name);
  return out;
}

unsigned crc_of(unsigned start, std::vector<uint8_t> data) {
  return crc32(start, data.data(), static_cast<unsigned>(data.size()));
}

class CrcPath : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    make_crc_table();
    if (!velkor::crc::use(GetParam())) GTEST_SKIP() << GetParam() << " not supported here";
  }
  void TearDown() override { velkor::crc::use_best(); }
};

TEST_P(CrcPath, CatalogueCheckValue) {
  for (const auto& v : velkor::test::vector_cases("crc32", "crc32")) {
    unsigned start = static_cast<unsigned>(std::strtoul(v.inputs.at("start").c_str(), nullptr, 16));
    EXPECT_EQ(crc_of(start, unhex(v.inputs.at("data"))), std::strtoul(v.expected.c_str(), nullptr, 16)) << v.name;
  }
  // The caller does both inversions: starting from all ones and complementing the result turns the
  // raw register into the usual CRC-32 of "123456789".
  EXPECT_EQ(~crc_of(0xFFFFFFFF, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
  EXPECT_EQ(crc_of(0xFFFFFFFF, {}), 0xFFFFFFFFu);
  EXPECT_EQ(crc_of(0x12345678, {}), 0x12345678u);
  EXPECT_EQ(crc32(0x12345678, nullptr, 10), 0x12345678u);
}

TEST_P(CrcPath, MatchesBytewiseAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data = pattern(4096 + 64, 5);
  // Sixteen offsets cover every position within a 16-byte block; the buffer of 4160 bytes leaves
  // room for the longest read below, 3 + 4096.
  for (size_t off = 0; off < 16; off++) {
    for (size_t n = 0; n <= 600; n++) {
      unsigned expect = velkor::crc::bytewise_update(0xFFFFFFFF, data.data() + off, n);
      ASSERT_EQ(crc32(0xFFFFFFFF, data.data() + off, static_cast<unsigned>(n)), expect) << off << "+" << n;
    }
  }
  for (size_t n : {1023u, 1024u, 4095u, 4096u})
    EXPECT_EQ(crc32(0x5A5A5A5A, data.data() + 3, static_cast<unsigned>(n)),
              velkor::crc::bytewise_update(0x5A5A5A5A, data.data() + 3, n));
}

// The register carries over: any split of a buffer gives the one-shot value.
TEST_P(CrcPath, StreamedInEverySplitEqualsOneShot) {
  std::vector<uint8_t> data = pattern(300, 11);
  unsigned whole = crc_of(0xFFFFFFFF, data);
  // Cuts 0 and 300 are included, so an empty first or second piece must leave the register
  // unchanged.
  for (unsigned cut = 0; cut <= data.size(); cut++) {
    unsigned crc = crc32(0xFFFFFFFF, data.data(), cut);
    crc = crc32(crc, data.data() + cut, static_cast<unsigned>(data.size()) - cut);
    ASSERT_EQ(crc, whole) << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, CrcPath, testing::ValuesIn(impl_names()),
                         [](const auto& p) { return p.param; });

TEST(CrcTable, ReflectedEntriesAndRebuildsTheSame) {
  make_crc_table();
  EXPECT_EQ(crc_table[0], 0u);
  EXPECT_EQ(crc_table[1], 0x77073096u);
  // Entry 128 is the polynomial itself: its single set bit moves down seven places to the low end,
  // and the eighth step shifts it out and applies the polynomial to zero.
  EXPECT_EQ(crc_table[128], 0xEDB88320u);
  EXPECT_EQ(crc_table[255], 0x2D02EF8Du);
  std::vector<unsigned> first(crc_table, crc_table + 256);
  make_crc_table();
  EXPECT_EQ(std::vector<unsigned>(crc_table, crc_table + 256), first);
}

}  // namespace
