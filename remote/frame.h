// The remote management wire protocol, shared by farlinkd and farlink: the
// request frame (AES-256-ECB over a 16-byte header, the authentication text,
// the command text and zero fill), the unencrypted reply frame, the status
// codes, the protocol key file and the splitting of "|"-separated texts.
//
// Everything here works on caller storage and reads only the expanded key
// schedule and the CRC table, both written once at start-up, so any number
// of threads may use it at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::farlink {

inline constexpr uint32_t FRAME_MAGIC = 0x7F7F5A5A;
inline constexpr size_t HEADER_LEN = 16;
inline constexpr size_t DATA_MAX = 4096;                    // payload and fill, or reply data
inline constexpr size_t FRAME_MAX = HEADER_LEN + DATA_MAX;  // 4112: every frame buffer
inline constexpr uint32_t COMMAND_COUNT = 20;               // codes 0..19
inline constexpr uint32_t API_VERSION = 6;
inline constexpr size_t KEY_LEN = 32;                       // AES-256
inline constexpr const char* KEY_FILE = "/etc/farlinkd.key";

enum status : uint16_t {
  STATUS_DONE = 0,
  STATUS_FAILED = 1,
  STATUS_BAD_FRAME = 2,
  STATUS_BAD_SELECTOR = 3,
  STATUS_BAD_ARGUMENT = 4,
  STATUS_WRONG_PASSWORD = 5,
  STATUS_NOT_PERMITTED = 6,
  STATUS_NOT_RECEIVED = 7,
};

// A short text for a status code ("done", "frame rejected" ...); "unknown"
// for codes outside the table.
const char* status_text(unsigned status);

// The 16-byte header. In a request `word8` is the auth length A and `word10`
// the data length B; in a reply `word8` is the status and `word10` the reply
// data length. Integers are little-endian on the wire.
struct header {
  uint32_t magic = FRAME_MAGIC;
  uint32_t command = 0;
  uint16_t word8 = 0;
  uint16_t word10 = 0;
  uint32_t crc = 0;
};

header read_header(const uint8_t* p);
void write_header(uint8_t* p, const header& h);
void put_u16(uint8_t* p, uint16_t v);
void put_u32(uint8_t* p, uint32_t v);
uint16_t get_u16(const uint8_t* p);
uint32_t get_u32(const uint8_t* p);

// 16 + A + B rounded up to a multiple of 16 (computed without overflow).
size_t frame_length(size_t auth_len, size_t data_len);

// crc32 started from 0xFFFFFFFF without final XOR (CRC-32/JAMCRC).
uint32_t payload_crc(const uint8_t* payload, size_t len);

// The expanded AES-256 key schedule. aes_init() sets the process-wide key
// size, so one process works with one schedule, made once before threads
// start; the storage lives for the life of the process.
using schedule = uint8_t*;
// Expands `key`; nullptr when the schedule cannot be allocated.
schedule expand_key(const std::array<uint8_t, KEY_LEN>& key);
// Wipes and frees a schedule of expand_key (for a program that ends).
void release_key(schedule w);

// Parses a key file's text: exactly 64 hexadecimal characters, then an
// optional newline. Nothing on any other text.
std::optional<std::array<uint8_t, KEY_LEN>> parse_key(std::string_view text);

// Reads and parses a key file at a host path (already mapped below the root
// by the caller where it is a board path). On failure, `error` says why.
std::optional<std::array<uint8_t, KEY_LEN>> load_key(const std::string& host_path,
                                                      std::string& error);

// Splits at `sep`; a run of separators counts as one, so empty fields are
// not counted. The views point into `text`.
std::vector<std::string_view> split_runs(std::string_view text, char sep);

// "target|second|user|password".
std::string auth_text(std::string_view target, std::string_view second, std::string_view user,
                      std::string_view password);

// An encrypted request frame with a correct CRC; nothing when 16 + A + B
// exceeds FRAME_MAX.
std::optional<std::vector<uint8_t>> encode_request(uint32_t command, std::string_view auth,
                                                   std::string_view text, schedule w);

// An encrypted frame with the header fields exactly as given (for tests and
// `farlink raw`): the payload follows the header, zero fill up to a multiple
// of 16, at most FRAME_MAX bytes (the payload is cut to fit).
std::vector<uint8_t> encode_frame(const header& h, std::string_view payload, schedule w);

// A reply as received.
struct reply {
  header head;  // word8 = status, word10 = data length
  std::string data;
};

// Decodes a reply; nothing when fewer than 16 bytes, or fewer than 16 + data
// length bytes, arrived.
std::optional<reply> decode_reply(std::span<const uint8_t> bytes);

}  // namespace velkor::farlink
