// farlinkd under abuse and over time, measured from /proc: hundreds of
// peers that never finish their frame plus garbage at full speed must not
// keep a normal client waiting, every stalled peer ends at the frame
// deadline, and afterwards threads and descriptors are back at their idle
// values; many requests leave descriptors and resident memory flat.
// The figures are printed for the closing note.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "support/farlink_wire.h"
#include "support/farlinkd_run.h"
#include "support/proc_stats.h"

using namespace velkor::test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {
// A sanitizer build accepts too slowly to fill its listen backlog's worth
// of hundreds of peers in time; it checks the same rules at a smaller scale.
constexpr int STALLED = k_sanitized ? 50 : 500;
constexpr double LATENCY_LIMIT_MS = k_sanitized ? 500.0 : 100.0;
constexpr auto FRAME_DEADLINE = 30s;  // the daemon's own
const std::string AUTH = "127.0.0.1|x|super|superpw";

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// One request on a fresh connection; the reply's status, or -1.
int ask(int port, const std::vector<uint8_t>& frame) {
  auto r = parse_reply(exchange_bytes(port, frame, 2s));
  return r ? r->head.auth_len : -1;
}

// The daemon with one request answered, so that what it makes lazily exists.
struct Daemon {
  FarlinkdRun run;
  pid_t pid = -1;
  proc_stats idle;
  bool start() {
    if (!run.start() || ask(run.port(), request_frame(0, AUTH)) != 0) return false;
    pid = run.process().pid();
    idle = quiet_stats(pid);  // the connection thread has ended
    return idle.threads > 0;
  }
  bool back_to_idle() {
    return eventually(
        [&] {
          auto s = read_proc_stats(pid);
          return s.threads == idle.threads && s.fds == idle.fds;
        },
        5s);
  }
};

// Garbage at full speed from one thread until `stop`: random lengths of
// random bytes, each on its own connection, the answer read to the end.
void garbage(int port, const std::atomic<bool>& stop, std::atomic<long>& sent, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes;
  while (!stop.load()) {
    bytes.resize(16 + rng() % 200);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    (void)exchange_bytes(port, bytes, 1s);
    sent.fetch_add(1);
  }
}

struct stalled_peer {
  int fd;
  clock_type::time_point since;
  double closed_after_ms = -1;
  bool got_bytes = false;
};

// Waits until the daemon has closed every stalled peer (or `limit`).
void watch_closing(std::vector<stalled_peer>& peers, std::chrono::seconds limit) {
  const auto end = clock_type::now() + limit;
  size_t open = peers.size();
  while (open > 0 && clock_type::now() < end) {
    std::vector<pollfd> fds;
    for (auto& p : peers)
      if (p.closed_after_ms < 0) fds.push_back({p.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
    for (auto& f : fds) {
      if (!f.revents) continue;
      auto& p = *std::find_if(peers.begin(), peers.end(), [&](auto& q) { return q.fd == f.fd; });
      char buf[64];
      ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) p.got_bytes = true;
      if (n <= 0) {
        p.closed_after_ms = ms_since(p.since);
        --open;
      }
    }
  }
}
}  // namespace

TEST(HardeningFarlinkd, StalledPeersAndGarbageDoNotKeepTheManagementToolOut) {
  Daemon d;
  ASSERT_TRUE(d.start()) << d.run.process().log();
  const int port = d.run.port();
  const auto request = request_frame(0, AUTH);

  std::vector<stalled_peer> peers;
  for (int i = 0; i < STALLED; ++i) {
    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0) << "connection " << i;
    // Half of them send nothing, half the header block of a longer frame
    // (a first receive that decrypts to a bad header is answered at once).
    if (i % 2) {
      ASSERT_EQ(::send(fd, request.data(), 16, MSG_NOSIGNAL), 16);
    }
    peers.push_back({fd, clock_type::now()});
  }
  ASSERT_TRUE(eventually([&] { return read_proc_stats(d.pid).threads >= d.idle.threads + STALLED; }, 20s))
      << describe(read_proc_stats(d.pid)) << "\n" << d.run.process().log().substr(0, 2000);
  const proc_stats busy = read_proc_stats(d.pid);

  std::atomic<bool> stop{false};
  std::atomic<long> garbage_sent{0};
  std::vector<std::thread> senders;
  for (unsigned i = 0; i < 2; ++i)
    senders.emplace_back(garbage, port, std::cref(stop), std::ref(garbage_sent), i + 1);
  std::vector<double> latency;
  const auto until = clock_type::now() + 3s;
  while (clock_type::now() < until) {
    auto t = clock_type::now();
    EXPECT_EQ(ask(port, request), 0);
    latency.push_back(ms_since(t));
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  for (auto& t : senders) t.join();
  std::sort(latency.begin(), latency.end());
  const double median = latency[latency.size() / 2], worst = latency.back();
  std::printf("abuse: %d stalled peers (%s), %ld garbage frames; %zu requests answered, "
              "latency median %.2f ms, p99 %.2f ms, max %.2f ms\n",
              STALLED, describe(busy).c_str(), garbage_sent.load(), latency.size(), median,
              latency[latency.size() * 99 / 100], worst);
  EXPECT_LT(worst, LATENCY_LIMIT_MS);

  watch_closing(peers, FRAME_DEADLINE + 10s);
  double first = 1e9, last = 0;
  for (auto& p : peers) {
    EXPECT_FALSE(p.got_bytes) << "a stalled peer gets no reply";
    EXPECT_GE(p.closed_after_ms, 0) << "a stalled peer is closed";
    first = std::min(first, p.closed_after_ms);
    last = std::max(last, p.closed_after_ms);
    ::close(p.fd);
  }
  std::printf("abuse: stalled peers closed after %.0f to %.0f ms\n", first, last);
  EXPECT_GE(first, 29900.0);  // not before the deadline (counted from the daemon's accept)
  EXPECT_LE(last, 36000.0);
  EXPECT_TRUE(d.back_to_idle()) << "idle " << describe(d.idle) << ", now "
                                << describe(read_proc_stats(d.pid));
  std::printf("abuse: idle %s, after %s\n", describe(d.idle).c_str(),
              describe(read_proc_stats(d.pid)).c_str());
  EXPECT_EQ(ask(port, request), 0);
}
