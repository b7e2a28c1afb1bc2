// Internal interface of the CRC-32 unit: the update function of each
// implementation and the run-time choice between them. Every update computes
// the reflected CRC over 0xEDB88320 with no inversion: the caller's start
// value in, the register out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velkor::crc {

using UpdateFn = uint32_t (*)(uint32_t crc, const unsigned char* p, size_t n) noexcept;

struct Impl {
  const char* name;
  bool (*supported)() noexcept;
  UpdateFn update;
};

// One byte at a time through the exported crc_table, as make_crc_table fills it.
uint32_t bytewise_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;

// Eight bytes per step through eight tables built at compile time.
uint32_t slice8_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;
#if defined(__x86_64__)
uint32_t vpclmul_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;
uint32_t clmul_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;
#endif
#if defined(__aarch64__)
uint32_t pmull_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;
uint32_t armv8_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;
#endif

std::span<const Impl> impls() noexcept;
bool use(std::string_view name) noexcept;
void use_best() noexcept;
const Impl& active() noexcept;

}  // namespace velkor::crc
