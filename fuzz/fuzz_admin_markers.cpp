// The administrator command markers: the fuzzer's bytes as the content of
// the upgrade marker, read by the real marker reader, and their first byte
// choosing which markers exist and whether they are trusted, through passes
// of the administrator step with the rest of the machine stubbed. The path
// handed to the upgrade must be at most 63 characters without its line end.
#include <string>

#include "admin.h"
#include "fuzz_support.h"

using namespace velkor;

namespace {
unsigned g_present = 0;  // bit i: the i-th marker exists
bool g_trusted = true;
constexpr const char* k_markers[] = {"/tmp/admin_restart_cgminer", "/tmp/admin_upgrade_miner", "/tmp/admin_poweroff",
                                     "/tmp/admin_install_tcpdump", "/tmp/admin_run_tcpdump"};

int marker_index(const char* path) {
  for (int i = 0; i < 5; ++i)
    if (std::string(path) == k_markers[i]) return i;
  return -1;
}
bool exists(const char* path) {
  if (std::string(path) == "/data/admin/privilege") return true;
  const int i = marker_index(path);
  return i >= 0 && (g_present >> i & 1);
}
vigil::marker_info inspect(const char* path) {
  vigil::marker_info m;
  m.exists = exists(path);
  m.trusted = g_trusted;
  m.uid = g_trusted ? 0 : 1000;
  m.kind = g_trusted ? "regular file" : "symbolic link";
  return m;
}
void removed(const char* path) {
  const int i = marker_index(path);
  if (i >= 0) g_present &= ~(1u << i);
}
int upgrade(const std::string& package) {
  fuzz::check(package.size() <= 63, "package path longer than 63 characters");
  fuzz::check(package.empty() || package.back() != '\n', "package path kept its line end");
  return 0;
}

const vigil::admin_ops k_ops = {
    exists,
    inspect,
    [](int) { return 0; },
    [](const char*, unsigned) { return 0; },
    [](const char*) { return 0; },
    [](const char*, const char*) { return 0; },
    [](bool) {},
    removed,
    [](const std::string&) {},
    vigil::real_admin_ops().read_package_path,
    upgrade,
    [] {},
    [](void (*)()) { return false; },
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::board_root();
  if (size == 0) return 0;
  g_present = data[0] & 0x1F;
  g_trusted = !(data[0] & 0x20);
  fuzz::put_file("/tmp/admin_upgrade_miner", fuzz::as_text(data + 1, size - 1));
  vigil::admin_state st;
  for (int pass = 0; pass < 7; ++pass) vigil::admin_pass(st, k_ops);
  fuzz::check(g_present == 0, "a marker was left after its passes");
  return 0;
}
