// The mining process's pool list; see pools.h.
#include "core/pools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>
#include <functional>

#include "core/uci_lite.h"

namespace velkor::sim {

namespace {

// Keeps the pool list in a small text file: one "active=" line, then one "pool=" line per pool
// with tab-separated url, user and password. A pool's id is its position in that list, and the
// active pool is stored as such a position, negative for none. Each change goes through
// locked_change, which reads, parses, edits and rewrites the file under one lock, so concurrent
// clients do not lose each other's updates. pool_action maps command words to such edits and
// returns the reply text.
pool_list parse(const std::string& text) {
  pool_list l;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    if (line.starts_with("active=")) {
      l.active = static_cast<int>(to_long(line.substr(7), -1));
    } else if (line.starts_with("pool=")) {
      miner_pool p;
      // Missing tabs leave the later fields at their defaults: "pool=u" sets only the url.
      // Everything after the second tab belongs to the password.
      size_t a = line.find('\t', 5), c = a == std::string::npos ? a : line.find('\t', a + 1);
      p.url = line.substr(5, a == std::string::npos ? std::string::npos : a - 5);
      if (a != std::string::npos) p.user = line.substr(a + 1, c == std::string::npos ? c : c - a - 1);
      if (c != std::string::npos) p.pw = line.substr(c + 1);
      l.pools.push_back(p);
    }
  }
  return l;
}

// Must stay the inverse of parse. Fields are written unescaped, so they have to pass through clean
// before they enter the list.
std::string format(const pool_list& l) {
  std::string out = "active=" + std::to_string(l.active) + "\n";
  for (const auto& p : l.pools) out += "pool=" + p.url + "\t" + p.user + "\t" + p.pw + "\n";
  return out;
}

std::string clean(std::string v) {  // tabs and line ends would break the list file
  for (char& c : v)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return v;
}

// Runs `change` on the list under the file's lock and stores the result.
std::string locked_change(const board& b, const std::function<std::string(pool_list&)>& change) {
  int fd = ::open(b.at(k_pools).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return "STATUS=E,Msg=pool list unavailable|";
  (void)::flock(fd, LOCK_EX);  // waits for the other clients; fails only on a bad descriptor
  std::string text, reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  pool_list l = parse(text);
  // The callback runs with the lock held, so it must not call locked_change itself: a second open
  // of the file would wait for this lock forever.
  reply = change(l);
  std::string out = format(l);
  // Truncating first keeps the tail of a longer old list from surviving. Reading moved the file
  // position to the end, hence the write at explicit offset 0. A failed write replaces the
  // callback's reply.
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
    reply = "STATUS=E,Msg=pool list not written|";
  ::close(fd);  // releases the lock
  return reply;
}

std::string status(char code, int num, const std::string& msg) {
  return "STATUS=" + std::string(1, code) + ",When=" + std::to_string(std::time(nullptr)) +
         ",Code=" + std::to_string(num) + ",Msg=" + msg + ",Description=velkor-sim miner|";
}

// Text that is not a number falls back to -1 and is refused. The output is set even then, so
// callers must test the result before using it.
bool index_of(std::string_view params, const pool_list& l, int& out) {
  long v = to_long(params, -1);
  out = static_cast<int>(v);
  return v >= 0 && v < static_cast<long>(l.pools.size());
}

}  // namespace

// Reachability is simulated from the url's text alone; no connection is tried.
bool pool_usable(std::string_view url) {
  return !url.empty() && url.find("unreachable") == url.npos && url.find("invalid") == url.npos;
}

pool_list load_pools(const board& b) { return parse(read_text(b.at(k_pools)).value_or("")); }

void reset_pools_from_config(const board& b) {
  auto cfg = uci::load(b.at("/etc/config/pools")).value_or(uci::file{});
  (void)locked_change(b, [&](pool_list& l) {
    l = {};
    for (int n = 1; n <= 3; ++n) {
      std::string k = "pool" + std::to_string(n);
      auto url = cfg.get("default", k + "url");
      // Empty slots are skipped without leaving a hole: with only pool1 and pool3 configured, they
      // get ids 0 and 1.
      if (!url || url->empty()) continue;
      l.pools.push_back({clean(*url), clean(cfg.get("default", k + "user").value_or("")),
                         clean(cfg.get("default", k + "pw").value_or(""))});
    }
    // The first usable pool in list order becomes active.
    for (size_t i = 0; i < l.pools.size() && l.active < 0; ++i)
      if (pool_usable(l.pools[i].url)) l.active = static_cast<int>(i);
    return std::string();
  });
}

std::string pool_action(const board& b, std::string_view word, std::string_view params) {
  if (word == "add_pool") {
    return locked_change(b, [&](pool_list& l) {
      // Only the first two commas separate fields, so a password may contain commas: "u,w,a,b"
      // gives the password "a,b".
      size_t c1 = params.find(','), c2 = c1 == params.npos ? c1 : params.find(',', c1 + 1);
      if (c2 == params.npos) return status('E', 25, "Invalid addpool details '" + std::string(params) + "'");
      miner_pool p{clean(std::string(params.substr(0, c1))),
                   clean(std::string(params.substr(c1 + 1, c2 - c1 - 1))),
                   clean(std::string(params.substr(c2 + 1)))};
      l.pools.push_back(p);
      // A new pool takes over only when no pool is active; otherwise the current one keeps mining.
      if (l.active < 0 && pool_usable(p.url)) l.active = static_cast<int>(l.pools.size() - 1);
      return status('S', 55, "Added pool " + std::to_string(l.pools.size() - 1) + ": '" + p.url + "'");
    });
  }
  if (word == "switch_pool") {
    return locked_change(b, [&](pool_list& l) {
      int k;
      if (!index_of(params, l, k)) return status('E', 26, "Invalid pool id " + std::string(params));
      // A pool the network does not reach never becomes active.
      if (pool_usable(l.pools[static_cast<size_t>(k)].url)) l.active = k;
      // The reply is the same whether or not the active pool changed, so a client has to read the
      // list to find out.
      return status('S', 27, "Switching to pool " + std::to_string(k) + ":'" +
                                 l.pools[static_cast<size_t>(k)].url + "'");
    });
  }
  if (word == "remove_pool") {
    return locked_change(b, [&](pool_list& l) {
      int k;
      if (!index_of(params, l, k)) return status('E', 26, "Invalid pool id " + std::string(params));
      if (k == l.active) return status('E', 67, "Cannot remove active pool " + std::to_string(k));
      // Copied before the erase, because the reply still needs the url.
      std::string url = l.pools[static_cast<size_t>(k)].url;
      l.pools.erase(l.pools.begin() + k);
      // Later pools move down one place. With pool 2 active, removing pool 0 makes it pool 1, so
      // the stored position must follow.
      if (k < l.active) --l.active;
      return status('S', 68, "Removed pool " + std::to_string(k) + ":'" + url + "'");
    });
  }
  return status('E', 14, "Invalid command");
}

}  // namespace velkor::sim
