// Log capture through syslog's standard-error mirror; see log_capture.h.
#include "support/log_capture.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace velkor::test {

LogCapture::LogCapture() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkor-log-XXXXXX";
  fd_ = ::mkstemp(templ.data());
  if (fd_ < 0) throw std::runtime_error("mkstemp failed");
  path_ = templ;
  std::fflush(stderr);
  saved_stderr_ = ::dup(STDERR_FILENO);
  ::dup2(fd_, STDERR_FILENO);
  ::openlog("velkor-test", LOG_PERROR, LOG_USER);
  ::setlogmask(LOG_UPTO(LOG_DEBUG));
}

LogCapture::~LogCapture() {
  ::openlog(nullptr, 0, LOG_USER);  // drops LOG_PERROR, which closelog() keeps
  ::closelog();
  std::fflush(stderr);
  ::dup2(saved_stderr_, STDERR_FILENO);
  ::close(saved_stderr_);
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::string LogCapture::text() const {
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int LogCapture::count(std::string_view needle) const {
  std::string t = text();
  int n = 0;
  for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + needle.size()))
    ++n;
  return n;
}

bool LogCapture::wait_for(std::string_view needle, std::chrono::milliseconds timeout) const {
  return eventually([&] { return contains(needle); }, timeout);
}

void LogCapture::clear() {
  if (::ftruncate(fd_, 0) == 0) (void)::lseek(fd_, 0, SEEK_SET);
}

}  // namespace velkor::test
