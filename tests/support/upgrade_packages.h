// Upgrade packages for tests: tar archives written member by member (so a
// test can make any name, type or link a hostile package would carry),
// gzip through the gzip program, and packages sealed with the library's own
// package code under the checkout's default key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_root.h"

namespace velkor::test {

struct tar_member {
  std::string name;
  char type = '0';      // '0' file, '1' hard link, '2' symbolic link, '5' directory
  std::string content;  // a file's data
  std::string link;     // a link's target
};

// A ustar archive of the members, with its two end blocks.
std::string tar_bytes(const std::vector<tar_member>& members);
// `data` compressed by the gzip program.
std::string gzip_bytes(std::string_view data);

struct package_fields {
  uint32_t magic = 0x8C790AFE;
  int64_t age_seconds = 0;  // ih_time = now - age_seconds
  uint32_t expire = 0;
  uint32_t chip = 0, vendor = 0;
  std::string sign_key;  // PEM private key file: sign
};

// The package file's bytes for a gzip tar.
std::vector<uint8_t> make_package(std::string_view tgz, const package_fields& f = {});
// A firmware package with upgrade.sh (which writes /tmp/installed below the
// root) and a package_type list.
std::vector<uint8_t> good_package(std::string_view package_type = "ZYNQ\n",
                                  const package_fields& f = {});

// Installs the checkout's default package key as /etc/upgrade.key.
void install_upgrade_key(const TempRoot& root);

// A new Ed25519 key pair written as PEM files /etc/<name>.pem (private) and
// /etc/<name>.pub (public) below the root; returns their host paths.
struct signing_key {
  std::string private_pem, public_pem;
};
signing_key make_signing_key(const TempRoot& root, const std::string& name);

// Recomputes ih_hcrc after a test changed header bytes.
void fix_header_crc(std::vector<uint8_t>& package);

}  // namespace velkor::test
