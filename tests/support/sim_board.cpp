// A simulated board for end-to-end tests; see sim_board.h.
#include "support/sim_board.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velkor::test {

namespace {
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_sim(const std::vector<std::string>& args) {
  std::string cmd = quoted(built_program("velkor-sim"));
  for (const auto& a : args) cmd += " " + quoted(a);
  return std::system(cmd.c_str());
}
}  // namespace

SimBoard::SimBoard(std::vector<std::string> init_args) {
  init_args.insert(init_args.begin(), {"init", root_.dir()});
  EXPECT_EQ(run_sim(init_args), 0) << "velkor-sim init failed";
}

SimBoard::~SimBoard() {
  stop_model();
  // The mining process outlives whatever started it in the background.
  std::string stop = "VELKOR_ROOT=" + quoted(root_.dir()) + " " + quoted(root_.path("/etc/init.d/cgminer")) +
                     " stop >/dev/null 2>&1";
  (void)!std::system(stop.c_str());
}

std::map<std::string, std::string> SimBoard::daemon_env(int port) const {
  port_ = port > 0 ? port : free_port();
  const char* path = std::getenv("PATH");
  return {{"VELKOR_ROOT", root_.dir()},
          {"VELKOR_FOREGROUND", "1"},
          {"VELKOR_IFACE", "lo"},
          {"VELKOR_FARLINK_PORT", std::to_string(port_)},
          {"PATH", root_.path("/sim/bin") + ":" + (path ? path : "/usr/bin:/bin")}};
}

std::string SimBoard::journal() const { return root_.read("/sim/journal"); }

bool SimBoard::wait_journal(std::string_view needle, std::chrono::milliseconds timeout) const {
  return eventually([&] { return journal().find(needle) != std::string::npos; }, timeout);
}

int SimBoard::inject(const std::vector<std::string>& fault) const {
  std::vector<std::string> args{"inject", root_.dir()};
  args.insert(args.end(), fault.begin(), fault.end());
  return run_sim(args);
}

std::map<std::string, std::string> SimBoard::state() const {
  std::map<std::string, std::string> out;
  std::string text = root_.read("/sim/state");
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? nl : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

void SimBoard::start_model() {
  if (model_) return;
  model_ = std::make_unique<Process>(ProcessOptions{
      .argv = {built_program("velkor-sim"), "run", root_.dir()}, .env = {{"VELKOR_ROOT", root_.dir()}}});
  EXPECT_TRUE(eventually([&] { return root_.exists("/sim/trace.csv"); }, std::chrono::seconds(5)))
      << "the model did not start: " << model_->log();
}

void SimBoard::stop_model() {
  if (!model_) return;
  model_->stop();
  model_.reset();
}

}  // namespace velkor::test
