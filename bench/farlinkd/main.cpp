// bench_farlinkd: load on farlinkd's command 0 (API version) with 1, 8 and
// 64 concurrent clients, each a loop of connect, send one request frame,
// read the 20-byte reply, close; the same load in the same run against a
// bare thread-per-connection server (a child process that accepts, reads one
// frame's worth of bytes, writes 20 bytes and closes, with farlinkd's
// backlog). Prints requests per second, p50 and p99 latency of both and the
// ratio farlinkd / bare, then the memory that one open connection costs each.
//
// Every run is bounded in time (ROUNDS x SLICE per figure) and count; all traffic
// goes to 127.0.0.1. Clients close with a reset so that neither side piles
// up TIME_WAIT entries on the loopback ports.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"

using namespace velkor::test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {
// Each figure is measured in ROUNDS slices, alternating with the peer's, so
// that a change in the machine's other load falls on both alike.
constexpr auto SLICE = 1000ms;
constexpr int ROUNDS = 2;
constexpr auto RAMP_STEP = 1ms;
constexpr size_t MAX_REQUESTS_PER_CLIENT = 200000;
constexpr int CONCURRENCY[] = {1, 8, 64};
constexpr int HELD_CONNECTIONS = 60;  // for the memory figure, below farlinkd's thread cap

struct figures {
  double rps = 0, p50_us = 0, p99_us = 0;
  size_t failures = 0;
  // Requests of 1 s or more: with farlinkd's listen backlog of 10 (the peer
  // has the same), 64 clients that reconnect at once overflow the accept
  // queue, and each handshake dropped there costs a 1 s retransmission.
  size_t over_1s = 0;
};

// The bare peer: a forked child, one detached thread per connection.
pid_t start_bare_server(int port, size_t frame_len) {
  int s = listen_loopback(port, 10);
  if (s < 0) return -1;
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(s);
    return pid;
  }
  for (;;) {
    int c = ::accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, frame_len] {
      std::vector<uint8_t> buf(frame_len);
      size_t have = 0;
      while (have < frame_len) {
        ssize_t n = ::recv(c, buf.data() + have, frame_len - have, 0);
        if (n <= 0) break;
        have += static_cast<size_t>(n);
      }
      uint8_t reply[20] = {0x5A, 0x5A, 0x7F, 0x7F};
      (void)!::send(c, reply, sizeof reply, MSG_NOSIGNAL);
      ::close(c);
    }).detach();
  }
}

// One request: connect, send, read 20 bytes, reset. Latency in microseconds,
// or -1 on failure.
double one_request(int port, const std::vector<uint8_t>& frame) {
  auto start = clock_type::now();
  int s = connect_loopback(port);
  if (s < 0) return -1;
  bool ok = ::send(s, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  uint8_t buf[64];
  size_t have = 0;
  while (ok && have < 20) {
    ssize_t n = ::recv(s, buf + have, sizeof buf - have, 0);
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  linger l{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(s);
  if (have < 20) return -1;
  return std::chrono::duration<double, std::micro>(clock_type::now() - start).count();
}

// Latencies and time of one server, gathered over alternating slices.
struct sample {
  std::vector<double> latencies;
  double seconds = 0;
  size_t failures = 0;
};

void run_slice(int port, const std::vector<uint8_t>& frame, int clients, sample& into) {
  std::vector<std::vector<double>> lat(static_cast<size_t>(clients));
  std::atomic<size_t> failures{0};
  const auto start = clock_type::now(), end = start + SLICE;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      auto& mine = lat[static_cast<size_t>(i)];
      // Clients start 1 ms apart: a burst of connects all at once would
      // overflow the listen backlog of 10 and stall on SYN retransmission.
      std::this_thread::sleep_until(start + i * RAMP_STEP);
      while (clock_type::now() < end && mine.size() < MAX_REQUESTS_PER_CLIENT) {
        double us = one_request(port, frame);
        if (us < 0) ++failures;
        else mine.push_back(us);
      }
    });
  for (auto& t : threads) t.join();
  into.seconds += std::chrono::duration<double>(clock_type::now() - start).count();
  into.failures += failures;
  for (auto& v : lat) into.latencies.insert(into.latencies.end(), v.begin(), v.end());
}

figures summarise(sample& s) {
  auto& all = s.latencies;
  std::sort(all.begin(), all.end());
  figures f;
  f.failures = s.failures;
  if (all.empty()) return f;
  f.rps = static_cast<double>(all.size()) / s.seconds;
  f.p50_us = all[all.size() / 2];
  f.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  f.over_1s = static_cast<size_t>(all.end() - std::lower_bound(all.begin(), all.end(), 1e6));
  return f;
}

long status_field_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

// Resident memory added by HELD_CONNECTIONS silent connections, per connection.
double kb_per_connection(pid_t pid, int port) {
  long before = status_field_kb(pid, "VmRSS:");
  std::vector<int> held;
  for (int i = 0; i < HELD_CONNECTIONS; ++i) {
    held.push_back(connect_loopback(port));
    std::this_thread::sleep_for(1ms);  // within the listen backlog of 10
  }
  std::this_thread::sleep_for(500ms);
  long after = status_field_kb(pid, "VmRSS:");
  long threads = status_field_kb(pid, "Threads:");
  for (int s : held) ::close(s);
  std::printf("  %ld threads with %d connections open; VmRSS %ld -> %ld kB\n", threads,
              HELD_CONNECTIONS, before, after);
  return static_cast<double>(after - before) / HELD_CONNECTIONS;
}

void print_row(int clients, const figures& ours, const figures& bare) {
  std::printf("clients %2d  farlinkd %6.0f req/s p50 %6.0f us p99 %7.0f us >=1s %3zu | bare %6.0f "
              "req/s p50 %6.0f us p99 %7.0f us >=1s %3zu | ratio %.2f%s\n",
              clients, ours.rps, ours.p50_us, ours.p99_us, ours.over_1s, bare.rps, bare.p50_us,
              bare.p99_us, bare.over_1s, bare.rps > 0 ? ours.rps / bare.rps : 0.0,
              ours.failures + bare.failures ? " (failures seen)" : "");
}
}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  FarlinkdRun run;
  if (!run.start()) {
    std::fprintf(stderr, "farlinkd did not start:\n%s\n", run.process().log().c_str());
    return 1;
  }
  const auto frame = request_frame(0, "127.0.0.1|farlink|super|superpw");
  const int bare_port = free_port();
  pid_t bare = start_bare_server(bare_port, frame.size());
  if (bare < 0) return 1;
  std::printf("command 0, frame %zu bytes, reply 20 bytes, %d x %lld ms per figure\n", frame.size(),
              ROUNDS, static_cast<long long>(SLICE.count()));
  for (int clients : CONCURRENCY) {
    sample ours, peer;
    for (int r = 0; r < ROUNDS; ++r) {
      run_slice(run.port(), frame, clients, ours);
      run_slice(bare_port, frame, clients, peer);
    }
    print_row(clients, summarise(ours), summarise(peer));
  }
  std::printf("memory per open connection:\n");
  double ours_kb = kb_per_connection(run.process().pid(), run.port());
  double bare_kb = kb_per_connection(bare, bare_port);
  std::printf("farlinkd %.1f kB per connection | bare %.1f kB per connection | ratio %.2f\n",
              ours_kb, bare_kb, bare_kb > 0 ? ours_kb / bare_kb : 0.0);
  ::kill(bare, SIGKILL);
  ::waitpid(bare, nullptr, 0);
  return 0;
}
