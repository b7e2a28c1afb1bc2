/*
 * Builds a board tree by running velkor-sim, then runs the model and daemons against it as child
 * processes. They share the temporary root: the simulator's journal, state and config are files
 * below it, and the methods here read them afresh at each call. env() turns the tree into the
 * environment that the model and the daemons get. The constructor must finish its init run before
 * anything else can use the tree.
 */
#include "support/sim_board.h"

#include <cstdlib>
#include <stdexcept>

namespace velkor::test {

namespace {
int run_sim(const std::vector<std::string>& args, const std::string& log_path) {
  std::vector<std::string> argv = {built_program("velkor-sim")};
  argv.insert(argv.end(), args.begin(), args.end());
  // Given a log path, Process does not delete the file, which matters for callers that pass
  // /dev/null. A run that exceeds 30 s yields -1 and is stopped when `p` goes out of scope.
  Process p({.argv = argv, .log_path = log_path, .sandbox = false});
  return p.wait(std::chrono::seconds(30));
}
}  // namespace

// `root_` is declared before `port_`, so the directory exists by the time the body runs. If init
// fails, the tree is removed as the exception leaves, so the message carries the log's text with
// it.
SimBoard::SimBoard(const std::vector<std::string>& init_args) : port_(free_port()) {
  std::vector<std::string> args = {"init", root_.dir(), "--keys", std::string(VELKOR_SOURCE_DIR) + "/dist/keys"};
  args.insert(args.end(), init_args.begin(), init_args.end());
  if (run_sim(args, root_.dir() + "/.init.log") != 0)
    throw std::runtime_error("velkor-sim init failed: " + root_.read("/.init.log"));
}

SimBoard::~SimBoard() {
  // Done by hand rather than left to member destruction, because the miner-kill below needs the
  // tree, and has to come after the processes that use it have stopped.
  daemons_.clear();  // daemons first, then the model and what it started
  model_.reset();
  // The mining-process stand-in runs in its own group: stop it through the model.
  (void)run_sim({"inject", root_.dir(), "miner-kill"}, "/dev/null");
}

std::map<std::string, std::string> SimBoard::env() const {
  const char* path = std::getenv("PATH");
  // The firmware's environment names the control board's platform.
  std::string cfg = "\n" + root_.read("/sim/config"), platform = "ALLWINNER_H6";
  size_t at = cfg.find("\nplatform=");
  // The newline put before the text lets the key match on the first line too. For
  // "\nplatform=ZYNQ\n", `at` is 0, the value starts at 10 and the next newline is at 14, which
  // leaves 4 characters. Without a final newline the rest of the text is taken, and without the
  // key the default stands.
  if (at != std::string::npos) platform = cfg.substr(at + 10, cfg.find('\n', at + 1) - at - 10);
  return {{"VELKOR_ROOT", root_.dir()},
          {"CONTROL_BOARD_PLATFORM", platform},
          {"VELKOR_FOREGROUND", "1"},
          {"VELKOR_IFACE", "lo"},
          {"VELKOR_FARLINK_PORT", std::to_string(port_)},
          {"PATH", root_.dir() + "/sim/bin:" + (path ? path : "/usr/bin:/bin")}};
}

void SimBoard::run_model() {
  // The wait for the trace file below gives up after 5 s without an error.
  model_ = std::make_unique<Process>(
      ProcessOptions{.argv = {built_program("velkor-sim"), "run", root_.dir()}, .env = env()});
  (void)eventually([&] { return root_.exists("/sim/trace.csv"); }, std::chrono::seconds(5));
}

Process& SimBoard::start_daemon(const std::string& name, const std::map<std::string, std::string>& extra_env) {
  auto e = env();
  // Settings of the caller replace those of the board with the same name.
  for (const auto& [k, v] : extra_env) e[k] = v;
  daemons_.push_back(std::make_unique<Process>(ProcessOptions{.argv = {built_program(name)}, .env = e}));
  // The reference survives later calls: the vector may move its pointers, but the Process objects
  // stay where they are.
  return *daemons_.back();
}

int SimBoard::inject(const std::vector<std::string>& args) {
  std::vector<std::string> a = {"inject", root_.dir()};
  a.insert(a.end(), args.begin(), args.end());
  return run_sim(a, "/dev/null");
}

std::string SimBoard::journal() const { return root_.read("/sim/journal"); }

bool SimBoard::wait_journal(const std::string& needle, std::chrono::milliseconds timeout) const {
  return eventually([&] { return journal().find(needle) != std::string::npos; }, timeout);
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
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
    // skipped, and a repeated key keeps its last value.
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace velkor::test
