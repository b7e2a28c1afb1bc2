// The request and reply frames of the remote management protocol, the key
// file and the field splitting; see frame.h. Encryption is AES-256 block by
// block through the library's aes_cipher; the payload check is its crc32.
#include "remote/frame.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "root/io.h"
#include "velkor.h"

namespace velkor::farlink {

namespace {
// Builds and encrypts request frames, decodes replies and loads the key. A sender goes through
// load_key, expand_key and encode_request, which takes the CRC over the plain payload before
// encode_frame pads and encrypts it. Integers pass through byte-wise put and get functions, so the
// wire layout does not depend on the host's byte order.
constexpr size_t SCHEDULE_LEN = 240;  // AES-256: 4 x Nb x (Nr + 1)

struct status_row {
  unsigned code;
  const char* text;
};
constexpr status_row STATUS_TEXTS[] = {
    {STATUS_DONE, "done"},
    {STATUS_FAILED, "operation failed"},
    {STATUS_BAD_FRAME, "frame rejected"},
    {STATUS_BAD_SELECTOR, "unknown switch selector"},
    {STATUS_BAD_ARGUMENT, "invalid or missing argument"},
    {STATUS_WRONG_PASSWORD, "wrong password"},
    {STATUS_NOT_PERMITTED, "not permitted"},
    {STATUS_NOT_RECEIVED, "upgrade not received"},
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Lies outside the digit values 0 to 15, so parse_key can detect a bad character by its sign.
  return -1;
}
}  // namespace

const char* status_text(unsigned status) {
  for (const auto& row : STATUS_TEXTS)
    if (row.code == status) return row.text;
  return "unknown";
}

void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* p, uint32_t v) {
  // Lowest byte first: 0x7F7F5A5A is stored as 5A 5A 7F 7F.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
  // Each byte is widened to unsigned before shifting; as a plain int, a byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

header read_header(const uint8_t* p) {
  return {get_u32(p), get_u32(p + 4), get_u16(p + 8), get_u16(p + 10), get_u32(p + 12)};
}

void write_header(uint8_t* p, const header& h) {
  put_u32(p, h.magic);
  put_u32(p + 4, h.command);
  put_u16(p + 8, h.word8);
  put_u16(p + 10, h.word10);
  put_u32(p + 12, h.crc);
}

size_t frame_length(size_t auth_len, size_t data_len) {
  // For A = 20 and B = 5 the sum is 41; adding 15 gives 56, and the integer division and
  // multiplication turn that into 48.
  return (HEADER_LEN + auth_len + data_len + 15) / 16 * 16;
}

uint32_t payload_crc(const uint8_t* payload, size_t len) {
  // crc32 takes a non-const buffer but only reads it.
  return crc32(0xFFFFFFFFu, const_cast<unsigned char*>(payload), static_cast<unsigned>(len));
}

schedule expand_key(const std::array<uint8_t, KEY_LEN>& key) {
  // Has to precede the expansion: it sets the key size and supplies the storage that
  // aes_key_expansion fills.
  uint8_t* w = aes_init(KEY_LEN);
  if (!w) return nullptr;
  std::array<uint8_t, KEY_LEN> copy = key;  // aes_key_expansion takes a non-const key
  aes_key_expansion(copy.data(), w);
  // Writing through a volatile pointer keeps the compiler from dropping the wipe of a local that
  // is not read again.
  volatile uint8_t* v = copy.data();
  for (size_t i = 0; i < copy.size(); ++i) v[i] = 0;
  return w;
}

void release_key(schedule w) {
  if (!w) return;
  volatile uint8_t* v = w;
  for (size_t i = 0; i < SCHEDULE_LEN; ++i) v[i] = 0;
  std::free(w);
}

std::optional<std::array<uint8_t, KEY_LEN>> parse_key(std::string_view text) {
  // Only one newline is removed, so a file ending in "\r\n" is still too long and is refused.
  if (text.size() == 2 * KEY_LEN + 1 && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != 2 * KEY_LEN) return std::nullopt;
  std::array<uint8_t, KEY_LEN> key{};
  for (size_t i = 0; i < KEY_LEN; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first character is the high half: "3f" gives 3 << 4 | 15 = 63.
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return key;
}

std::optional<std::array<uint8_t, KEY_LEN>> load_key(const std::string& host_path,
                                                      std::string& error) {
  io::unique_fd fd(io::get().open(host_path.c_str(), O_RDONLY | O_CLOEXEC, 0));
  if (!fd) {
    error = "cannot read the protocol key file " + host_path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // The spare byte exposes oversized files: 66 bytes or more fill the buffer, and parse_key
  // refuses that length.
  char buf[2 * KEY_LEN + 2];  // one byte more than a valid file holds
  size_t have = 0;
  ssize_t n = 0;
  // A read may return fewer bytes than asked, so reading goes on until end of file, an error or a
  // full buffer.
  while (have < sizeof buf && (n = io::get().read(fd.get(), buf + have, sizeof buf - have)) > 0)
    have += static_cast<size_t>(n);
  // Saved first because closing the descriptor may change errno.
  int err = errno;
  fd.reset();
  if (n < 0) {
    error = "cannot read the protocol key file " + host_path + ": " + std::strerror(err);
    return std::nullopt;
  }
  auto key = parse_key(std::string_view(buf, have));
  // The buffer holds the key as text. It is wiped only after parse_key has copied the bytes out,
  // and also when parsing failed.
  volatile char* v = buf;
  for (size_t i = 0; i < sizeof buf; ++i) v[i] = 0;
  if (!key)
    error = "malformed protocol key file " + host_path +
            " (it must hold 64 hexadecimal characters and a newline)";
  return key;
}

std::vector<std::string_view> split_runs(std::string_view text, char sep) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != sep) ++i;
    // The test drops the empty piece after a trailing separator, so "a||b|" gives just "a" and
    // "b".
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  return fields;
}

std::string auth_text(std::string_view target, std::string_view second, std::string_view user,
                      std::string_view password) {
  std::string s;
  s.reserve(target.size() + second.size() + user.size() + password.size() + 3);
  // An empty part leaves two separators side by side, which split_runs merges, so the parts behind
  // it move up one place for the reader.
  s.append(target).append("|").append(second).append("|").append(user).append("|");
  s.append(password);
  return s;
}

std::vector<uint8_t> encode_frame(const header& h, std::string_view payload, schedule w) {
  // Only the payload is cut; the length fields in `h` go out as given.
  if (payload.size() > DATA_MAX) payload = payload.substr(0, DATA_MAX);
  // The zeroed vector supplies the fill, and its size is a whole number of AES blocks.
  std::vector<uint8_t> out(frame_length(payload.size(), 0), 0);
  write_header(out.data(), h);
  std::memcpy(out.data() + HEADER_LEN, payload.data(), payload.size());
  aes_cipher(static_cast<uint32_t>(out.size()), out.data(), out.data(), w);
  return out;
}

std::optional<std::vector<uint8_t>> encode_request(uint32_t command, std::string_view auth,
                                                   std::string_view text, schedule w) {
  // Checked before the casts below: within this limit both lengths fit 16 bits and encode_frame
  // has nothing to cut.
  if (frame_length(auth.size(), text.size()) > FRAME_MAX) return std::nullopt;
  std::string payload;
  payload.reserve(auth.size() + text.size());
  payload.append(auth).append(text);
  header h;
  h.command = command;
  h.word8 = static_cast<uint16_t>(auth.size());
  h.word10 = static_cast<uint16_t>(text.size());
  // Covers the two texts but not the zero fill, matching the A + B bytes the receiver checks.
  h.crc = payload_crc(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
  return encode_frame(h, payload, w);
}

std::optional<reply> decode_reply(std::span<const uint8_t> bytes) {
  if (bytes.size() < HEADER_LEN) return std::nullopt;
  reply r;
  r.head = read_header(bytes.data());
  // Bytes beyond the announced data length are ignored.
  if (bytes.size() < HEADER_LEN + r.head.word10) return std::nullopt;
  r.data.assign(reinterpret_cast<const char*>(bytes.data()) + HEADER_LEN, r.head.word10);
  return r;
}

}  // namespace velkor::farlink
