// The wire protocol code shared by farlinkd and farlink (remote/frame.h)
// against the independent reference of tests/support (OpenSSL EVP AES-256,
// a CRC loop of its own), the key file, field splitting and the password
// digest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "remote/access.h"
#include "remote/frame.h"
#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"
#include "support/temp_root.h"
#include "velkor.h"

using namespace velkor;
namespace proto = velkor::farlink;

namespace {
// Encoding a request needs the CRC table, so it is built here before the schedule is handed out.
// The key is expanded once, on the first call, and the static schedule is shared by the tests.
proto::schedule default_schedule() {
  make_crc_table();
  static proto::schedule w = proto::expand_key(test::default_farlink_key());
  return w;
}

TEST(FarlinkFrame, RequestsEqualTheReferenceByteForByte) {
  // `len` is the 16-byte header plus auth and text, rounded up to a whole AES block of 16: 16 + 15
  // + 1 = 32 needs no fill, 16 + 1 = 17 becomes 32, 16 + 20 + 300 = 336 and 16 + 4000 + 96 = 4112.
  struct Case {
    uint32_t code;
    std::string auth, text;
    size_t len;
  } cases[] = {
      {0, "127.0.0.1|x|y|z", "t", 32},               // 16 + A + B = 32: no fill
      {19, "1", "", 32},                              // A + B = 1: 15 bytes of fill
      {2, "127.0.0.1|x|super|pw", std::string(300, 'p'), 336},
      {4, std::string(4000, 'a'), std::string(96, 'b'), 4112},  // the largest frame
  };
  for (const auto& c : cases) {
    auto ours = proto::encode_request(c.code, c.auth, c.text, default_schedule());
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->size(), c.len);
    EXPECT_EQ(*ours, test::request_frame(c.code, c.auth, c.text)) << c.auth.size();
    // and back: the library's decryption gives the plain frame
    std::vector<uint8_t> plain(ours->size());
    aes_inv_cipher(static_cast<uint32_t>(plain.size()), ours->data(), plain.data(), default_schedule());
    // The checksum covers auth and text joined together, without header or fill.
    test::wire_header h{0x7F7F5A5A, c.code, static_cast<uint16_t>(c.auth.size()),
                        static_cast<uint16_t>(c.text.size()), test::jamcrc(c.auth + c.text)};
    EXPECT_EQ(plain, test::plain_frame(h, c.auth + c.text));
  }
  // 4000 + 97 is 4097 bytes of auth and text; the limit is 4096.
  EXPECT_FALSE(proto::encode_request(0, std::string(4000, 'a'), std::string(97, 'b'),
                                     default_schedule()))
      << "one byte more than a frame holds";
}

TEST(FarlinkFrame, RepliesDecodeOnlyWhenComplete) {
  auto bytes = test::plain_frame({0x7F7F5A5A, 19, 5, 4, 0xAABBCCDD}, "");
  // Keeps the bare header, which still promises four bytes of data.
  bytes.resize(16);
  EXPECT_FALSE(proto::decode_reply(bytes)) << "data length 4, no data";
  // Five bytes follow although the header says 4. The surplus "e" is ignored, as fill after the
  // data would be.
  bytes.insert(bytes.end(), {'a', 'b', 'c', 'd', 'e'});
  auto r = proto::decode_reply(bytes);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->head.command, 19u);
  EXPECT_EQ(r->head.word8, 5) << "status";
  // The field is passed on as received: this number is not the checksum of "abcd", and decoding
  // succeeds all the same.
  EXPECT_EQ(r->head.crc, 0xAABBCCDDu);
  EXPECT_EQ(r->data, "abcd");
  // One byte short of a header.
  EXPECT_FALSE(proto::decode_reply(std::span<const uint8_t>(bytes.data(), 15)));
}

TEST(FarlinkFrame, KeyFileText) {
  const std::string hex = "7acf5470a866182dc6a5d619d4d148de4396c955c632c18d17271b96cc82d2e0";
  std::string upper = hex;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(proto::parse_key(hex + "\n"), test::default_farlink_key());
  EXPECT_EQ(proto::parse_key(hex), test::default_farlink_key());
  EXPECT_EQ(proto::parse_key(upper + "\n"), test::default_farlink_key());
  // The form is strict: exactly 64 hex digits and at most one newline at the end. One digit fewer
  // or more, a second newline, a blank, a letter outside the hex range, no text and a leading
  // newline are refused.
  for (const std::string& bad : {hex.substr(1) + "\n", hex + "0\n", hex + "\n\n", hex + " \n",
                                 "g" + hex.substr(1) + "\n", std::string(), "\n" + hex}) {
    EXPECT_FALSE(proto::parse_key(bad)) << bad;
  }
  test::TempRoot root;
  std::string error;
  EXPECT_FALSE(proto::load_key(root.path("/missing.key"), error));
  EXPECT_NE(error.find("cannot read the protocol key file"), std::string::npos) << error;
  // 62 digits still make whole bytes, 31 of them, so it is the length that is wrong. The message
  // differs from that of an unreadable file.
  root.write("/k", hex.substr(2) + "\n");
  EXPECT_FALSE(proto::load_key(root.path("/k"), error));
  EXPECT_NE(error.find("malformed"), std::string::npos) << error;
  root.write("/k", hex + "\n");
  EXPECT_EQ(proto::load_key(root.path("/k"), error), test::default_farlink_key());
}

TEST(FarlinkFrame, RunsOfSeparatorsCountAsOne) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(proto::split_runs("a|b|c|d", '|'), (V{"a", "b", "c", "d"}));
  // Empty fields vanish, also at either end, so a field left empty moves the later ones forward:
  // "a||b" has "b" as its second field, not its third.
  EXPECT_EQ(proto::split_runs("a||b|||c|", '|'), (V{"a", "b", "c"}));
  EXPECT_EQ(proto::split_runs("||a", '|'), (V{"a"}));
  EXPECT_EQ(proto::split_runs("|||", '|'), V{});
  EXPECT_EQ(proto::split_runs("", '|'), V{});
}

TEST(FarlinkFrame, PasswordDigestIsUppercaseMd5) {
  EXPECT_EQ(farlinkd::password_digest("admin"), "218F60A4646382DF68F2993D74C3FB8C");
  EXPECT_EQ(farlinkd::password_digest(""), "D495655882F9D46F63A4F23FEACB0C09");
  // The explicit length keeps the NUL inside the string; without it the constructor would stop
  // after "a". The digest has to cover all three bytes.
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(farlinkd::password_digest(with_nul), test::md5_upper_hex(with_nul));
}

}  // namespace
