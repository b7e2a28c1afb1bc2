/*
 * Builds and takes apart protocol frames, and carries them over loopback TCP. A request runs from
 * request_frame, which fills in lengths and checksum, through plain_frame for the layout, to
 * aes256_ecb. encrypted_frame enters halfway with a header of the caller's choice, which is how
 * inconsistent frames are made. exchange_bytes sends such bytes and returns the raw answer, and
 * parse_reply splits an answer that is already in plain text.
 */
#include "support/farlink_wire.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace velkor::test {

namespace {
// Least significant byte first, whatever the host's order: 0x7F7F5A5A is stored as 5A 5A 7F 7F.
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}  // namespace

// getline drops the line end and one is added back, so the text ends in a newline even if the file
// does not. A missing file gives just that newline, which default_farlink_key rejects by its
// length.
std::string default_farlink_key_text() {
  std::ifstream in(std::string(VELKOR_SOURCE_DIR) + "/dist/keys/farlinkd.key");
  std::string line;
  std::getline(in, line);
  return line + "\n";
}

farlink_key default_farlink_key() {
  std::string hex = default_farlink_key_text();
  if (hex.size() < 64) throw std::runtime_error("dist/keys/farlinkd.key is missing");
  farlink_key k{};
  // Each pair of hexadecimal digits makes one key byte, so 64 digits fill the 32 bytes.
  for (size_t i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return k;
}

// ECB takes no initialisation vector, hence the null argument. With padding off the output is as
// long as the input, which must be a multiple of 16 bytes. The 16 spare bytes are cut off again by
// the final resize.
std::vector<uint8_t> aes256_ecb(const farlink_key& key, std::span<const uint8_t> in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(),
                                                                  EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  std::vector<uint8_t> out(in.size() + 16);
  int n = 0, m = 0;
  EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size()));
  EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

uint32_t jamcrc(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : bytes) {
    crc ^= c;
    // The term 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the
    // polynomial is applied without a branch. The text "123456789" gives 0x340BC6D9, and empty
    // input leaves 0xFFFFFFFF.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

std::vector<uint8_t> plain_frame(const wire_header& h, std::string_view payload) {
  // Rounds header and payload up to whole cipher blocks: a payload of 5 bytes gives 36 / 16 * 16 =
  // 32, an empty one gives 16.
  std::vector<uint8_t> f((16 + payload.size() + 15) / 16 * 16, 0);
  put32(f.data(), h.magic);
  put32(f.data() + 4, h.command);
  // The lengths come from the header and not from the payload, so a test can make them disagree.
  f[8] = static_cast<uint8_t>(h.auth_len);
  f[9] = static_cast<uint8_t>(h.auth_len >> 8);
  f[10] = static_cast<uint8_t>(h.data_len);
  f[11] = static_cast<uint8_t>(h.data_len >> 8);
  put32(f.data() + 12, h.crc);
  std::memcpy(f.data() + 16, payload.data(), payload.size());
  return f;
}

std::vector<uint8_t> encrypted_frame(const wire_header& h, std::string_view payload,
                                     const farlink_key& key) {
  return aes256_ecb(key, plain_frame(h, payload), true);
}

std::vector<uint8_t> request_frame(uint32_t command, std::string_view auth, std::string_view text,
                                   const farlink_key& key) {
  std::string payload = std::string(auth) + std::string(text);
  wire_header h;
  h.command = command;
  h.auth_len = static_cast<uint16_t>(auth.size());
  h.data_len = static_cast<uint16_t>(text.size());
  // The checksum covers the auth bytes followed by the text, without the header or the zero fill.
  h.crc = jamcrc(payload);
  return encrypted_frame(h, payload, key);
}

wire_header parse_header(const uint8_t* p) {
  return {get32(p), get32(p + 4), get16(p + 8), get16(p + 10), get32(p + 12)};
}

std::optional<wire_reply> parse_reply(std::span<const uint8_t> bytes) {
  if (bytes.size() < 16) return std::nullopt;
  wire_reply r;
  r.head = parse_header(bytes.data());
  // Only data_len counts towards the size, since auth_len carries the status here. Bytes after the
  // data, such as block fill, are left out of `data` but included in `bytes`.
  if (bytes.size() < 16u + r.head.data_len) return std::nullopt;
  r.data.assign(reinterpret_cast<const char*>(bytes.data()) + 16, r.head.data_len);
  r.bytes = bytes.size();
  return r;
}

int listen_loopback(int port, int backlog, int* bound_port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  // getsockname overwrites the address with the one really bound, which is how the port becomes
  // known when 0 was asked for.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  if (bound_port) *bound_port = ntohs(a.sin_port);
  return s;
}

int connect_loopback(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

std::vector<uint8_t> read_until_close(int fd, std::chrono::milliseconds timeout) {
  std::vector<uint8_t> out;
  // The deadline is fixed once and the remaining time worked out again for each poll, so a peer
  // that sends in small pieces cannot stretch the timeout.
  auto end = std::chrono::steady_clock::now() + timeout;
  uint8_t buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // End of stream and a receive error both end the loop, and what arrived before is still
    // returned.
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::vector<uint8_t> exchange_bytes(int port, std::span<const uint8_t> bytes,
                                    std::chrono::milliseconds timeout) {
  int s = connect_loopback(port);
  if (s < 0) return {};
  // MSG_NOSIGNAL keeps a peer that has already closed from killing the test with SIGPIPE. The
  // result of send is ignored because the tests judge the answer. With no bytes, the call only
  // connects and listens.
  if (!bytes.empty()) (void)!::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  auto out = read_until_close(s, timeout);
  ::close(s);
  return out;
}

}  // namespace velkor::test
