// CRC-8/NRSC-5 of short records (polynomial 0x31, initial value 0xFF, most
// significant bit first, no reflection, no final XOR; check value 0xF7 over
// "123456789"), bit and byte reversal, and the word-wise copy that suits
// memory-mapped device registers. Pure functions, no state.
#include <cstdint>

#include "velkor.h"

namespace {

// A 16-bit working value whose high byte is the CRC, as the record format's
// other implementations compute it.
unsigned char crc8(const unsigned char* data, unsigned int len) {
  uint16_t crc = 0xFF00;
  for (unsigned int i = 0; i < len; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x3100 : crc << 1);
  }
  return static_cast<unsigned char>(crc >> 8);
}

}  // namespace

extern "C" int make_crc8(unsigned char* data, unsigned int len) noexcept {
  if (!data || len < 2) return -1;
  data[len - 1] = crc8(data, len - 1);
  return 0;
}

extern "C" bool is_crc_ok(const unsigned char* data, unsigned int len) noexcept {
  if (!data || len == 0) return false;  // no CRC byte to check against
  if (len == 1) return true;            // a bare CRC byte protects nothing
  return data[len - 1] == crc8(data, len - 1);
}

extern "C" void reverse(unsigned char* dst, const unsigned char* src, unsigned int len) noexcept {
  if (!dst || !src) return;
  for (unsigned int i = 0; i < len; ++i) dst[len - 1 - i] = src[i];
}

extern "C" unsigned int reverse_32bit(unsigned int x) noexcept {
  x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
  x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
  x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
  x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
  return (x >> 16) | (x << 16);
}

extern "C" unsigned char reverse_8bit(unsigned char b) noexcept {
  return static_cast<unsigned char>(reverse_32bit(b) >> 24);
}

// Volatile word accesses: each word is one 32-bit read and one 32-bit write,
// never merged or split by the compiler. Both addresses are 32-bit aligned.
extern "C" void* cmemcpy(void* to, const void* from, size_t size) noexcept {
  if (!to || !from) return to;
  auto* dw = static_cast<volatile uint32_t*>(to);
  auto* sw = static_cast<const volatile uint32_t*>(from);
  size_t words = size / 4;
  for (size_t i = 0; i < words; ++i) dw[i] = sw[i];
  auto* db = reinterpret_cast<volatile unsigned char*>(dw + words);
  auto* sb = reinterpret_cast<const volatile unsigned char*>(sw + words);
  for (size_t i = 0; i < size % 4; ++i) db[i] = sb[i];
  return to;
}
