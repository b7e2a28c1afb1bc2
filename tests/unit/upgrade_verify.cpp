// Verification of upgrade packages: every refusal of the header and data
// rules leaves the board untouched; expiry modulo 2^32; the supply check of
// power firmware packages; the key derived once under racing threads; and
// the optional Ed25519 signatures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "support/upgrade_fixture.h"
#include "upgrade_miner_new/package.h"
#include "velkor.h"

using namespace velkor;
using namespace velkor::test;

namespace {

// Starts from a good package, spoils one thing at a time and reads the logged reason to see which
// rule refused it. Where the damage lies in the header, fix_header_crc usually follows, so that
// the CRC cannot be what refuses it. put32 stores header words lowest byte first: 100 becomes 64
// 00 00 00. Later tests vary age, supply and signing key through the options of good_package, and
// the key tests call the upgrade functions directly. An accepted install holds the marker until
// its script ends, so finished() must come before another install that is meant to succeed.
void put32(std::vector<uint8_t>& p, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

struct refusal {
  const char* name;
  const char* reason;  // the rule that refused it, as logged by verify_package
  // Called when the case runs, so package ages count from that moment. The lambdas hold good by
  // reference, so it has to outlive the table.
  std::function<std::vector<uint8_t>()> make;
};

class Verify : public UpgradeTest {};

TEST_F(Verify, EveryRuleRefusesWithoutTouchingTheBoard) {
  const std::vector<uint8_t> good = good_package();
  // The limit of 24 hours is 86400 s: an age of 25 hours is 90000 s and too old, while an age of
  // -3600 s wraps to 4294963696 modulo 2^32 and so counts as expired too.
  const refusal cases[] = {
      {"183 bytes", "shorter than the 184-byte header",
       [&] { return std::vector<uint8_t>(good.begin(), good.begin() + 183); }},
      {"one byte too long", "wrong file size",
       [&] {
         auto p = good;
         p.push_back(0);
         return p;
       }},
      {"mdatasize 100", "data size not a multiple of 32",
       [&] {
         auto p = good;
         // 100 is 3 * 32 + 4, so it breaks the multiple-of-32 rule.
         put32(p, 32, 100);
         fix_header_crc(p);
         return p;
       }},
      {"datasize > mdatasize", "archive larger than the data",
       [&] {
         auto p = good;
         // One byte more than the data that follows the 184-byte header, the smallest excess.
         put32(p, 28, static_cast<uint32_t>(p.size() - 184 + 1));
         fix_header_crc(p);
         return p;
       }},
      {"wrong tag", "wrong tag",
       [&] {
         auto p = good;
         p[0] ^= 1;
         fix_header_crc(p);
         return p;
       }},
      {"wrong magic", "wrong magic",
       [&] {
         auto p = good;
         p[4] ^= 1;
         fix_header_crc(p);
         return p;
       }},
      {"wrong CRC", "header CRC mismatch",
       [&] {
         auto p = good;
         // The CRC is left stale here on purpose, as it is for the reserved byte below.
         p[180] ^= 1;
         return p;
       }},
      {"wrong MD5, right CRC", "MD5 mismatch",
       [&] {
         auto p = good;
         p[40] ^= 1;
         fix_header_crc(p);
         return p;
       }},
      {"data changed", "MD5 mismatch",
       [&] {
         auto p = good;
         // The header CRC does not cover the data, so it still matches and the digest has to catch
         // this.
         p.back() ^= 1;
         return p;
       }},
      {"reserved byte changed", "header CRC mismatch",
       [&] {
         auto p = good;
         p[100] ^= 1;
         return p;
       }},
      {"expired", "expired",
       [&] { return good_package("ZYNQ\n", {.age_seconds = 25 * 3600, .expire = 24}); }},
      {"time in the future", "expired",
       [&] { return good_package("ZYNQ\n", {.age_seconds = -3600, .expire = 24}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_EQ(install(c.make()), 0);
    EXPECT_TRUE(logged("Upgrade package verification failed."));
    // The return value is 0 for any refusal; only the reason proves that the intended rule fired
    // and not an earlier one.
    EXPECT_TRUE(logged(std::string("verify_package: ") + c.reason));
    EXPECT_FALSE(logged("Start decrypting package."));
    EXPECT_FALSE(root.exists("/tmp/upgrade-package.tgz"));
    EXPECT_FALSE(root.exists("/tmp/package_type"));
  }
}

TEST_F(Verify, ExpiryCountsFromTheCreationTime) {
  // An expire of 0 means no limit, so even a package ten years old installs.
  EXPECT_EQ(install(good_package("ZYNQ\n", {.age_seconds = 10 * 365 * 86400, .expire = 0})), 1);
  EXPECT_TRUE(finished());
  EXPECT_EQ(install(good_package("ZYNQ\n", {.age_seconds = 23 * 3600, .expire = 24})), 1);
  EXPECT_TRUE(logged("Upgrade package verification passed."));
}

TEST_F(Verify, PowerPackagesMustNameTheFittedSupply) {
  EXPECT_EQ(install(good_package("ZYNQ\n", {.magic = 0x22FA87BD, .chip = 10, .vendor = 1})), 0);
  EXPECT_TRUE(log.has(LOG_ERR, "Power firmware error(UNIT10 vendor:1), need UNIT11 vendor:1"));
  EXPECT_TRUE(logged("Upgrade package verification failed."));

  // A name without a unit number reads as unit -1, which no longer matches the package for unit 11
  // that would otherwise fit.
  supply_name = "no label";
  log.clear();
  EXPECT_EQ(install(good_package("ZYNQ\n", {.magic = 0x22FA87BD, .chip = 11, .vendor = 1})), 0);
  EXPECT_TRUE(log.has(LOG_ERR, "Power firmware error(UNIT11 vendor:1), need UNIT-1 vendor:1"));

  supply_name = "UNIT11";
  // The unit now matches and the vendor alone differs, so both have to agree.
  EXPECT_EQ(install(good_package("ZYNQ\n", {.magic = 0x22FA87BD, .chip = 11, .vendor = 2})), 0);
  EXPECT_EQ(install(good_package("ZYNQ\n", {.magic = 0x22FA87BD, .chip = 11, .vendor = 1})), 1);
}

TEST_F(Verify, FirmwarePackagesNeverAskTheSupply) {
  EXPECT_EQ(install(good_package("ZYNQ\n", {.chip = 99, .vendor = 7})), 1);
  EXPECT_EQ(supply_calls, 0);
}

TEST_F(Verify, KeyIsDerivedOnceWhileThreadsRace) {
  // Sized in advance, so each thread writes a slot of its own and nothing is reallocated under
  // them.
  std::vector<const uint64_t*> got(8);
  std::vector<std::thread> ts;
  for (auto& g : got) ts.emplace_back([&g] { g = upgrade::key_schedule_once(); });
  for (auto& t : ts) t.join();
  for (auto* g : got) EXPECT_EQ(g, got[0]);
  // Eight null pointers would also be equal, and the words are read through this one next.
  ASSERT_NE(got[0], nullptr);
  // Derived once: a key file changed afterwards is not read again.
  auto before = std::vector<uint64_t>(got[0], got[0] + 72);
  root.write("/etc/upgrade.key", std::string(64, '0') + "\n");
  // The two calls form one range only because both return the same pointer.
  EXPECT_EQ(std::vector<uint64_t>(upgrade::key_schedule_once(), upgrade::key_schedule_once() + 72),
            before);
  // The derivation: twice each word plus its constant, then the schedule.
  std::string error;
  auto k = upgrade::load_key_file(VELKOR_SOURCE_DIR "/dist/keys/upgrade.key", error);
  ASSERT_TRUE(k);
  auto rk = upgrade::round_keys(*k);
  // Deriving the schedule step by step from the key file gives the same words, which ties the
  // cached copy to its source.
  EXPECT_EQ(std::vector<uint64_t>(rk.begin(), rk.end()), before);
  upgrade::stored_key zero{};
  auto w = upgrade::transform_key(zero);
  EXPECT_NE(w[0], w[1]);  // each word has a constant of its own
}

// Upper and lower case both pass, and a single newline may follow; one digit more or less, a
// non-hex character or a second newline is refused.
TEST(UpgradeKey, KeyFileTextIsExactly64HexDigits) {
  EXPECT_TRUE(upgrade::parse_key_text(std::string(64, 'a')));
  EXPECT_TRUE(upgrade::parse_key_text(std::string(64, 'F') + "\n"));
  EXPECT_FALSE(upgrade::parse_key_text(std::string(63, 'a')));
  EXPECT_FALSE(upgrade::parse_key_text(std::string(65, 'a')));
  EXPECT_FALSE(upgrade::parse_key_text(std::string(63, 'a') + "g"));
  EXPECT_FALSE(upgrade::parse_key_text(std::string(64, 'a') + "\n\n"));
}

// ---- signed packages ----

class Signed : public UpgradeTest {
 protected:
  void SetUp() override {
    UpgradeTest::SetUp();
    vendor_priv_ = make_signing_key(root, "vendor").private_pem;
    other_priv_ = make_signing_key(root, "other").private_pem;
    ::setenv("VELKOR_UPGRADE_PUBKEY", "/etc/vendor.pub", 1);
  }
  // The variable belongs to the whole process; left set, it would make later tests refuse their
  // unsigned packages.
  void TearDown() override {
    ::unsetenv("VELKOR_UPGRADE_PUBKEY");
    UpgradeTest::TearDown();
  }
  std::string vendor_priv_, other_priv_;
};

TEST_F(Signed, OnlyTheVendorsSignatureIsAccepted) {
  auto tampered = good_package("ZYNQ\n", {.sign_key = vendor_priv_});
  // Changes one byte of the signature; with the CRC renewed, only the signature check can object.
  tampered[52 + 10] ^= 1;
  fix_header_crc(tampered);
  auto resigned = good_package("ZYNQ\n", {.sign_key = other_priv_});
  const std::pair<const char*, std::vector<uint8_t>> refused[] = {
      {"unsigned", good_package()},
      {"signed by another key", resigned},
      {"signature changed", tampered},
  };
  for (const auto& [name, pkg] : refused) {
    SCOPED_TRACE(name);
    log.clear();
    EXPECT_EQ(install(pkg), 0);
    EXPECT_TRUE(logged("Upgrade package verification failed."));
  }
  // Comes last because a successful install leaves the marker in place for a while, and the
  // refusals must not be due to that.
  EXPECT_EQ(install(good_package("ZYNQ\n", {.sign_key = vendor_priv_})), 1);
}

TEST_F(Signed, WithoutTheSettingSignaturesAreNotExamined) {
  ::unsetenv("VELKOR_UPGRADE_PUBKEY");
  auto pkg = good_package("ZYNQ\n", {.sign_key = other_priv_});
  EXPECT_EQ(install(pkg), 1);
  EXPECT_TRUE(finished());
  // A garbled signature with a right CRC: the reserved words stay unexamined.
  pkg[60] ^= 0xFF;
  fix_header_crc(pkg);
  EXPECT_EQ(install(pkg), 1);
}

TEST_F(Signed, AMissingPublicKeyRefusesEverything) {
  ::setenv("VELKOR_UPGRADE_PUBKEY", "/etc/absent.pub", 1);
  // The package is properly signed, so this shows that a key file that cannot be read is not
  // treated like an absent setting.
  EXPECT_EQ(install(good_package("ZYNQ\n", {.sign_key = vendor_priv_})), 0);
  EXPECT_TRUE(logged("Upgrade package verification failed."));
}

}  // namespace
