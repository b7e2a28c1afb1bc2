// The ciphers and checksums against their peers on the same buffers:
// AES-256-ECB encryption and decryption (OpenSSL EVP, one reused context;
// also single 16-byte block calls), MD5 (OpenSSL EVP), CRC-32 (zlib's
// crc32_z, reached through dlopen in a symbol scope of its own since
// libvelkor exports a crc32 of another meaning; JAMCRC is its complement),
// Simon128/256 (no peer: figures only). "ours" is the implementation chosen
// at run time, "ours-portable" the portable one, "ours-<name>" any other one
// this CPU supports.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "aes/aes_impl.h"
#include "crc32/crc32_impl.h"
#include "simon/simon_impl.h"
#include "velkor.h"

namespace {

const std::size_t kSizes[] = {64, 80, 1024, 1 << 20};

// Input and output buffers with room for a last partial AES block.
struct Buffers {
  std::vector<uint8_t> in, out;
  Buffers() : in((1 << 20) + 64), out((1 << 20) + 64) {
    uint32_t x = 777;
    for (auto& v : in) v = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  }
};
Buffers& bufs() {
  static Buffers b;
  return b;
}

std::string label(const std::string& primitive, const std::string& impl, std::size_t size) {
  return primitive + "/" + impl + "/" + std::to_string(size);
}

template <class Fn>
void run(benchmark::State& state, std::size_t size, Fn fn) {
  Buffers& b = bufs();
  for (auto _ : state) {
    fn(b.in.data(), b.out.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

// One benchmark per supported implementation of a unit, that implementation
// active while it runs; `portable` names the one reported as ours-portable.
template <class Unit, class Fn>
void register_ours(const std::string& primitive, std::size_t size, const char* portable, Fn fn) {
  Unit::use_best();
  const std::string best = Unit::active().name;
  for (const auto& impl : Unit::impls()) {
    if (!impl.supported()) continue;
    const std::string name = impl.name;
    const std::string tag = name == best       ? "ours"
                            : name == portable ? "ours-portable"
                                               : "ours-" + name;
    benchmark::RegisterBenchmark(label(primitive, tag, size).c_str(),
                                 [name, size, fn](benchmark::State& st) {
                                   Unit::use(name);
                                   run(st, size, fn);
                                   Unit::use_best();
                                 });
  }
}

// The units' selection functions, as types for register_ours.
struct Aes {
  static auto impls() { return velkor::aes::impls(); }
  static bool use(const std::string& n) { return velkor::aes::use(n); }
  static void use_best() { velkor::aes::use_best(); }
  static const auto& active() { return velkor::aes::active(); }
};
struct Simon {
  static auto impls() { return velkor::simon::impls(); }
  static bool use(const std::string& n) { return velkor::simon::use(n); }
  static void use_best() { velkor::simon::use_best(); }
  static const auto& active() { return velkor::simon::active(); }
};
struct Crc {
  static auto impls() { return velkor::crc::impls(); }
  static bool use(const std::string& n) { return velkor::crc::use(n); }
  static void use_best() { velkor::crc::use_best(); }
  static const auto& active() { return velkor::crc::active(); }
};

uint8_t* aes_key() {
  static uint8_t* w = [] {
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 7 + 1);
    uint8_t* x = aes_init(32);
    aes_key_expansion(key, x);
    return x;
  }();
  return w;
}

// OpenSSL AES-256-ECB through one context initialised once, no padding;
// `block` feeds the buffer to it 16 bytes per call.
void register_evp_aes(const std::string& primitive, std::size_t size, bool encrypt, bool block) {
  benchmark::RegisterBenchmark(label(primitive, "peer", size).c_str(), [=](benchmark::State& st) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t key[32];
    for (int i = 0; i < 32; i++) key[i] = static_cast<uint8_t>(i * 7 + 1);
    if (!ctx || !EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0))
      st.SkipWithError("OpenSSL AES-256-ECB missing");
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    const std::size_t step = block ? 16 : size;
    run(st, size, [&](const uint8_t* in, uint8_t* out, std::size_t n) {
      int len = 0;
      for (std::size_t off = 0; off < n; off += step)
        EVP_CipherUpdate(ctx, out + off, &len, in + off, static_cast<int>(step));
    });
    EVP_CIPHER_CTX_free(ctx);
  });
}

void register_aes(std::size_t size) {
  const uint32_t len = static_cast<uint32_t>(size);
  register_ours<Aes>("aes256-ecb-encrypt", size, "tables",
                     [len](const uint8_t* in, uint8_t* out, std::size_t) {
                       aes_cipher(len, const_cast<uint8_t*>(in), out, aes_key());
                     });
  register_evp_aes("aes256-ecb-encrypt", size, true, false);
  register_ours<Aes>("aes256-ecb-decrypt", size, "tables",
                     [len](const uint8_t* in, uint8_t* out, std::size_t) {
                       aes_inv_cipher(len, const_cast<uint8_t*>(in), out, aes_key());
                     });
  register_evp_aes("aes256-ecb-decrypt", size, false, false);
}

// Single-block calls, as a server decrypting a frame header does: 1 KiB
// as 64 calls of 16 bytes.
void register_aes_blocks() {
  register_ours<Aes>("aes256-block-decrypt", 1024, "tables",
                     [](const uint8_t* in, uint8_t* out, std::size_t n) {
                       for (std::size_t off = 0; off < n; off += 16)
                         aes_inv_cipher_16(const_cast<uint8_t*>(in + off), out + off, aes_key());
                     });
  register_evp_aes("aes256-block-decrypt", 1024, false, true);
  register_ours<Aes>("aes256-block-encrypt", 1024, "tables",
                     [](const uint8_t* in, uint8_t* out, std::size_t n) {
                       for (std::size_t off = 0; off < n; off += 16)
                         aes_cipher_16(const_cast<uint8_t*>(in + off), out + off, aes_key());
                     });
  register_evp_aes("aes256-block-encrypt", 1024, true, true);
}

// Simon takes whole 32-byte steps only, so 80 bytes is no size of its own.
void register_simon(std::size_t size) {
  if (size % 32) return;
  static uint64_t rk[72];
  uint64_t key[4] = {0x0706050403020100, 0x0f0e0d0c0b0a0908, 0x1716151413121110,
                     0x1f1e1d1c1b1a1918};
  key_schedule(key, rk);
  const int len = static_cast<int>(size);
  register_ours<Simon>("simon128-256-encrypt", size, "portable",
                       [len](const uint8_t* in, uint8_t* out, std::size_t) {
                         benchmark::DoNotOptimize(simon_encrypt_all(len, in, out, rk));
                       });
  register_ours<Simon>("simon128-256-decrypt", size, "portable",
                       [len](const uint8_t* in, uint8_t* out, std::size_t) {
                         benchmark::DoNotOptimize(simon_decrypt_all(len, in, out, rk));
                       });
}

using CrcZ = unsigned long (*)(unsigned long, const unsigned char*, size_t);
CrcZ zlib_crc32_z() {
  static const CrcZ fn = [] {
    void* h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    return h ? reinterpret_cast<CrcZ>(dlsym(h, "crc32_z")) : nullptr;
  }();
  return fn;
}

void register_crc(std::size_t size) {
  make_crc_table();
  register_ours<Crc>("crc32", size, "slice8", [](const uint8_t* in, uint8_t*, std::size_t n) {
    benchmark::DoNotOptimize(crc32(0xFFFFFFFF, const_cast<uint8_t*>(in), static_cast<unsigned>(n)));
  });
  if (zlib_crc32_z() == nullptr) return;
  benchmark::RegisterBenchmark(label("crc32", "peer", size).c_str(), [size](benchmark::State& st) {
    const CrcZ fn = zlib_crc32_z();
    run(st, size, [fn](const uint8_t* in, uint8_t*, std::size_t n) {
      benchmark::DoNotOptimize(~fn(0, in, n) & 0xFFFFFFFFu);  // as JAMCRC
    });
  });
}

void register_md5(std::size_t size) {
  benchmark::RegisterBenchmark(label("md5", "ours", size).c_str(), [size](benchmark::State& st) {
    run(st, size, [](const uint8_t* in, uint8_t* out, std::size_t n) {
      md5_buffer(reinterpret_cast<const char*>(in), n, out);
    });
  });
  benchmark::RegisterBenchmark(label("md5", "peer", size).c_str(), [size](benchmark::State& st) {
    EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!md || !ctx) st.SkipWithError("OpenSSL MD5 missing");
    run(st, size, [&](const uint8_t* in, uint8_t* out, std::size_t n) {
      unsigned len = 0;
      EVP_DigestInit_ex2(ctx, md, nullptr);
      EVP_DigestUpdate(ctx, in, n);
      EVP_DigestFinal_ex(ctx, out, &len);
    });
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  });
}

const bool registered = [] {
  for (std::size_t s : kSizes) register_aes(s);
  register_aes_blocks();
  for (std::size_t s : kSizes) register_simon(s);
  for (std::size_t s : kSizes) register_crc(s);
  for (std::size_t s : kSizes) register_md5(s);
  return true;
}();

}  // namespace
