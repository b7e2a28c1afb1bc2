// The stand-ins' journal; see journal.h.
#include "core/journal.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace velkor::sim {

std::string journal_line(std::string_view program, const std::vector<std::string>& args,
                         std::string_view stdin_note) {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  tm t{};
  ::gmtime_r(&tv.tv_sec, &t);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<long>(tv.tv_usec / 1000));
  std::string line = stamp;
  line += ' ';
  line += program;
  for (const auto& a : args) line += " " + quote_word(a);
  if (!stdin_note.empty()) line += " <<< " + quote_word(stdin_note);
  for (char& c : line)
    if (c == '\n') c = ' ';  // one line per call, whatever the arguments hold
  return line + "\n";
}

bool journal(const board& b, std::string_view program, const std::vector<std::string>& args,
             std::string_view stdin_note) {
  // Board paths as the daemons name them: the tree's prefix is left out.
  std::vector<std::string> shown;
  std::string prefix = b.dir() + "/";
  for (std::string a : args) {
    for (size_t at; (at = a.find(prefix)) != std::string::npos;) a.replace(at, prefix.size(), "/");
    shown.push_back(std::move(a));
  }
  return append_text(b.at(k_journal), journal_line(program, shown, stdin_note));
}

}  // namespace velkor::sim
