// The mining hash functions against their peers on the same buffers:
// SHA-256 (OpenSSL EVP; and an 80-byte block header from a midstate against
// OpenSSL hashing all 80 bytes), BLAKE2s (OpenSSL EVP BLAKE2s-256, and
// libb2 reached through dlopen with its own symbol scope, since its names
// are ours too), BLAKE-256 and BLAKE-512 (no peer on this machine: figures
// only). "ours" is the variant the library chose at run time, and
// "ours-<variant>" each variant this CPU supports, "ours-portable" among them.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "crypto/blake2s_impl.h"
#include "crypto/sha256_impl.h"
#include "velkor.h"

namespace {

const std::size_t kSizes[] = {64, 80, 1024, 1 << 20};

const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> b((1 << 20) + 64);
    uint32_t x = 12345;
    for (auto& v : b) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return b;
  }();
  return buf;
}

// Runs `hash(data, size)` once per iteration; bytes per second count `size`.
template <class Fn>
void run(benchmark::State& state, std::size_t size, Fn hash) {
  const uint8_t* data = buffer().data();
  for (auto _ : state) hash(data, size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// Registers "ours" (the implementation the library chose) and one
// benchmark per supported implementation ("ours-portable", "ours-<name>"),
// each with its implementation active while it runs.
template <class Impl, class Fn>
void register_ours(const std::string& primitive, std::size_t size, std::span<const Impl> impls,
                   const Impl& (*active)() noexcept, bool (*use)(std::string_view) noexcept,
                   void (*use_best)() noexcept, Fn hash) {
  use_best();
  std::vector<std::string> names = {active().name};
  for (const auto& i : impls)
    if (i.supported()) names.emplace_back(i.name);
  for (std::size_t k = 0; k < names.size(); k++) {
    const std::string name = names[k];
    const std::string impl = k == 0 ? "ours" : "ours-" + name;
    benchmark::RegisterBenchmark((primitive + "/" + impl + "/" + std::to_string(size)).c_str(),
                                 [=](benchmark::State& st) {
                                   use(name);
                                   run(st, size, hash);
                                   use_best();
                                 });
  }
}

template <class Fn>
void register_sha256_ours(const std::string& primitive, std::size_t size, Fn hash) {
  namespace vc = velkor::crypto;
  register_ours(primitive, size, vc::sha256_impls(), vc::sha256_active, vc::sha256_use,
                vc::sha256_use_best, hash);
}

// OpenSSL through a reused EVP context and a fetched algorithm: its best
// case for repeated small messages.
void register_evp(const std::string& primitive, std::size_t size, const char* algorithm) {
  benchmark::RegisterBenchmark(
      (primitive + "/peer/" + std::to_string(size)).c_str(),
      [algorithm, size](benchmark::State& st) {
        EVP_MD* md = EVP_MD_fetch(nullptr, algorithm, nullptr);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        if (md == nullptr || ctx == nullptr) st.SkipWithError("OpenSSL algorithm missing");
        unsigned char d[EVP_MAX_MD_SIZE];
        unsigned len = 0;
        run(st, size, [&](const uint8_t* p, std::size_t n) {
          EVP_DigestInit_ex2(ctx, md, nullptr);
          EVP_DigestUpdate(ctx, p, n);
          EVP_DigestFinal_ex(ctx, d, &len);
          benchmark::DoNotOptimize(d);
        });
        EVP_MD_CTX_free(ctx);
        EVP_MD_free(md);
      });
}

// libb2's one-shot, loaded into a scope of its own and never linked.
using Libb2Blake2s = int (*)(void*, const void*, const void*, size_t, size_t, size_t);
Libb2Blake2s libb2_blake2s() {
  static const Libb2Blake2s fn = [] {
    void* h = dlopen("libb2.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    return h ? reinterpret_cast<Libb2Blake2s>(dlsym(h, "blake2s")) : nullptr;
  }();
  return fn;
}

void register_sha256(std::size_t size) {
  register_sha256_ours("sha256", size, [](const uint8_t* p, std::size_t n) {
    unsigned char d[32];
    sha256(p, static_cast<unsigned>(n), d);
    benchmark::DoNotOptimize(d);
  });
  register_evp("sha256", size, "SHA256");
}

// An 80-byte block header: ours continues from the midstate of its first 64
// bytes (16 bytes left), the peer hashes all 80.
void register_midstate() {
  register_sha256_ours("sha256-midstate", 80, [](const uint8_t* p, std::size_t) {
                  static const unsigned char mid[32] = {1, 2, 3, 4, 5, 6, 7, 8};
                  unsigned char d[32];
                  sha256_with_midstate(p + 64, 16, mid, d);
                  benchmark::DoNotOptimize(d);
                });
  register_evp("sha256-midstate", 80, "SHA256");
}

void register_blake2s(std::size_t size) {
  namespace vc = velkor::crypto;
  register_ours("blake2s", size, vc::blake2s_impls(), vc::blake2s_active, vc::blake2s_use,
                vc::blake2s_use_best, [](const uint8_t* p, std::size_t n) {
                  uint8_t d[32];
                  blake2s(d, p, nullptr, 32, n, 0);
                  benchmark::DoNotOptimize(d);
                });
  register_evp("blake2s", size, "BLAKE2S-256");
  if (libb2_blake2s() != nullptr)
    benchmark::RegisterBenchmark(("blake2s/peer-libb2/" + std::to_string(size)).c_str(),
                                 [size](benchmark::State& st) {
                                   const auto fn = libb2_blake2s();
                                   run(st, size, [fn](const uint8_t* p, std::size_t n) {
                                     uint8_t d[32];
                                     fn(d, p, nullptr, 32, n, 0);
                                     benchmark::DoNotOptimize(d);
                                   });
                                 });
}

template <class Ctx>
void register_blake(const char* primitive, std::size_t size, void (*init)(void*),
                    void (*absorb)(void*, const void*, size_t), void (*close)(void*, void*)) {
  benchmark::RegisterBenchmark((std::string(primitive) + "/ours/" + std::to_string(size)).c_str(),
                               [=](benchmark::State& st) {
                                 Ctx c;
                                 init(&c);
                                 run(st, size, [&](const uint8_t* p, std::size_t n) {
                                   unsigned char d[64];
                                   absorb(&c, p, n);
                                   close(&c, d);  // leaves c ready for the next message
                                   benchmark::DoNotOptimize(d);
                                 });
                               });
}

const bool registered = [] {
  for (std::size_t s : kSizes) register_sha256(s);
  register_midstate();
  for (std::size_t s : kSizes) register_blake2s(s);
  for (std::size_t s : kSizes)
    register_blake<sph_blake_small_context>("blake256", s, sph_blake256_init, sph_blake256,
                                            sph_blake256_close);
  for (std::size_t s : kSizes)
    register_blake<sph_blake_big_context>("blake512", s, sph_blake512_init, sph_blake512,
                                          sph_blake512_close);
  return true;
}();

}  // namespace
