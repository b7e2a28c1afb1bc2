// bench_rpc: what a call through the RPC framework costs next to a bare TCP
// line echo of a line of the same length, both over loopback in this run.
//
// For 1, 8 and 64 connections, each connection is a client thread making
// calls back to back for a fixed time; figures are calls per second of all
// connections and the 99th percentile of one call's latency. The RPC call is
// what a client program does: build the request text, write it, receive and
// parse the reply; the server parses it, looks the function up and the
// function answers. Then the memory of an open link: the growth of VmRSS
// (and VmSize) of this process per connection held open, for both servers.
//
//   bench_rpc [seconds-per-figure]   (default 1)
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "peer.h"
#include "velkor.h"

namespace {

using Clock = std::chrono::steady_clock;

void* fn_ping(rpc_t* link, int, char**) {
  rpc_send_msg(link, 0, "pong");
  return nullptr;
}
const rpc_func_t kFuncs[] = {{"ping", fn_ping}};

// A port that is free now: try to listen from a base that differs per run.
int pick_port(int base) {
  for (int p = base; p < base + 200; ++p) {
    int fd = socket_server_listen(p);
    if (fd >= 0) {
      socket_close(fd);
      return p;
    }
  }
  return -1;
}

struct Figures {
  double calls_per_s = 0;
  double p99_us = 0;
};

// Runs `conns` client threads for `seconds`; `make` gives each thread its
// call (nullptr-like empty function when it cannot connect).
Figures run(int conns, double seconds, const std::function<std::function<bool()>()>& make) {
  std::vector<std::function<bool()>> calls;
  for (int i = 0; i < conns; ++i) calls.push_back(make());
  std::vector<std::vector<uint32_t>> lat(static_cast<size_t>(conns));
  std::atomic<bool> go{false}, stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < conns; ++i)
    threads.emplace_back([&, i] {
      auto& mine = lat[static_cast<size_t>(i)];
      mine.reserve(200000);
      while (!go) std::this_thread::yield();
      while (!stop) {
        auto t0 = Clock::now();
        if (!calls[static_cast<size_t>(i)]()) break;
        mine.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count()));
      }
    });
  auto start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<uint32_t> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Figures f;
  if (all.empty()) return f;
  size_t k = all.size() * 99 / 100;
  std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
  f.calls_per_s = static_cast<double>(all.size()) / took;
  f.p99_us = all[k] / 1000.0;
  return f;
}

// One RPC client connection and its call.
std::function<bool()> rpc_call_on(int port, std::vector<rpc_t*>& owned) {
  rpc_t* c = rpc_client_create("127.0.0.1", port);
  if (!c || rpc_connect(c) < 0) return [] { return false; };
  owned.push_back(c);
  return [c] {
    rpc_fmsg_t req{const_cast<char*>("ping"), 0, {}};
    char* text = rpc_fmsg_to_str(&req);
    int len = static_cast<int>(std::strlen(text));
    bool ok = rpc_write(c, text, len) == len;
    std::free(text);
    rpc_msg_t* reply = ok ? rpc_recv_msg_timeout(c, 5000) : nullptr;
    ok = reply && reply->status == 0;
    rpc_msg_free(reply);
    return ok;
  };
}

// The request's length as a single line, so both sides move as many bytes.
std::string echo_line() {
  rpc_fmsg_t req{const_cast<char*>("ping"), 0, {}};
  char* text = rpc_fmsg_to_str(&req);
  std::string line(std::strlen(text) - 1, 'x');
  std::free(text);
  return line + "\n";
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = -1;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
    in.ignore(4096, '\n');
  }
  return v;
}

void print_pair(const char* what, int conns, double ours, double peer, const char* unit) {
  std::printf("%-22s conns=%-3d velkor %10.1f %-6s line-echo %10.1f %-6s ratio %.2f\n", what,
              conns, ours, unit, peer, unit, peer > 0 ? ours / peer : 0.0);
}

void bench_calls(int rpc_port, int echo_port, double seconds) {
  const std::string line = echo_line();
  for (int conns : {1, 8, 64}) {
    std::vector<rpc_t*> clients;
    Figures ours = run(conns, seconds, [&] { return rpc_call_on(rpc_port, clients); });
    for (rpc_t* c : clients) rpc_delete(c);
    std::vector<int> fds;
    Figures peer = run(conns, seconds, [&]() -> std::function<bool()> {
      int fd = bench::connect_loopback(echo_port);
      if (fd < 0) return [] { return false; };
      fds.push_back(fd);
      return [fd, &line] { return bench::echo_call(fd, line); };
    });
    for (int fd : fds) ::close(fd);
    print_pair("calls per second", conns, ours.calls_per_s, peer.calls_per_s, "1/s");
    print_pair("p99 latency", conns, ours.p99_us, peer.p99_us, "us");
  }
}

// Growth of a /proc/self/status figure per connection held open (after a
// call on each, so that the server's side is really there).
double per_link_kib(const char* key, int n, const std::function<void(int)>& open_one,
                    const std::function<void()>& close_all) {
  long before = status_kib(key);
  for (int i = 0; i < n; ++i) open_one(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  long after = status_kib(key);
  close_all();
  // Let the server's threads end, so their stacks are gone before the next
  // measurement starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return static_cast<double>(after - before) / n;
}

void bench_memory(int rpc_port, int echo_port) {
  constexpr int kLinks = 200;
  const std::string line = echo_line();
  for (const char* key : {"VmRSS:", "VmSize:"}) {
    std::vector<rpc_t*> clients;
    double ours = per_link_kib(
        key, kLinks,
        [&](int) {
          auto call = rpc_call_on(rpc_port, clients);
          (void)call();
        },
        [&] {
          for (rpc_t* c : clients) rpc_delete(c);
        });
    std::vector<int> fds;
    double peer = per_link_kib(
        key, kLinks,
        [&](int) {
          int fd = bench::connect_loopback(echo_port);
          if (fd >= 0 && bench::echo_call(fd, line)) fds.push_back(fd);
        },
        [&] {
          for (int fd : fds) ::close(fd);
        });
    std::string what = std::string("memory per link ") + key;
    print_pair(what.c_str(), kLinks, ours, peer, "KiB");
  }
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  if (seconds <= 0 || seconds > 60) seconds = 1.0;
  // The server logs every request at error level; on the board that is one
  // datagram to syslogd. Here the records are dropped so that the figures
  // are the framework's own.
  setlogmask(LOG_UPTO(LOG_CRIT));
  int base = 42000 + static_cast<int>(::getpid() % 5000);
  int rpc_port = pick_port(base), echo_port = pick_port(base + 300);
  rpc_t* server = rpc_port > 0 ? rpc_server_create(rpc_port, kFuncs, 1) : nullptr;
  bench::LineEcho echo(echo_port);
  if (!server || !echo.ok()) {
    std::fprintf(stderr, "bench_rpc: cannot listen on loopback\n");
    return 1;
  }
  std::printf("bench_rpc: a tiny function over loopback, %.1f s per figure\n", seconds);
  bench_calls(rpc_port, echo_port, seconds);
  bench_memory(rpc_port, echo_port);
  rpc_delete(server);
  return 0;
}
