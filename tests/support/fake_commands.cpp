/*
 * Replaces the command entries of the I/O table with functions that look each command line up in a
 * list of rules and fall back to the real call when none fits. The rules and the record of calls
 * are global because the table holds plain function pointers, so only one FakeCommands should be
 * alive at a time. File operations pass straight through.
 */
#include "support/fake_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "root/io.h"

namespace velkor::test {

namespace {
struct rule {
  std::string prefix, output;
  int status;
};
// Guards both the rules and the recorded calls.
std::mutex g_mu;
std::vector<rule> g_rules;
std::vector<std::string> g_calls;

// Records the command before looking for a rule, so commands that run for real are listed too. The
// search goes from newest to oldest, so a later on() overrides an earlier one with the same or a
// shorter prefix.
const rule* match(const std::string& cmd) {
  std::lock_guard lock(g_mu);
  g_calls.push_back(cmd);
  for (auto it = g_rules.rbegin(); it != g_rules.rend(); ++it)
    if (cmd.rfind(it->prefix, 0) == 0) return &*it;
  return nullptr;
}

int fake_system(const char* cmd) {
  const rule* r = match(cmd);
  // system() returns a wait status with the exit code in the second byte: a rule status of 3
  // becomes 768, which WEXITSTATUS turns back into 3.
  return r ? r->status << 8 : io::posix().system(cmd);
}

FILE* fake_popen(const char* cmd, const char* mode) {
  const rule* r = match(cmd);
  if (!r) return io::posix().popen(cmd, mode);
  FILE* f = tmpfile();  // canned output, read like a pipe
  if (!f) return nullptr;
  fwrite(r->output.data(), 1, r->output.size(), f);
  // Writing left the position at the end, where the caller would read nothing.
  rewind(f);
  return f;
}

int fake_pclose(FILE* f) {
  // A canned stream is a regular file; a real pipe goes to pclose.
  if (fileno(f) >= 0) {
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) return fclose(f);
  }
  return io::posix().pclose(f);
}

int fake_exec(const io::exec_spec& spec) {
  std::string line;
  // For example, the arguments "ls" and "-l" are matched and recorded as "ls -l".
  for (const auto& a : spec.argv) line += (line.empty() ? "" : " ") + a;
  const rule* r = match(line);
  if (!r) return io::posix().exec(spec);
  if (spec.stdout_fd >= 0) (void)!::write(spec.stdout_fd, r->output.data(), r->output.size());
  return r->status;
}

// The entries are positional and must keep the order of the fields in io::ops.
const io::ops k_fake = {io::posix().open,  io::posix().read, io::posix().write,
                        io::posix().close, io::posix().rename, fake_system,
                        fake_popen,        fake_pclose,        fake_exec};
}  // namespace

FakeCommands::FakeCommands() {
  clear();
  io::set(&k_fake);
}
FakeCommands::~FakeCommands() {
  // The table is reset before the rules go, so later commands no longer reach the fakes.
  io::set(nullptr);
  std::lock_guard lock(g_mu);
  g_rules.clear();
}
void FakeCommands::on(const std::string& prefix, const std::string& output, int status) {
  std::lock_guard lock(g_mu);
  g_rules.push_back({prefix, output, status});
}
std::vector<std::string> FakeCommands::calls() const {
  std::lock_guard lock(g_mu);
  return g_calls;
}
bool FakeCommands::ran(const std::string& text) const {
  for (const auto& c : calls())
    if (c.find(text) != std::string::npos) return true;
  return false;
}
void FakeCommands::clear() {
  std::lock_guard lock(g_mu);
  g_rules.clear();
  g_calls.clear();
}

}  // namespace velkor::test
