// The package key and decryption. The stored 32 bytes come from the key file
// /etc/upgrade.key (64 hexadecimal characters); the working key replaces each
// little-endian word by twice its value plus a constant made from two
// counters of the build configuration; key_schedule expands it into the 72
// round keys (simon_sk), once per process.
//
// Threads: the first caller of key_schedule_once derives the keys under a
// mutex and publishes them with a release store of key_initialized; later
// callers only read them. Decryption works in pieces of the mapping into a
// small buffer, so a large package is never copied whole into memory.
#include <syslog.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "root/io.h"
#include "root/root.h"
#include "secret/secret.h"
#include "upgrade_miner_new/key_config.h"
#include "upgrade_miner_new/package.h"

namespace velkor::upgrade {

namespace {
std::mutex g_key_mutex;
std::atomic<bool> key_initialized{false};
uint64_t simon_sk[72];

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint64_t constant_of_word(unsigned j) {
  uint32_t a = config::key_a0 + j * config::key_da;
  uint32_t b = config::key_b0 + j * config::key_db;
  return uint64_t{a} << 32 | b;
}

// simon_init: the stored key from its file, transformed and expanded.
bool simon_init() {
  std::string error;
  auto k = load_key_file(root_path(KEY_FILE), error);
  if (!k) {
    _log(LOG_ERR, "simon_init: %s", error.c_str());
    return false;
  }
  auto sk = round_keys(*k);
  std::copy(sk.begin(), sk.end(), simon_sk);
  secret_wipe(k->data(), k->size());
  secret_wipe(sk.data(), sizeof sk);
  return true;
}
}  // namespace

std::optional<stored_key> parse_key_text(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  stored_key k{};
  if (text.size() != 2 * k.size()) return std::nullopt;
  for (size_t i = 0; i < k.size(); ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    k[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return k;
}

std::optional<stored_key> load_key_file(const std::string& host_path, std::string& error) {
  io::unique_fd fd(io::get().open(host_path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  char buf[80];
  ssize_t n = fd ? io::get().read(fd.get(), buf, sizeof buf) : -1;
  if (n < 0) {
    error = "cannot read the package key file " + unroot_path(host_path);
    return std::nullopt;
  }
  auto k = parse_key_text(std::string_view(buf, static_cast<size_t>(n)));
  secret_wipe(buf, sizeof buf);
  if (!k) error = "malformed package key file " + unroot_path(host_path) + " (want 64 hex digits)";
  return k;
}

std::array<uint64_t, 4> transform_key(const stored_key& k) {
  std::array<uint64_t, 4> w{};
  for (unsigned j = 0; j < 4; ++j) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | k[8 * j + static_cast<unsigned>(b)];
    w[j] = 2 * v + constant_of_word(j);
  }
  return w;
}

std::array<uint64_t, 72> round_keys(const stored_key& k) {
  auto w = transform_key(k);
  std::array<uint64_t, 72> sk{};
  key_schedule(w.data(), sk.data());
  secret_wipe(w.data(), sizeof w);
  return sk;
}

const uint64_t* key_schedule_once() {
  if (key_initialized.load(std::memory_order_acquire)) return simon_sk;
  std::lock_guard lock(g_key_mutex);
  if (!key_initialized.load(std::memory_order_relaxed)) {
    if (!simon_init()) return nullptr;
    key_initialized.store(true, std::memory_order_release);
  }
  return simon_sk;
}

result decrypt_to(const mapped_file& f, const uint64_t* rk, int out_fd) {
  const image_header_t h = decode_header(f.data());
  std::vector<uint8_t> buf;
  try {
    buf.resize(1 << 20);  // one piece of the mapping (a multiple of 32)
  } catch (const std::bad_alloc&) {
    return result::fail("out of memory");
  }
  size_t left = h.ih_datasize;  // only these bytes of the plain text are kept
  bool ok = f.for_each_piece(HEADER_LEN, h.ih_mdatasize, [&](const uint8_t* p, size_t n) {
    if (simon_decrypt_all(static_cast<int>(n), p, buf.data(), const_cast<uint64_t*>(rk)) != 0)
      return false;
    size_t keep = std::min(n, left);
    left -= keep;
    return keep == 0 || io::write_all(out_fd, {reinterpret_cast<char*>(buf.data()), keep});
  });
  if (!ok || left != 0) return result::fail("decrypting or writing the archive failed");
  return result::ok();
}

}  // namespace velkor::upgrade
