// CRC-32 over the reflected polynomial 0xEDB88320, one table lookup per byte
// through the exported crc_table. The table is built by make_crc_table at
// start-up and only read afterwards.
#include "crc32/crc32_impl.h"
#include "velkor.h"

unsigned int crc_table[256];

void make_crc_table(void) noexcept {
  for (unsigned n = 0; n < 256; n++) {
    unsigned c = n;
    for (int k = 0; k < 8; k++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

namespace velkor::crc {

uint32_t bytewise_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
  while (n--) crc = crc_table[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
  return crc;
}

}  // namespace velkor::crc
