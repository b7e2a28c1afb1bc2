// The subcommands of farlink and the command texts they build; see
// commands.h. The texts follow the daemon's command formats: pools as
// "pool1::URL::worker1::W::ipadd1::::pwd1::P::endpool1" groups, the static
// network as "IP::...::enddns", a password change as the three lengths and
// the three texts, switches as "selector=value", permissions as
// "account=level" items separated by ",".
#include "commands.h"

#include <charconv>
#include <iostream>

namespace farlink_tool {

namespace {
using args_t = std::vector<std::string>;
using builder = bool (*)(const args_t&, request_plan&, std::string&);

// Ties the public description to its argument bounds and builder. plan_request checks the bounds
// before it calls the builder, so builders index their arguments without checks of their own; a
// change to the bounds must keep that true.
struct row {
  subcommand sc;
  size_t min_args, max_args;
  builder build;
};

// Leaves the command text empty. The row still needs a builder, since plan_request calls it
// without a null test.
bool no_text(const args_t&, request_plan&, std::string&) { return true; }

bool one_text(const args_t& a, request_plan& p, std::string&) {
  p.text = a[0];
  return true;
}

bool pools_text(const args_t& a, request_plan& p, std::string& error) {
  // The row allows 0 to 9 arguments, so this leaves zero to three whole pools. No arguments at all
  // is valid and gives an empty text.
  if (a.size() % 3 != 0) {
    error = "set-pools takes URL WORKER PASSWORD for each pool";
    return false;
  }
  for (size_t i = 0; i < a.size(); i += 3) {
    // The number comes from the position, not from the pools written so far: with an empty first
    // URL, the second group is still pool2.
    std::string n = std::to_string(i / 3 + 1);
    if (a[i].empty()) continue;  // an empty URL leaves the pool empty
    // For u, w and p this gives pool1::u::worker1::w::ipadd1::::pwd1::p::endpool1. The address
    // field is left empty, hence the four colons, and groups follow each other without a
    // separator.
    p.text += "pool" + n + "::" + a[i] + "::worker" + n + "::" + a[i + 1] + "::ipadd" + n +
              "::" + "::pwd" + n + "::" + a[i + 2] + "::endpool" + n;
  }
  return true;
}

bool network_text(const args_t& a, request_plan& p, std::string&) {
  p.text = "IP::" + a[0] + "::netmask::" + a[1] + "::broadcastaddr::" + a[2] + "::gateway::" +
           a[3] + "::dns::" + a[4] + "::enddns";
  return true;
}

// "-" reads the value as one line of standard input, out of process lists.
std::string secret_arg(const std::string& arg) {
  if (arg != "-") return arg;
  // At end of input the line stays empty, and the value is then sent with length 0.
  std::string line;
  std::getline(std::cin, line);
  return line;
}

bool passwd_text(const args_t& a, request_plan& p, std::string&) {
  // The declarations are evaluated from left to right, so when both are "-" the first input line
  // is the old password and the second the new one.
  std::string old_pw = secret_arg(a[1]), new_pw = secret_arg(a[2]);
  // Account root with ab and xyz gives 4,2,3,rootabxyz. The lengths are in bytes and mark where
  // each text ends, so the texts may contain commas.
  p.text = std::to_string(a[0].size()) + "," + std::to_string(old_pw.size()) + "," +
           std::to_string(new_pw.size()) + "," + a[0] + old_pw + new_pw;
  return true;
}

bool switch_text(const args_t& a, request_plan& p, std::string&) {
  static const std::pair<const char*, const char*> NAMES[] = {
      {"ssh", "0"}, {"led", "1"}, {"factory", "2"}};
  // A selector that matches no name is kept as typed, which is how a plain number gets through.
  std::string selector = a[0];
  for (const auto& [name, code] : NAMES)
    if (selector == name) selector = code;
  // The "=" is written even without a value: ssh alone gives "0=", and led 1 gives "1=1".
  p.text = selector + "=" + (a.size() > 1 ? a[1] : "");
  return true;
}

bool permissions_text(const args_t& a, request_plan& p, std::string&) {
  for (size_t i = 0; i < a.size(); ++i) p.text += (i ? "," : "") + a[i];
  return true;
}

bool upgrade_plan(const args_t& a, request_plan& p, std::string&) {
  // Only the path is recorded; the package is not opened here, and the command text stays empty.
  p.package_path = a[0];
  return true;
}

bool raw_plan(const args_t& a, request_plan& p, std::string& error) {
  const std::string& c = a[0];
  // Parses straight into the 32-bit code, replacing the one plan_request took from the row.
  // from_chars accepts no sign or leading blank and reports overflow; the end test refuses
  // leftovers, as in 12x.
  auto [end, ec] = std::from_chars(c.data(), c.data() + c.size(), p.code);
  if (ec != std::errc() || end != c.data() + c.size()) {
    error = "raw: the code must be a number from 0 to 4294967295";
    return false;
  }
  if (a.size() > 1) p.text = a[1];
  return true;
}

const std::vector<row>& rows() {
  // Built on the first call and kept until the program ends, so pointers into it stay valid. The
  // order of the rows is the order subcommands() returns.
  static const std::vector<row> table = {
      {{"version", 0, "", "API version of the daemon"}, 0, 0, no_text},
      {{"info", 1, "", "device information"}, 0, 0, no_text},
      {{"set-pools", 2, "URL WORKER PASSWORD [x2 [x3]]", "set pools 1 to 3 (\"\" URL: empty)"},
       0, 9, pools_text},
      {{"set-network", 3, "ADDRESS NETMASK BROADCAST GATEWAY DNS", "set a static network"}, 5, 5,
       network_text},
      {{"passwd", 4, "ACCOUNT OLD NEW", "change a password (\"-\": read it from stdin)"}, 3, 3,
       passwd_text},
      {{"power-mode", 5, "0|1", "set the power mode"}, 1, 1, one_text},
      {{"coin", 6, "NAME", "set the coin type"}, 1, 1, one_text},
      {{"upgrade", 7, "PACKAGE", "send and install a firmware package"}, 1, 1, upgrade_plan},
      {{"reboot", 8, "", "reboot the appliance"}, 0, 0, no_text},
      {{"poweroff", 9, "", "power the miner off"}, 0, 0, no_text},
      {{"restore", 10, "", "restore factory settings"}, 0, 0, no_text},
      {{"dhcp", 11, "", "restore DHCP networking"}, 0, 0, no_text},
      {{"web-pool", 12, "0|1", "set the web pool switch"}, 1, 1, one_text},
      {{"switch", 13, "ssh|led|factory|N [VALUE]", "set a switch"}, 1, 2, switch_text},
      {{"permissions", 14, "ACCOUNT=LEVEL...", "set permission levels (up to six)"}, 1, 6,
       permissions_text},
      {{"factory", 15, "", "enter factory mode"}, 0, 0, no_text},
      {{"chipid", 16, "", "read the chip IDs (factory test)"}, 0, 0, no_text},
      {{"boardtest", 17, "", "test the hash boards (factory test)"}, 0, 0, no_text},
      {{"result", 18, "", "read the factory test result"}, 0, 0, no_text},
      {{"status", 19, "", "device status"}, 0, 0, no_text},
      {{"raw", 0, "CODE [TEXT]", "send any command code and text"}, 1, 2, raw_plan},
  };
  return table;
}
}  // namespace

const std::vector<subcommand>& subcommands() {
  // Holds copies, so these entries have other addresses than the rows they came from.
  static const std::vector<subcommand> list = [] {
    std::vector<subcommand> v;
    for (const auto& r : rows()) v.push_back(r.sc);
    return v;
  }();
  return list;
}

const subcommand* find_subcommand(const std::string& name) {
  // The result points into the static table; the caller must not free it.
  for (const auto& r : rows())
    if (name == r.sc.name) return &r.sc;
  return nullptr;
}

std::optional<request_plan> plan_request(const subcommand& sc, const args_t& args,
                                         std::string& error) {
  for (const auto& r : rows()) {
    // The address matches for a pointer from find_subcommand; an entry from subcommands() is a
    // copy and is recognised by its name.
    if (&r.sc != &sc && std::string(r.sc.name) != sc.name) continue;
    if (args.size() < r.min_args || args.size() > r.max_args) {
      error = std::string("usage: farlink [options] ") + sc.name + " " + sc.args;
      return std::nullopt;
    }
    request_plan p;
    // Set before the builder runs, because raw_plan overwrites it with the code from its argument.
    p.code = sc.code;
    // A plan that the builder had partly filled is dropped, and the error text is the builder's
    // own.
    if (!r.build(args, p, error)) return std::nullopt;
    return p;
  }
  error = std::string("unknown subcommand ") + sc.name;
  return std::nullopt;
}

}  // namespace farlink_tool
