// Making a package (the build tooling's side, used by velkor-pack and the
// tests): the archive padded to a multiple of 32 bytes, encrypted with the
// derived key, its MD5 in the header, the optional signature with its marker
// word, and the header CRC last, over everything before it.
#include <openssl/evp.h>

#include "upgrade_miner_new/package.h"

namespace velkor::upgrade {

std::optional<std::vector<uint8_t>> seal_package(image_header_t h, std::vector<uint8_t> archive,
                                                 const stored_key& key, const std::string& sign_key,
                                                 std::string& error) {
  if (archive.size() > 0x7FFFFFE0u) return error = "archive too large", std::nullopt;
  h.ih_tag = h.ih_tag ? h.ih_tag : TAG;
  h.ih_datasize = static_cast<uint32_t>(archive.size());
  archive.resize((archive.size() + 31) / 32 * 32, 0);
  h.ih_mdatasize = static_cast<uint32_t>(archive.size());
  auto rk = round_keys(key);
  if (simon_encrypt_all(static_cast<int>(archive.size()), archive.data(), archive.data(),
                        rk.data()) != 0 ||
      EVP_Digest(archive.data(), archive.size(), h.ih_md5, nullptr, EVP_md5(), nullptr) != 1)
    return error = "encryption failed", std::nullopt;
  std::vector<uint8_t> out(HEADER_LEN);
  if (!sign_key.empty()) {
    h.ih_reserved[SIGNATURE_MARKER_WORD] = SIGNATURE_MARKER;
    encode_header(h, out.data());
    std::array<uint8_t, 64> sha{};
    if (EVP_Digest(archive.data(), archive.size(), sha.data(), nullptr, EVP_sha512(), nullptr) != 1)
      return error = "hashing failed", std::nullopt;
    auto sig = make_signature(out.data(), sha, sign_key, error);
    if (!sig) return std::nullopt;
    std::copy(sig->begin(), sig->end(), out.begin() + RESERVED_OFF);
    h = decode_header(out.data());
  }
  encode_header(h, out.data());
  h.ih_hcrc = header_crc(out.data());
  encode_header(h, out.data());
  out.insert(out.end(), archive.begin(), archive.end());
  return out;
}

}  // namespace velkor::upgrade
