// The helpers for secret bytes: wiping, and equality in constant time.
#include <gtest/gtest.h>

#include <cstring>

#include "secret/secret.h"

namespace {

// Checks a wipe by the untouched bytes on both sides of its range, and equality by making one byte
// differ at each position in turn.
TEST(Secret, WipeClearsExactlyTheRange) {
  unsigned char b[32];
  std::memset(b, 0xA5, sizeof b);
  velkor::secret_wipe(b + 4, 20);
  for (int i = 0; i < 32; i++) EXPECT_EQ(b[i], (i >= 4 && i < 24) ? 0 : 0xA5) << i;
}

TEST(Secret, EqualComparesEveryByte) {
  unsigned char a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
  EXPECT_EQ(velkor::secret_equal(a, b, 16), 1);
  EXPECT_EQ(velkor::secret_equal(a, b, 0), 1);
  for (int i = 0; i < 16; i++) {
    b[i] ^= 0x80;
    EXPECT_EQ(velkor::secret_equal(a, b, 16), 0) << i;
    // Restores the byte, so the next round differs in one place only.
    b[i] ^= 0x80;
  }
}

}  // namespace
