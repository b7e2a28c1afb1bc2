// An independent reference of the remote management wire protocol for
// tests: AES-256-ECB through OpenSSL's EVP interface, CRC-32/JAMCRC by a
// bitwise loop of its own, frames laid out byte by byte. Tests build frames
// here (also broken ones) so that the daemon's and farlink's own frame code
// is checked against something that does not share it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::test {

using farlink_key = std::array<uint8_t, 32>;

// The build's default protocol key (dist/keys/farlinkd.key of the checkout).
farlink_key default_farlink_key();
std::string default_farlink_key_text();

// AES-256-ECB over whole 16-byte blocks (no padding).
std::vector<uint8_t> aes256_ecb(const farlink_key& key, std::span<const uint8_t> in, bool encrypt);

// CRC-32/JAMCRC: reflected 0xEDB88320, start 0xFFFFFFFF, no final XOR.
uint32_t jamcrc(std::string_view bytes);

struct wire_header {
  uint32_t magic = 0x7F7F5A5A;
  uint32_t command = 0;
  uint16_t auth_len = 0;   // status in a reply
  uint16_t data_len = 0;
  uint32_t crc = 0;
};

// The header fields of the first 16 bytes at `p`.
wire_header parse_header(const uint8_t* p);

// Header, payload and zero fill to a multiple of 16, unencrypted.
std::vector<uint8_t> plain_frame(const wire_header& h, std::string_view payload);

// A valid encrypted request: lengths and CRC from `auth` and `text`.
std::vector<uint8_t> request_frame(uint32_t command, std::string_view auth, std::string_view text = {},
                                   const farlink_key& key = default_farlink_key());
// Encrypts a frame with the header exactly as given.
std::vector<uint8_t> encrypted_frame(const wire_header& h, std::string_view payload,
                                     const farlink_key& key = default_farlink_key());

struct wire_reply {
  wire_header head;  // auth_len holds the status
  std::string data;
  size_t bytes = 0;  // everything that arrived
};

// The reply in `bytes`; nothing when its header or data is incomplete.
std::optional<wire_reply> parse_reply(std::span<const uint8_t> bytes);

// A listening TCP socket on 127.0.0.1:port (0: any free port), with
// SO_REUSEADDR; -1 when it cannot bind or listen. `bound_port` gets the port.
int listen_loopback(int port, int backlog, int* bound_port = nullptr);

// A connected TCP socket to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// Connects, sends `bytes`, reads until the daemon closes or `timeout`.
std::vector<uint8_t> exchange_bytes(int port, std::span<const uint8_t> bytes,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Reads from `fd` until end of stream or `timeout`.
std::vector<uint8_t> read_until_close(int fd, std::chrono::milliseconds timeout);

}  // namespace velkor::test
