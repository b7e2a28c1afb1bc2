// Signed packages (optional): an Ed25519 signature (RFC 8032, through
// OpenSSL's EVP interface) in the first 64 bytes of ih_reserved, marked by
// SIGNATURE_MARKER in reserved word 16. The signed message is header bytes
// 0..35 followed by the SHA-512 of the encrypted data. Required only when a
// public key file is named: by the build (VELKOR_UPGRADE_PUBKEY, a board
// path) or else by the environment variable of the same name; without one
// ih_reserved is never looked at.
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "root/root.h"
#include "upgrade_miner_new/key_config.h"
#include "upgrade_miner_new/package.h"

namespace velkor::upgrade {

namespace {
struct pkey_owner {
  EVP_PKEY* k = nullptr;
  ~pkey_owner() { EVP_PKEY_free(k); }
};
struct md_ctx_owner {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  ~md_ctx_owner() { EVP_MD_CTX_free(c); }
};

// Reads a PEM key (public or private) that must be an Ed25519 key.
result read_key(const std::string& path, bool priv, pkey_owner& out) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return result::from_errno("open " + unroot_path(path));
  out.k = priv ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
               : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!out.k) return result::fail(unroot_path(path) + ": no PEM key");
  if (EVP_PKEY_get_id(out.k) != EVP_PKEY_ED25519)
    return result::fail(unroot_path(path) + ": not an Ed25519 key");
  return result::ok();
}
}  // namespace

std::array<uint8_t, SIGNED_LEN + 64> signed_message(const uint8_t* header,
                                                    const std::array<uint8_t, 64>& data_sha512) {
  std::array<uint8_t, SIGNED_LEN + 64> m{};
  std::memcpy(m.data(), header, SIGNED_LEN);
  std::memcpy(m.data() + SIGNED_LEN, data_sha512.data(), data_sha512.size());
  return m;
}

result check_signature(const uint8_t* header, const std::array<uint8_t, 64>& data_sha512,
                       const std::string& pubkey_host_path) {
  pkey_owner key;
  if (auto r = read_key(pubkey_host_path, false, key); !r) return r;
  md_ctx_owner ctx;
  auto m = signed_message(header, data_sha512);
  if (!ctx.c || EVP_DigestVerifyInit(ctx.c, nullptr, nullptr, nullptr, key.k) != 1)
    return result::fail("signature check cannot start");
  if (EVP_DigestVerify(ctx.c, header + RESERVED_OFF, SIGNATURE_LEN, m.data(), m.size()) != 1)
    return result::fail("bad signature");
  return result::ok();
}

std::optional<std::array<uint8_t, SIGNATURE_LEN>> make_signature(
    const uint8_t* header, const std::array<uint8_t, 64>& data_sha512,
    const std::string& privkey_host_path, std::string& error) {
  pkey_owner key;
  if (auto r = read_key(privkey_host_path, true, key); !r) {
    error = r.context();
    return std::nullopt;
  }
  md_ctx_owner ctx;
  auto m = signed_message(header, data_sha512);
  std::array<uint8_t, SIGNATURE_LEN> sig{};
  size_t len = sig.size();
  if (!ctx.c || EVP_DigestSignInit(ctx.c, nullptr, nullptr, nullptr, key.k) != 1 ||
      EVP_DigestSign(ctx.c, sig.data(), &len, m.data(), m.size()) != 1 || len != sig.size()) {
    error = "signing failed";
    return std::nullopt;
  }
  return sig;
}

std::string required_pubkey() {
  std::string board = config::builtin_pubkey;
  if (board.empty()) {
    const char* env = std::getenv("VELKOR_UPGRADE_PUBKEY");
    if (env) board = env;
  }
  return board.empty() ? std::string() : root_path(board);
}

}  // namespace velkor::upgrade
