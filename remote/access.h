// Access control of farlinkd: the appliance's own address, the permission
// levels with their command masks, and the password digests stored in
// /etc/config/permissions (section "default", options <account>_perm and
// <account>_pwd). Every call reads the file afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::farlinkd {

inline constexpr const char* PERMISSIONS_FILE = "/etc/config/permissions";
inline constexpr const char* PERMISSIONS_SECTION = "default";

// The command mask of a level (0, 1, 2 or 255); nothing for any other level.
std::optional<uint32_t> level_mask(long level);

// Commands 0 (API version) and 4 (change password, which checks the old
// password itself) are served without the level and password checks.
bool served_to_everyone(uint32_t command);

// The dotted-decimal IPv4 address of `iface`, or "" when it has none or the
// query fails.
std::string iface_ipv4(const std::string& iface);

// The level option of `user`; -1 when it is missing.
long read_level(std::string_view user);

// MD5 of the password's bytes as 32 uppercase hexadecimal characters.
std::string password_digest(std::string_view password);

// True when `user` has a stored digest and it equals the digest of `password`
// (compared in constant time).
bool password_matches(std::string_view user, std::string_view password);

}  // namespace velkor::farlinkd
