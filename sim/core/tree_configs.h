// Texts of the configuration files of a fresh tree (see tree_configs.cpp).
#pragma once

#include <string>
#include <string_view>

#include "core/tree.h"

namespace velkor::sim {

std::string md5_upper_hex(std::string_view text);  // the password digest of the accounts
std::string sha512_crypt(std::string_view password);  // a shadow hash with a fresh salt

std::string platform_text(std::string_view name, const gpio_map& g);
std::string eeprom_text(int boards);
std::string cgminer_text(int boards, bool liquid);
std::string powers_uci_text();
std::string powers_ini_text();
std::string pools_text();
std::string fans_text();
std::string permissions_text();
std::string miner_setting_text();
std::string network_text();
std::string system_text();
std::string ostrel_text();
std::string shadow_text();
std::string meminfo_text(long available_kb);

}  // namespace velkor::sim
