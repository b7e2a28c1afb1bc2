// The command texts of farlinkd's configuration commands: numbers, the pool
// groups, the static network (every value an IPv4 address), the password
// change fields with hostile lengths, the shadow line of "admin", the crypt
// salt and the pool-activity test of the pool-change worker.
#include <gtest/gtest.h>

#include <climits>

#include "remote/config_text.h"

using namespace velkor::farlinkd;

namespace {
// Builds one pool group as the command carries it, for example
// "pool1::u::worker1::w::ipadd1::ignored::pwd1::p::endpool1". The ipadd field is part of the
// format, but the parsed pool has no use for it.
std::string group(int n, const std::string& url, const std::string& user, const std::string& pw) {
  std::string d = std::to_string(n);
  return "pool" + d + "::" + url + "::worker" + d + "::" + user + "::ipadd" + d + "::ignored::pwd" +
         d + "::" + pw + "::endpool" + d;
}

// Builds the network command with its markers in the expected order. The first one, "IP::", has no
// leading colons.
std::string network(const std::string& a, const std::string& m, const std::string& b,
                    const std::string& g, const std::string& d) {
  return "IP::" + a + "::netmask::" + m + "::broadcastaddr::" + b + "::gateway::" + g + "::dns::" +
         d + "::enddns";
}
}  // namespace

// Blanks and a sign may precede the digits, and reading stops at the first other character; no
// digits at all gives 0. Results are held to the int range although the type is long: -99999999999
// would fit a 64-bit long but becomes INT_MIN.
TEST(FarlinkdConfigText, LeadingNumber) {
  struct Case {
    std::string text;
    long want;
  } cases[] = {{"1", 1}, {"  -3x", -3}, {"+7", 7}, {"on", 0}, {"", 0}, {"12abc", 12},
               {"99999999999999999999", INT_MAX}, {"-99999999999", INT_MIN}};
  for (const auto& c : cases) EXPECT_EQ(leading_number(c.text), c.want) << c.text;
}

TEST(FarlinkdConfigText, PoolGroups) {
  // Groups are found by their numbered markers, not by position: group 3 comes first in the text
  // and still lands at index 2.
  auto p = parse_pools(group(3, "u3", "w3", "p3") + group(1, "stratum+tcp://a:1", "w.1", "x"));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].url, "stratum+tcp://a:1");
  EXPECT_EQ((*p)[0].user, "w.1");
  EXPECT_EQ((*p)[0].pw, "x");
  EXPECT_EQ((*p)[1].url, "") << "no group: empty";
  EXPECT_EQ((*p)[2].pw, "p3");
  p = parse_pools("");
  // Empty text is valid and yields three empty pools, so a caller cannot take success as proof
  // that a pool was given.
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].url + (*p)[1].url + (*p)[2].url, "");
  // A group without "::endpool2" leaves pool 2 empty.
  std::string g2 = group(2, "u", "w", "p");
  p = parse_pools(g2.substr(0, g2.find("::endpool2")));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[1].url, "");
  // The two characters after each marker are skipped whatever they are.
  p = parse_pools("pool1XXu::worker1YYw::ipadd1::::pwd1ZZp::endpool1");
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)[0].url + "," + (*p)[0].user + "," + (*p)[0].pw, "u,w,p");
  // Refused: markers whose order makes a value end before it starts.
  EXPECT_FALSE(parse_pools("::worker1::w::ipadd1::::pwd1::p::endpool1pool1::u"));
  // Here "::worker1" follows "pool1" directly. Skipping two characters after the marker puts the
  // start of the URL two past its end, so even this small overlap has to be caught before a length
  // is computed. Pool 2 has its end marker in front.
  EXPECT_FALSE(parse_pools("pool1"
                           "::worker1::w::ipadd1::::pwd1::p::endpool1"
                           "::endpool2pool2::u::worker2::w::ipadd2::::pwd2::p"));
  // Widths: URL 511, worker and password 127; no line breaks.
  EXPECT_TRUE(parse_pools(group(1, std::string(511, 'u'), std::string(127, 'w'), std::string(127, 'p'))));
  EXPECT_FALSE(parse_pools(group(1, std::string(512, 'u'), "w", "p")));
  EXPECT_FALSE(parse_pools(group(1, "u", std::string(128, 'w'), "p")));
  EXPECT_FALSE(parse_pools(group(1, "u", "w", std::string(128, 'p'))));
  // A line break in one group refuses the whole command, not just that pool.
  EXPECT_FALSE(parse_pools(group(2, "u\nx", "w", "p")));
  EXPECT_FALSE(parse_pools(group(2, "u", "w\r", "p")));
  p = parse_pools(group(1, "it's $(x) `y`; z|", "w", "p"));
  ASSERT_TRUE(p) << "other characters are values like any";
  EXPECT_EQ((*p)[0].url, "it's $(x) `y`; z|");
}

TEST(FarlinkdConfigText, StaticNetwork) {
  auto v = parse_network(network("10.0.0.2", "255.255.255.0", "10.0.0.255", "10.0.0.1", "8.8.8.8"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->address + " " + v->netmask + " " + v->broadcast + " " + v->gateway + " " + v->dns,
            "10.0.0.2 255.255.255.0 10.0.0.255 10.0.0.1 8.8.8.8");
  // The file lists the gateway before the broadcast address, the reverse of the order in the
  // command. The comparison covers the complete text, tabs and blank lines included, so any change
  // of layout shows here.
  EXPECT_EQ(network_config(*v),
            "config interface 'loopback'\n\toption ifname 'lo'\n\toption proto 'static'\n"
            "\toption ipaddr '127.0.0.1'\n\toption netmask '255.0.0.0'\n\n"
            "config interface 'lan'\n\toption ifname 'eth0'\n\toption proto 'static'\n"
            "\toption ipaddr '10.0.0.2'\n\toption netmask '255.255.255.0'\n"
            "\toption gateway '10.0.0.1'\n\toption broadcast '10.0.0.255'\n"
            "\toption dns '8.8.8.8'\n\n");
  std::string good = network("1.2.3.4", "255.0.0.0", "1.255.255.255", "1.2.3.1", "1.1.1.1");
  EXPECT_FALSE(parse_network(good.substr(0, good.find("::enddns")))) << "no ::enddns";
  // An empty value is refused here, unlike an empty pool field.
  EXPECT_FALSE(parse_network(network("", "255.0.0.0", "1.2.3.255", "1.2.3.1", "1.1.1.1")));
  // Tried in the broadcast position with the other four values valid, so the bad one decides. A
  // quote or line break would end the quoted option in the text network_config builds. The rest
  // are near misses: three or five parts, a part above 255, a leading zero, blanks, a sign and
  // letters.
  for (const char* bad : {"1.2.3.4'", "1.2.3.4\n\toption proto 'dhcp'", "$(id)", "1.2.3", "1.2.3.4.5",
                          "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4 ", "-1.2.3.4", "a.b.c.d"})
    EXPECT_FALSE(parse_network(network("1.2.3.4", "255.0.0.0", bad, "1.2.3.1", "1.1.1.1"))) << bad;
  // "IP::" comes after "::netmask::", the marker that ends the address.
  EXPECT_FALSE(parse_network("::netmask::1.1.1.1::broadcastaddr::1.1.1.1IP::1.1.1.1::gateway::1.1.1.1"
                             "::dns::1.1.1.1::enddns"))
      << "a marker order that ends a value before it starts";
  for (const char* ok : {"0.0.0.0", "255.255.255.255", "192.168.1.100"}) EXPECT_TRUE(is_dotted_ipv4(ok)) << ok;
}

TEST(FarlinkdConfigText, PasswordChangeFields) {
  // Three lengths, then the texts run together without separators: 5, 3 and 4 cut "user1oldnew1"
  // into "user1", "old" and "new1".
  auto c = parse_password_change("5,3,4,user1oldnew1");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->account + "|" + c->old_pw + "|" + c->new_pw, "user1|old|new1");
  // After the third number the lengths alone decide: "admin,,,a,b,c" is cut into 5, 3 and 5
  // characters, so commas can be part of a password.
  c = parse_password_change("5,,3,,5,admin,,,a,b,c");  // runs of "," and "," in the texts
  ASSERT_TRUE(c);
  EXPECT_EQ(c->account + "|" + c->old_pw + "|" + c->new_pw, "admin|,,,|a,b,c");
  c = parse_password_change("5,0,0,super");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->old_pw + c->new_pw, "");
  // Lengths must not be negative or reach past the text: 5 + 3 + 40 asks for 48 characters where
  // 12 are present. "5,3,4" has no text at all.
  for (const char* bad : {"-1,3,4,user1oldnew1", "5,-3,4,user1oldnew1", "5,3,40,user1oldnew1",
                          "5,3,99999999999,user1oldnew1", "5,32,0,user1", "5,3,4"})
    EXPECT_FALSE(parse_password_change(bad)) << bad;
  // The three lengths add up to 12 and would fit, so it is the 96 characters of the text field
  // itself that are refused.
  EXPECT_FALSE(parse_password_change("5,3,4," + std::string(96, 'x'))) << "a field past 95";
  // An empty command parses to empty fields instead of failing, so the caller has to deal with an
  // empty account name.
  c = parse_password_change("");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->account, "");
}

TEST(FarlinkdConfigText, ShadowLineOfAdminAndSalt) {
  // "sysadmin" ends with the wanted name and "administrator" begins with it, and both come first.
  // A plain search for "admin" would return one of their hashes; the whole first field has to
  // match.
  const std::string shadow =
      "root:*:1:0:99999:7:::\nsysadmin:$6$s1$AAA:1::::::\nadministrator:$6$s2$BBB:1::::::\n"
      "admin:$6$salt$CCC:1:0:99999:7:::\n";
  EXPECT_EQ(shadow_hash(shadow, "admin"), "$6$salt$CCC") << "the line of admin itself";
  EXPECT_FALSE(shadow_hash("root:*:1\n", "admin"));
  EXPECT_FALSE(shadow_hash("admin::1:0\n", "admin")) << "empty hash";
  EXPECT_FALSE(shadow_hash("admin\n", "admin")) << "no second field";
  // The hash may also end at the end of the text, with neither a colon nor a newline after it.
  EXPECT_EQ(shadow_hash("admin:xyz", "admin"), "xyz");
  // The salt runs up to and including the third "$". With fewer of them the hash is returned
  // whole, as for "$1$abc" and "abDES".
  EXPECT_EQ(crypt_salt("$6$salt$CCC"), "$6$salt$");
  EXPECT_EQ(crypt_salt("$1$abc"), "$1$abc");
  EXPECT_EQ(crypt_salt("abDES"), "abDES");
}

TEST(FarlinkdConfigText, PoolActivity) {
  const std::string out =
      "STATUS=S,Msg=2 Pool(s)|POOL=0,Stratum Active=false,x=1|POOL=1,Stratum Active=true|"
      "POOL=2,Stratum Active=truex,y|POOL=3,Stratum Active=,z|";
  // The search must stay inside the pool's own record, which ends at "|": pool 0 says false, and
  // the true of pool 1 must not count for it.
  EXPECT_FALSE(pool_active(out, 0));
  EXPECT_TRUE(pool_active(out, 1));
  EXPECT_TRUE(pool_active(out, 2)) << "begins with true";
  // An empty value followed by another field is not active.
  EXPECT_FALSE(pool_active(out, 3));
  EXPECT_FALSE(pool_active(out, 4)) << "no such pool";
  EXPECT_FALSE(pool_active("", 1));
}
