/*
 * Forks a child that runs the given code with its standard error tied to a pipe, while the parent
 * collects everything until the pipe closes and then reaps the child. If the pipe or the fork
 * fails, the result stays empty with status -1.
 */
#include "support/child_log.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

namespace velkor::test {

Captured capture_log(const std::function<void()>& body) {
  Captured out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  // Buffered output would otherwise be copied into the child and written a second time by its own
  // flush.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return out;
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    ::openlog("velkor-test", LOG_PERROR | LOG_NDELAY, LOG_USER);
    ::setlogmask(LOG_UPTO(LOG_DEBUG));
    body();
    // _exit skips the exit handlers inherited from the test process and does not flush stdio,
    // hence the explicit flush.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(fds[1]);
  // Reading comes before waitpid, because a child that fills the pipe would block and never exit.
  // The loop ends only when no write end is open, so the parent closes its own first.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.err.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  if (::waitpid(pid, &st, 0) == pid)
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return out;
}

}  // namespace velkor::test
