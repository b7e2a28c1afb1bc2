// Internal interface of the upgrade unit, shared with velkor-pack: the
// package format (header layout, constants), the package key, the streamed
// data passes over a read-only mapping, the verification rules, decryption,
// the archive member check and the optional Ed25519 signatures.
//
// Everything works on the caller's storage and the process-wide derived key,
// which is made once (key_schedule_once) and only read afterwards, so the
// functions may run in several threads at once.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "root/result.h"
#include "velkor.h"

namespace velkor::upgrade {

inline constexpr uint32_t TAG = 0x9A5BA57C;
inline constexpr uint32_t MAGIC_FIRMWARE = 0x8C790AFE;
inline constexpr uint32_t MAGIC_POWER = 0x22FA87BD;
inline constexpr size_t HEADER_LEN = 184;
inline constexpr size_t CRC_LEN = 180;    // header bytes covered by ih_hcrc
inline constexpr size_t SIGNED_LEN = 36;  // header bytes covered by a signature
inline constexpr size_t RESERVED_OFF = 52;
inline constexpr size_t SIGNATURE_LEN = 64;
// Reserved word 16 (bytes 116..119, right behind the signature) holds this
// marker when the package is signed: "VSG1" in little-endian byte order.
inline constexpr uint32_t SIGNATURE_MARKER = 0x31475356;
inline constexpr size_t SIGNATURE_MARKER_WORD = 16;
inline constexpr const char* KEY_FILE = "/etc/upgrade.key";

// ---- header ----
image_header_t decode_header(const uint8_t* p);
void encode_header(const image_header_t& h, uint8_t* p);
uint32_t header_crc(const uint8_t* p);  // crc32 of bytes 0..179 from 0xFFFFFFFF
bool is_signed(const image_header_t& h);

// ---- package key ----
using stored_key = std::array<uint8_t, 32>;
// 64 hexadecimal characters and an optional newline; nothing otherwise.
std::optional<stored_key> parse_key_text(std::string_view text);
// Reads a key file at a host path; `error` says why it failed.
std::optional<stored_key> load_key_file(const std::string& host_path, std::string& error);
// The working key: each stored word replaced by 2 * word + its constant.
std::array<uint64_t, 4> transform_key(const stored_key& k);
// The 72 round keys of a stored key.
std::array<uint64_t, 72> round_keys(const stored_key& k);
// The process-wide round keys from /etc/upgrade.key, derived once (also when
// threads race); nullptr when the key file is unusable (logged; the next
// call tries again).
const uint64_t* key_schedule_once();

// ---- the mapped file and its data passes ----
class mapped_file {
 public:
  mapped_file() = default;
  ~mapped_file();
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  // Opens and maps a host path read-only.
  result open(const std::string& host_path);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Calls `fn` on consecutive pieces of [off, off + len) and lets the kernel
  // drop each piece's pages from this process afterwards, so a pass over a
  // large package never holds more than one piece resident.
  bool for_each_piece(size_t off, size_t len,
                      const std::function<bool(const uint8_t*, size_t)>& fn) const;

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// MD5 (and the SHA-512 of a signature check) of the encrypted data in one pass.
struct data_digests {
  std::array<uint8_t, 16> md5{};
  std::array<uint8_t, 64> sha512{};
};
std::optional<data_digests> digest_data(const mapped_file& f, size_t len, bool want_sha512);

// ---- signatures ----
// The signed message: header bytes 0..35 followed by the SHA-512 of the
// encrypted data (the data enters through its digest, so verification
// streams a large package instead of holding it).
std::array<uint8_t, SIGNED_LEN + 64> signed_message(const uint8_t* header,
                                                    const std::array<uint8_t, 64>& data_sha512);
// Checks the signature in the header against a PEM public key file.
result check_signature(const uint8_t* header, const std::array<uint8_t, 64>& data_sha512,
                       const std::string& pubkey_host_path);
// Signs: the 64-byte signature for a PEM private key file.
std::optional<std::array<uint8_t, SIGNATURE_LEN>> make_signature(
    const uint8_t* header, const std::array<uint8_t, 64>& data_sha512,
    const std::string& privkey_host_path, std::string& error);
// The host path of the public key that packages must be signed with, or ""
// when signatures are not required (build setting, else VELKOR_UPGRADE_PUBKEY).
std::string required_pubkey();

// ---- making packages ----
// The package file for `archive` (a gzip tar) with the header fields of `h`
// (tag, sizes, MD5 and CRC are filled in; ih_tag 0 becomes the right tag),
// signed when `sign_key` names a PEM Ed25519 private key.
std::optional<std::vector<uint8_t>> seal_package(image_header_t h, std::vector<uint8_t> archive,
                                                 const stored_key& key, const std::string& sign_key,
                                                 std::string& error);

// ---- verification ----
// The installed supply as the power firmware check sees it.
struct supply_ops {
  int (*get_name)(char* name16);  // the model label, or negative
  int (*get_vender)();
};
const supply_ops& default_supply();
// The supply that upgrade_miner_ok compares with (nullptr: the power HAL's).
void use_supply(const supply_ops* s);
// The installation thread's wait before it runs the installer (1 second;
// tests shorten it).
void set_install_delay(std::chrono::milliseconds d);

struct verify_context {
  time_t now = 0;
  const supply_ops* supply = nullptr;  // nullptr: power packages are not compared
  std::string pubkey;                  // host path; "" when signatures are not required
};

// Verifies the mapped package as the board does; the failure's context says
// which rule refused it. Logs only the supply mismatch line.
result verify_mapped(const mapped_file& f, const verify_context& ctx);

// ---- decryption ----
// Decrypts the data of a verified mapped package with `round_keys` and
// writes its first ih_datasize bytes to the open descriptor, in pieces.
result decrypt_to(const mapped_file& f, const uint64_t* round_keys, int out_fd);

// ---- archive members ----
struct member {
  std::string name;
  char type = '0';   // '0' file, '1' hard link, '2' symlink, '5' directory
  std::string link;  // target of a link
  uint64_t size = 0;
};

// Ordering of member names. A type of the library's own, so that the set
// below stays inside the library like the rest of it.
struct name_less {
  bool operator()(const std::string& a, const std::string& b) const { return a < b; }
};

// A streamed reader of a tar archive that refuses, before anything is
// written, every member that could land outside the extraction directory.
class member_check {
 public:
  // keep: the member list is kept for members() (the board needs only the verdict).
  explicit member_check(bool keep = true) : keep_(keep) {}
  // Feeds the next bytes of the uncompressed archive.
  void feed(const uint8_t* p, size_t n);
  // After the last byte: the verdict (the end marker must have been seen).
  result finish() const;
  bool failed() const { return !error_.empty(); }
  const std::vector<member>& members() const { return members_; }

 private:
  void on_block(const uint8_t* b);
  void on_header(const uint8_t* b);
  void on_meta_done();
  void admit(member m);
  void fail(std::string why);

  enum class state { header, data, meta, end } state_ = state::header;
  std::vector<uint8_t> block_;  // the block being filled
  uint64_t left_ = 0;           // bytes of data (with padding) still to skip or collect
  uint64_t meta_len_ = 0;       // unpadded length of the metadata being collected
  char meta_type_ = 0;          // 'x', 'g', 'L' or 'K'
  std::string meta_;            // its data
  std::optional<std::string> next_path_, next_link_;
  std::optional<uint64_t> next_size_;
  std::set<std::string, name_less> symlinks_;  // normalised names of symlink members
  std::vector<member> members_;
  bool keep_;
  std::string error_;
};

// Lists and checks the gzip tar archive at a host path (gzip -dc in a child
// process, no shell). `members` receives the list when not null.
result check_archive(const std::string& host_path, std::vector<member>* members = nullptr);

}  // namespace velkor::upgrade
