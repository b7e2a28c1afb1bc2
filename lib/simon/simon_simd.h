// The Simon128/256 kernel shared by the vector implementations, written
// once over a small table of vector operations `O`:
//   O::V              a vector of O::L 64-bit words
//   O::load(p, x, y)  O::L blocks at p into their x words and y words
//   O::store(p, x, y) the inverse of load
//   O::dup(k)         k in every lane
//   O::mix(x, y, k)   y ^ f(x) ^ k, f(x) = (S^1 x & S^8 x) ^ S^2 x
// Each file that includes this header first selects its instruction set for
// every function that follows (#pragma GCC target, or clang's attribute
// push), so the kernel is compiled for that set; the header's names are
// local to that file.
//
// Rounds go in pairs so that x and y never swap: encryption updates y, then
// x; decryption x, then y. kWide vectors are in flight to hide latency; the
// blocks that fill no vector go to O::Half (the same on narrower vectors)
// where O has one, else through the portable code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "simon/simon_impl.h"

namespace {

template <class O, int U, bool Encrypt>
inline void simd_group(const unsigned char* in, unsigned char* out, const uint64_t* k) {
  typename O::V x[U], y[U];
#pragma GCC unroll 4
  for (int u = 0; u < U; u++) O::load(in + 16 * O::L * u, x[u], y[u]);
  for (int r = 0; r < velkor::simon::kRounds; r += 2) {
    const auto k0 = O::dup(Encrypt ? k[r] : k[velkor::simon::kRounds - 1 - r]);
    const auto k1 = O::dup(Encrypt ? k[r + 1] : k[velkor::simon::kRounds - 2 - r]);
    if constexpr (Encrypt) {
#pragma GCC unroll 4
      for (int u = 0; u < U; u++) y[u] = O::mix(x[u], y[u], k0);
#pragma GCC unroll 4
      for (int u = 0; u < U; u++) x[u] = O::mix(y[u], x[u], k1);
    } else {
#pragma GCC unroll 4
      for (int u = 0; u < U; u++) x[u] = O::mix(y[u], x[u], k0);
#pragma GCC unroll 4
      for (int u = 0; u < U; u++) y[u] = O::mix(x[u], y[u], k1);
    }
  }
#pragma GCC unroll 4
  for (int u = 0; u < U; u++) O::store(out + 16 * O::L * u, x[u], y[u]);
}

template <class O, bool Encrypt>
inline void simd_run(const unsigned char* in, unsigned char* out, size_t blocks, const uint64_t* k) {
  constexpr int kWide = 4;
  constexpr size_t kGroup = static_cast<size_t>(kWide) * O::L;
  for (; blocks >= kGroup; blocks -= kGroup, in += 16 * kGroup, out += 16 * kGroup)
    simd_group<O, kWide, Encrypt>(in, out, k);
  for (; blocks >= O::L; blocks -= O::L, in += 16 * O::L, out += 16 * O::L)
    simd_group<O, 1, Encrypt>(in, out, k);
  if constexpr (requires { sizeof(typename O::Half); }) {
    if (blocks) simd_run<typename O::Half, Encrypt>(in, out, blocks, k);
  } else if (blocks) {
    if constexpr (Encrypt)
      velkor::simon::portable_encrypt(in, out, blocks, k);
    else
      velkor::simon::portable_decrypt(in, out, blocks, k);
  }
}

}  // namespace
