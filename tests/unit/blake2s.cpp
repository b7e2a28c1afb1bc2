// BLAKE2s: published vectors and the RFC self-test, OpenSSL at every length
// across the two-block buffer, keyed/salted/personalised digests computed
// with Python's hashlib, streaming in every split, the parameter checks and
// the buffering rule, on every implementation this machine runs.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "crypto/blake2s_impl.h"
#include "support/json_vectors.h"
#include "support/variants.h"
#include "velkor.h"

using namespace velkor::test::json;
using velkor::test::supported_impls;
using velkor::test::UseImpl;

namespace {

// Digests from Python's hashlib.blake2s over pattern bytes (i*7+3)&0xff;
// key bytes are 0x40, 0x41 ...; salt and personalisation zero-padded.
struct Hashlib {
  // Both in bytes; a keylen of 0 means no key.
  int outlen, keylen;
  // Given as hex of at most 16 digits, because each field of the parameter block holds 8 bytes.
  const char *salt, *personal;
  // last_node goes into the state's flag of that name; len is the number of input bytes taken from
  // sevens().
  int last_node, len;
  const char* digest;
};
// Six parameter sets, each over the same nine lengths. The lengths lie around the ends of the
// first and second 64-byte block, plus 0, 1 and a long input of 1000 bytes.
const Hashlib kHashlib[] = {
    {32, 32, "", "", 0, 0, "a206644345f764dc626eab1d181b75db50fa708a7a9956fd1e4e15763e7c7ac2"},
    {32, 32, "", "", 0, 1, "ebfc796626a0687f2359d8de87e3a05d398da2e7e4a90c286f8c433d78f36c7b"},
    {32, 32, "", "", 0, 63, "6a000d4048164292e6b1ba1db1ad87201007d3f28d43b4a3fcc5b0f8d630e84b"},
    {32, 32, "", "", 0, 64, "f8e590c13bd9181c277cacadbae194b21b745aff41cec9b27220cbdc8ac56ea7"},
    {32, 32, "", "", 0, 65, "e7ed5719169bfdb4039c6e79e56c827360d64c41541fac7b1eb7fb0679a57d58"},
    {32, 32, "", "", 0, 127, "054ae898ee9431e1b145a56076520baa6555d9cb3957e7eed0827b1f9d42e8f4"},
    {32, 32, "", "", 0, 128, "106e0b4a7a9abded58872b42c4346af703e6cb7a32d0056ca262d930ea038f57"},
    {32, 32, "", "", 0, 129, "3d11484f58b2c466952e7ca50b4ad9f89b5974987a93746c15b52bf9709e4b0d"},
    {32, 32, "", "", 0, 1000, "5234de04e583d01374762b5d2223eb56f1cfcc8be8e587d4f04324a959c62d43"},
    {16, 1, "", "", 0, 0, "f0e8ed252b4e225b03def2bbc4c1ab97"},
    {16, 1, "", "", 0, 1, "15473236398b7bddf4e881cfa30eeabd"},
    {16, 1, "", "", 0, 63, "7bf361fa777e9b2697b8e4970f4aaaec"},
    {16, 1, "", "", 0, 64, "3dc6880d038b57fc54435aa5e0a67b9b"},
    {16, 1, "", "", 0, 65, "edc1f63021c50a4ddbfbe2608216a311"},
    {16, 1, "", "", 0, 127, "284f3a595b589646cfd31d9ffe828879"},
    {16, 1, "", "", 0, 128, "cdea86a9b820df22153e8ece988ee3db"},
    {16, 1, "", "", 0, 129, "27e658414edd854c6f671f3f73c36e55"},
    {16, 1, "", "", 0, 1000, "35a07bbd71b347a89761b24ba8e90cfd"},
    {20, 16, "73616c7473616c74", "", 0, 0, "c08fdfa355bd8218c60cb97937f8f937c7d082b2"},
    {20, 16, "73616c7473616c74", "", 0, 1, "39522a473da275e275eb4f6f6d60de551e62fe76"},
    {20, 16, "73616c7473616c74", "", 0, 63, "eb8337c0dbe47aedae021637d38691376e425f29"},
    {20, 16, "73616c7473616c74", "", 0, 64, "cfec74f28938b1224d26a9484b414b21391a0fec"},
    {20, 16, "73616c7473616c74", "", 0, 65, "0810604027b632d726755b5c48c037e461f7df11"},
    {20, 16, "73616c7473616c74", "", 0, 127, "aa55652566730ce589e16445ac4baafccfe7d361"},
    {20, 16, "73616c7473616c74", "", 0, 128, "6f6adf91a5f2a18746a782bf692dfc661d8d6ba8"},
    {20, 16, "73616c7473616c74", "", 0, 129, "cab6a0dada505895bb9cc4af84856533da422c8b"},
    {20, 16, "73616c7473616c74", "", 0, 1000, "3a7daf68b651b4e626f1c5115295255226c23a36"},
    {32, 0, "", "706572736f6e616c", 0, 0, "21868ab0b3726fcf6febc6d00e2ce8cd51277f80293dc9f1c9173cc9c360023f"},
    {32, 0, "", "706572736f6e616c", 0, 1, "dac9c91f8781319b2ff2e26910fe68874c9b61d7e30e6dbd4beacfbbd819c9af"},
    {32, 0, "", "706572736f6e616c", 0, 63, "cadc51ba93a3e83d7c5aa382d5a70f1776ce794f352551a19aaa114a93f26f42"},
    {32, 0, "", "706572736f6e616c", 0, 64, "2d862cce2cbc0f54d8ff4d36dc6a2245d568005aeda58a3b103295250bc76c52"},
    {32, 0, "", "706572736f6e616c", 0, 65, "7b6fdeaad8aa56a5d0e1a0497ada7267e75552863dccf03400dceca3fdedd855"},
    {32, 0, "", "706572736f6e616c", 0, 127, "dbc99fe7663dafae09883eea860d308f898d87238b798ffef96ef0465c4fe0c7"},
    {32, 0, "", "706572736f6e616c", 0, 128, "3e23242442bb9a9fc2e9348c5c727ecd14905285513d2d812562a708f347321d"},
    {32, 0, "", "706572736f6e616c", 0, 129, "544e7cd141f176e3f507401918a64f270844fafc3b334536a38eb1a712231aa8"},
    {32, 0, "", "706572736f6e616c", 0, 1000, "113635a89e33117c77bc5e719a689fa07ea3a8cb304d7905c28a283f5ea9819c"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 0, "bd1c79dcfb1451e37274e37b0c0a215e88d081394d81262c91e4e8e9"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 1, "c953c2ed22d4fbad50b14b4d315ffc5a523188bd37d7cde4b6e5e6e0"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 63, "8a37c818cd2daafb2642e1183bfb4290f65dd488bf30fdedd9894d11"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 64, "c56a87e9b28d6677f00c7ad46c3e14f863316fec2b10f6f9515eee8b"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 65, "2d1ae8af01778bc7725e03fb553578dd6beb141843a180c2c275c12d"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 127, "bc0fcb4e456e6fd502a55d25c06467875eaf91af8d9f4a3fd9c1d581"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 128, "148df4f3812b001c3ab31e712df84ca85019f3af668d382d8159942b"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 129, "80b8ec34abe40d999aa6c3d05b4c9c3f8ce55fdb971523c0e063ad48"},
    {28, 7, "4e61436c00010203", "70657273ff0011", 0, 1000, "7b370790ddb86fa88dc63f9ed40a7f52e5d28b2c5ef9389a8c736de3"},
    {32, 0, "", "", 1, 0, "24fc113c3dbe8c84493c7040aeaf0d68cc3b7bab0dcdae49dbbb4a70259d5c36"},
    {32, 0, "", "", 1, 1, "e72ff073ead3a5e6825cac8e0135a66894041b918c64eea3fdb19eb2081ba3e0"},
    {32, 0, "", "", 1, 63, "62547acb22fc2b438dceb7f0450e3a1442360702f2a3770b5d4a254916322193"},
    {32, 0, "", "", 1, 64, "88824566d865dbf43c2b1fbaa52d1e5a836aeec53642733625f43d4858b2614e"},
    {32, 0, "", "", 1, 65, "95df0225b53486a037e73cfc3ff6a99d38952c253ab614f787f0e4272b78999b"},
    {32, 0, "", "", 1, 127, "5ceab59da4ddd780ffaccc8705811fbcb754828e4da1b57fe1d20889989e9ced"},
    {32, 0, "", "", 1, 128, "1477c461edcf4b7ea130d8177b603350368729ec5e2057c6d844139b7d12dc0b"},
    {32, 0, "", "", 1, 129, "554bee321cdd9e2905a5d7f4cb1a7cd00877673d7d62107cf3cc90dd12114cce"},
    {32, 0, "", "", 1, 1000, "27c24259b2b26e6d41f0bb01968d590396311117641295e5a92e8f0ef672f8a8"},
};

// Has to produce the same bytes the table was computed from. The cast wraps at 256: index 36 gives
// 255 and index 37 gives 6.
Bytes sevens(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

// A pointer to the input that is never null: the one-shot refuses an absent
// input even when it is empty.
const uint8_t* in(const Bytes& m) {
  // data() of an empty vector may be null, so an empty message points at this byte instead; with
  // length 0 it serves only as an address. It is static so that the pointer stays valid after the
  // return.
  static const uint8_t none = 0;
  return m.empty() ? &none : m.data();
}

// Unkeyed one-shot digest in hex. outlen can be at most 32, the size of the buffer.
std::string ours(const Bytes& m, std::size_t outlen = 32) {
  uint8_t d[32];
  EXPECT_EQ(blake2s(d, in(m), nullptr, static_cast<uint8_t>(outlen), m.size(), 0), 0);
  return hex(d, outlen);
}

// An independent result to compare with; it is always the unkeyed 32-byte digest.
std::string openssl(const uint8_t* p, std::size_t n) {
  uint8_t d[32];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(p, n, d, &len, EVP_blake2s256(), nullptr), 1);
  return hex(d, len);
}

// The RFC 7693 self-test input generator.
Bytes selftest_seq(std::size_t len, uint32_t seed) {
  Bytes out(len);
  // The sequence adds its last two values, relies on unsigned wrap-around and outputs the top
  // byte. With seed 1 the first sum is 0xDEAD4BAE, so the first byte is DE.
  uint32_t a = 0xDEAD4BADu * seed, b = 1;
  for (auto& o : out) {
    const uint32_t t = a + b;
    a = b;
    b = t;
    o = static_cast<uint8_t>(t >> 24);
  }
  return out;
}

// Condenses many digests into one: four output lengths times six input lengths, each without and
// with a key, make 48 digests, and all of them are fed into a single running hash. One wrong
// digest, or a change in their order, changes the result.
std::string selftest_grand_hash() {
  blake2s_state ctx;
  EXPECT_EQ(blake2s_init(&ctx, 32), 0);
  for (uint8_t outlen : {16, 20, 28, 32})
    for (std::size_t inlen : {0u, 3u, 64u, 65u, 255u, 1024u}) {
      const Bytes data = selftest_seq(inlen, static_cast<uint32_t>(inlen));
      uint8_t md[32];
      EXPECT_EQ(blake2s(md, in(data), nullptr, outlen, inlen, 0), 0);
      // Has to come before the keyed call, which overwrites md.
      blake2s_update(&ctx, md, outlen);
      // The key is as long as the digest, and its length is also its seed.
      const Bytes key = selftest_seq(outlen, outlen);
      EXPECT_EQ(blake2s(md, in(data), key.data(), outlen, inlen, outlen), 0);
      blake2s_update(&ctx, md, outlen);
    }
  uint8_t res[32];
  EXPECT_EQ(blake2s_final(&ctx, res, 32), 0);
  return hex(res, 32);
}

// Runs each test once per supported implementation. The member selects it when the fixture is
// constructed, before SetUp, and its destructor returns to the automatic choice after the test.
class Blake2s : public testing::TestWithParam<std::string> {
 protected:
  // The parameters list supported implementations only, so a refused choice is a failure here and
  // not a reason to skip.
  void SetUp() override { ASSERT_TRUE(use_.ok()) << GetParam(); }
  UseImpl use_{velkor::crypto::blake2s_use, velkor::crypto::blake2s_use_best, GetParam()};
};

TEST_P(Blake2s, PublishedVectorsAndSelfTest) {
  const auto doc = load_vectors("blake2s");
  ASSERT_TRUE(doc);
  size_t i;
  json_t* v;
  int checked = 0;
  json_array_foreach(json_object_get(doc.get(), "vectors"), i, v) {
    const std::string expected = json_str(v, "expected");
    // The file holds two kinds of entry: a direct call with message, key and output length, and
    // the self-test, whose inputs are generated here.
    if (json_str(v, "function") == "blake2s") {
      const Bytes m = input_bytes(v, "message"), key = input_bytes(v, "key");
      const auto outlen = static_cast<uint8_t>(json_int(json_object_get(v, "inputs"), "outlen"));
      uint8_t d[32];
      // An entry without a key passes null, the unkeyed form of the call.
      ASSERT_EQ(blake2s(d, in(m), key.empty() ? nullptr : key.data(), outlen, m.size(),
                        static_cast<uint8_t>(key.size())), 0);
      EXPECT_EQ(hex(d, outlen), expected) << json_str(v, "name");
    } else {
      EXPECT_EQ(selftest_grand_hash(), expected) << json_str(v, "name");
    }
    checked++;
  }
  // Guards against a loop that compared nothing; it has to change when entries are added to the
  // file.
  EXPECT_EQ(checked, 2);
}

TEST_P(Blake2s, MatchesOpenSslAtEveryLengthAcrossTheBuffer) {
  const Bytes m = pattern(5000);
  // Goes past the 128 bytes the buffer holds and on through further blocks, so that every fill
  // level occurs.
  for (std::size_t n = 0; n <= 300; n++)
    EXPECT_EQ(ours(Bytes(m.begin(), m.begin() + static_cast<long>(n))), openssl(m.data(), n)) << n;
  // One long input in a single call, where nearly all blocks are compressed before the final one.
  EXPECT_EQ(ours(m), openssl(m.data(), m.size()));
}

// Key, salt and personalisation go through the parameter block, as a caller
// of blake2s_init_param does; the keyless rows also through the one-shot.
TEST_P(Blake2s, MatchesHashlibWithKeySaltAndPersonalisation) {
  for (const auto& c : kHashlib) {
    blake2s_param P{};
    P.digest_length = static_cast<uint8_t>(c.outlen);
    P.key_length = static_cast<uint8_t>(c.keylen);
    // Fanout 1 and depth 1 stand for plain sequential hashing; the tree fields stay zero from the
    // initialiser.
    P.fanout = 1;
    P.depth = 1;
    const Bytes salt = unhex(c.salt), personal = unhex(c.personal), m = sevens(c.len);
    // A shorter salt or personalisation leaves the rest of its field zero: 7 bytes keep one zero
    // at the end.
    std::copy(salt.begin(), salt.end(), P.salt);
    std::copy(personal.begin(), personal.end(), P.personal);
    blake2s_state S;
    ASSERT_EQ(blake2s_init_param(&S, &P), 0);
    // Set after the init, because the state holds nothing defined before it, and ahead of the
    // final block, where the flag takes effect.
    S.last_node = static_cast<uint8_t>(c.last_node);
    Bytes key(c.keylen);
    for (int i = 0; i < c.keylen; i++) key[i] = static_cast<uint8_t>(0x40 + i);
    if (c.keylen > 0) {
      // The parameter block records only the key's length. The key itself is hashed as a first
      // full block, filled up with zeros: a 7-byte key is followed by 57 of them.
      Bytes block(64, 0);
      std::memcpy(block.data(), key.data(), key.size());
      ASSERT_EQ(blake2s_update(&S, block.data(), 64), 0);
    }
    // For length 0 the pointer may be null, which blake2s_update accepts when there is nothing to
    // read.
    ASSERT_EQ(blake2s_update(&S, m.data(), m.size()), 0);
    uint8_t d[32];
    ASSERT_EQ(blake2s_final(&S, d, static_cast<uint8_t>(c.outlen)), 0);
    EXPECT_EQ(hex(d, c.outlen), c.digest) << c.keylen << " " << c.salt << " " << c.len;
    // The one-shot has no arguments for salt, personalisation or the last-node flag, so only rows
    // without them can be repeated through it.
    if (salt.empty() && personal.empty() && !c.last_node) {
      ASSERT_EQ(blake2s(d, in(m), key.data(), static_cast<uint8_t>(c.outlen), m.size(),
                        static_cast<uint8_t>(c.keylen)), 0);
      EXPECT_EQ(hex(d, c.outlen), c.digest) << "one-shot " << c.keylen << " " << c.len;
    }
  }
}

TEST_P(Blake2s, StreamedInEverySplitEqualsOneShot) {
  const Bytes m = pattern(300, 4);
  // The lengths lie around one, two and three blocks, where buffering and compression change over.
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 192u, 193u, 300u}) {
    // Compared with OpenSSL and not with the one-shot, so an error shared by both of our own paths
    // would still show.
    const std::string whole = openssl(m.data(), n);
    // Cuts the input into pieces of a, b - a and n - b bytes. The first cut visits every position,
    // the second every fifth one after it. For n = 65 and a = b = 63 the pieces are 63, 0 and 2,
    // so empty updates are covered too.
    for (std::size_t a = 0; a <= n; a++)
      for (std::size_t b = a; b <= n; b += 5) {
        blake2s_state S;
        uint8_t d[32];
        ASSERT_EQ(blake2s_init(&S, 32), 0);
        blake2s_update(&S, m.data(), a);
        blake2s_update(&S, m.data() + a, b - a);
        blake2s_update(&S, m.data() + b, n - b);
        blake2s_final(&S, d, 32);
        // Stops at the first mismatch, since one fault would otherwise be reported for a great
        // many splits.
        ASSERT_EQ(hex(d, 32), whole) << n << " split at " << a << "," << b;
      }
  }
}

// Unsupported implementations are left out of the list, unlike in the AES tests, where they are
// skipped at run time. The name becomes the test's suffix and has to suit gtest.
INSTANTIATE_TEST_SUITE_P(Variants, Blake2s, testing::ValuesIn(supported_impls(velkor::crypto::blake2s_impls())),
                         [](const auto& p) { return p.param; });

TEST(Blake2sApi, ParameterChecks) {
  blake2s_state S;
  // 33 bytes long, so that the length that is one too large still describes real memory.
  const uint8_t key[33] = {1};
  uint8_t out[32];
  // Digest lengths run from 1 to 32; the values just outside are refused and 32 itself is
  // accepted.
  EXPECT_EQ(blake2s_init(&S, 0), -1);
  EXPECT_EQ(blake2s_init(&S, 33), -1);
  EXPECT_EQ(blake2s_init(&S, 32), 0);
  EXPECT_EQ(blake2s_init(nullptr, 32), -1);
  // The keyed init needs a key that is present and 1 to 32 bytes long, and it checks the digest
  // length as well.
  EXPECT_EQ(blake2s_init_key(&S, 32, key, 33), -1);
  EXPECT_EQ(blake2s_init_key(&S, 32, key, 0), -1);
  EXPECT_EQ(blake2s_init_key(&S, 32, nullptr, 16), -1);
  EXPECT_EQ(blake2s_init_key(&S, 0, key, 16), -1);
  EXPECT_EQ(blake2s_init_key(&S, 32, key, 32), 0);
  EXPECT_EQ(blake2s_init_param(&S, nullptr), -1);
  EXPECT_EQ(blake2s(out, nullptr, nullptr, 32, 0, 0), -1) << "absent input, even empty";
  EXPECT_EQ(blake2s(nullptr, key, nullptr, 32, 1, 0), -1);
  EXPECT_EQ(blake2s(out, key, nullptr, 33, 1, 0), -1);
  EXPECT_EQ(blake2s(out, key, key, 32, 1, 33), -1);
  // A null input is an error only when bytes are asked for; with length 0 the update succeeds.
  EXPECT_EQ(blake2s_update(&S, nullptr, 5), -1);
  EXPECT_EQ(blake2s_update(&S, nullptr, 0), 0);
  // The output is at most 32 bytes: a longer request would read past it.
  EXPECT_EQ(blake2s_final(&S, out, 33), -1);
}

TEST(Blake2sApi, AbsentKeyMeansUnkeyedWhateverTheLength) {
  const Bytes m = pattern(100, 5);
  uint8_t a[32], b[32];
  // The key length enters the parameter block, so if the 5 were used despite the null key, this
  // digest would differ from the plain one.
  ASSERT_EQ(blake2s(a, m.data(), nullptr, 32, m.size(), 5), 0);
  ASSERT_EQ(blake2s(b, m.data(), nullptr, 32, m.size(), 0), 0);
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(hex(a, 32), openssl(m.data(), m.size()));
  // The opposite case: a key pointer with length 0 has to give the unkeyed digest too.
  ASSERT_EQ(blake2s(a, m.data(), m.data(), 32, m.size(), 0), 0) << "keylen 0 ignores the key";
  EXPECT_EQ(hex(a, 32), hex(b, 32));
}

// A block is compressed only once more input follows it; the buffer holds
// up to two blocks; the last one always waits for blake2s_final.
TEST(Blake2sApi, BuffersUpToTwoBlocks) {
  const Bytes m = pattern(400, 6);
  // For each row buflen plus counted equals total. At 128 both blocks still wait; byte 129 lets
  // one block go, which leaves 65 buffered and 64 counted. At 400, five blocks or 320 bytes are
  // done and 80 remain.
  struct Step { std::size_t total, buflen; uint32_t counted; } steps[] = {
      {64, 64, 0}, {128, 128, 0}, {129, 65, 64}, {192, 128, 64}, {193, 65, 128}, {400, 80, 320}};
  for (const auto& s : steps) {
    blake2s_state S;
    ASSERT_EQ(blake2s_init(&S, 32), 0);
    // The whole input goes in with one call, so the update itself has to keep the last bytes back.
    blake2s_update(&S, m.data(), s.total);
    EXPECT_EQ(S.buflen, s.buflen) << s.total;
    EXPECT_EQ(S.t[0], s.counted) << s.total;
  }
}

TEST(Blake2sApi, CompressUsesTheCurrentCounterAndFlags) {
  const Bytes m = pattern(128, 7);
  blake2s_state S;
  ASSERT_EQ(blake2s_init(&S, 32), 0);
  // blake2s_compress does not advance the counter, so the caller sets it first, and the count
  // includes the block about to be compressed.
  S.t[0] = 64;
  ASSERT_EQ(blake2s_compress(&S, m.data()), 0);
  // Puts the second block where an update would have left it; the final call then counts it to 128
  // and finishes, so the digest has to equal that of an ordinary 128-byte message.
  std::memcpy(S.buf, m.data() + 64, 64);
  S.buflen = 64;
  uint8_t d[32];
  ASSERT_EQ(blake2s_final(&S, d, 32), 0);
  EXPECT_EQ(hex(d, 32), openssl(m.data(), m.size()));
}

TEST(Blake2sApi, ExportedTables) {
  // Spot checks at the ends of the tables, which would reveal a shifted or cut-off copy.
  EXPECT_EQ(blake2s_IV[0], 0x6A09E667u);
  EXPECT_EQ(blake2s_IV[7], 0x5BE0CD19u);
  EXPECT_EQ(blake2s_sigma[1][0], 14);
  EXPECT_EQ(blake2s_sigma[9][15], 0);
  for (const auto& row : blake2s_sigma) {
    // One bit per value seen. A row has 16 entries, so all of the bits 0 to 15 can be set only if
    // no value occurs twice.
    unsigned seen = 0;
    for (uint8_t x : row) seen |= 1u << x;
    EXPECT_EQ(seen, 0xFFFFu) << "each row is a permutation";
  }
}

}  // namespace
