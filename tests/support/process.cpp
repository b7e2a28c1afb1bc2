/*
 * Runs a program as a child in its own process group, with its output going to a log file, and
 * polls for its exit or for text in that log. The constructor prepares arguments, environment and
 * log before it forks, so the child has little left to do but redirect and exec. Exit is noticed
 * in running(), on which wait(), stop() and the destructor all rest, and the status it stores is
 * what they return.
 */
#include "support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace velkor::test {

namespace {
std::string support_dir() { return std::string(VELKOR_SOURCE_DIR) + "/tests/support"; }
}  // namespace

std::string built_program(const std::string& name) { return std::string(VELKOR_BIN_DIR) + "/" + name; }

Process::Process(ProcessOptions opts) {
  if (opts.argv.empty()) throw std::invalid_argument("Process: empty argv");
  log_path_ = opts.log_path;
  if (log_path_.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velkor-log-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    ::close(fd);
    // mkstemp has filled in the X's of `tmpl` in place. The child opens the file again by this
    // path, so the descriptor is not kept.
    log_path_ = tmpl;
    own_log_ = true;
  }
  std::vector<std::string> args;
  if (opts.sandbox) {
    args = {"unshare", "-m", "--propagation", "private", support_dir() + "/sandbox.sh"};
  }
  args.insert(args.end(), opts.argv.begin(), opts.argv.end());

  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Drops inherited variables that opts.env sets. With both entries in the list, a lookup in the
    // program could find the old value first.
    if (eq != std::string::npos && opts.env.count(kv.substr(0, eq))) continue;
    envs.push_back(kv);
  }
  for (auto& [k, v] : opts.env) envs.push_back(k + "=" + v);

  int in_pipe[2];
  // Close-on-exec keeps the write end out of the program. If it held a copy, it would never see
  // end of file on its standard input. The dup2 copy on descriptor 0 does not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // Parent and child both call setpgid, so the group exists whichever runs first, and stop() can
  // signal it by the negative pid.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(in_pipe[0], 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // The pointers refer to the strings in `args` and `envs`, which must stay unchanged until
    // exec. execvpe looks up a bare name on the PATH of the test, not on one set in opts.env.
    std::vector<char*> av, ev;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    ::execvpe(av[0], av.data(), ev.data());
    // Reached only when exec fails. Standard error already points at the log, so the reason shows
    // up in log().
    std::fprintf(stderr, "exec %s: %s\n", av[0], std::strerror(errno));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(in_pipe[0]);
  if (!opts.stdin_text.empty())
    (void)!::write(in_pipe[1], opts.stdin_text.data(), opts.stdin_text.size());
  ::close(in_pipe[1]);
}

Process::~Process() {
  stop();
  // A log path given by the caller is left in place.
  if (own_log_ && !std::getenv("VELKOR_KEEP_ROOTS")) ::unlink(log_path_.c_str());
}

std::string Process::log() const {
  std::ifstream in(log_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Process::running() {
  // Once the child is reaped its pid may be reused, so waitpid must not be called for it again.
  if (reaped_) return false;
  int st;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return true;
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (!eventually([&] { return !running(); }, timeout)) return -1;
  return status_;
}

int Process::stop(std::chrono::milliseconds grace) {
  if (!running()) return status_;
  ::kill(-pid_, SIGTERM);
  // Real statuses are 0 or more, so -1 can only mean that the grace period ran out.
  if (wait(grace) >= 0) {
    ::kill(-pid_, SIGKILL);  // whatever the program left in its group
    return status_;
  }
  ::kill(-pid_, SIGKILL);
  return wait(std::chrono::milliseconds(5000));
}

bool Process::wait_for_log(std::string_view needle, std::chrono::milliseconds timeout) {
  // Reads the whole log at each poll, so text written before the call counts too.
  return eventually([&] { return log().find(needle) != std::string::npos; }, timeout);
}

int free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Free on every address: servers listen on all of them, and a port that
  // is free on 127.0.0.1 alone may still be held on another loopback
  // address (a closed connection in TIME_WAIT), so that their bind fails.
  // Bound only for a moment and never listening: no traffic.
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 lets the kernel choose; getsockname then reads the choice back. The result stays -1 if
  // either call fails.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

}  // namespace velkor::test
