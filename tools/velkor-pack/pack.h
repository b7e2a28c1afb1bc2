// velkor-pack's subcommands and what they share: the options of one run,
// the package key, and a temporary file that removes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upgrade_miner_new/package.h"

namespace velkor_pack {

struct options {
  // create
  uint32_t magic = velkor::upgrade::MAGIC_FIRMWARE;
  uint32_t version = 0;
  std::optional<uint32_t> time;  // default: now
  uint32_t expire = 0;
  uint32_t chip = 0, vendor = 0;
  std::string archive;   // a ready gzip tar instead of a directory
  std::string sign_key;  // PEM Ed25519 private key
  // all
  std::string key_file;  // default: /etc/upgrade.key below $VELKOR_ROOT
  // verify
  std::string pubkey;  // PEM public key: require a signature
  std::optional<std::string> supply_name;
  int supply_vendor = 0;
  std::string platform;           // default: $CONTROL_BOARD_PLATFORM
  std::vector<std::string> args;  // positional
};

// The stored key of the key file; prints why and gives nothing on failure.
std::optional<velkor::upgrade::stored_key> load_key(const options& o);

// The whole file at a host path (never mapped below the root).
std::optional<std::string> read_host_file(const std::string& path);

// A file in $TMPDIR (or /tmp) that is removed when the owner goes.
class temp_file {
 public:
  temp_file();
  ~temp_file();
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  std::string path_;
  int fd_ = -1;
};

int cmd_create(const options& o);
int cmd_inspect(const options& o);
int cmd_verify(const options& o);

}  // namespace velkor_pack
