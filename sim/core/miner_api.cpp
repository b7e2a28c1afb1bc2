// API replies of the simulated mining process; see miner_api.h.
#include "core/miner_api.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/journal.h"
#include "core/miner.h"
#include "core/pools.h"

namespace velkor::sim {

namespace {

// One snapshot per query, filled by api_query, so that the sections of a reply agree on time and
// figures.
struct api_ctx {
  kv_map st;       // the model's state
  long elapsed;    // seconds the mining process has run (plus an injected offset)
  long upfreq_s;   // when the frequency ramp ends
  long now;
};

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 2047 characters is cut, so a record built here must stay below that,
// including the URLs and user names put into it. The attribute on the declaration lets the
// compiler check arguments against the format.
std::string fmt(const char* f, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string status(const api_ctx& c, int code, const std::string& msg) {
  return fmt("STATUS=S,When=%ld,Code=%d,Msg=%s,Description=velkor-sim miner|", c.now, code, msg.c_str());
}

// Reads keys such as "board0_temp" as machine_model::state writes them; a missing key gives 0, so
// without a state file no board counts as plugged.
double board_val(const api_ctx& c, int s, const char* key) {
  return kv_double(c.st, "board" + std::to_string(s) + "_" + key);
}

bool plugged(const api_ctx& c, int s) { return board_val(c, s, "present") > 0; }

// `asc` numbers the reported boards without gaps, while `s` is the physical slot. The arguments
// must follow the order of the format's items.
std::string edev_record(const api_ctx& c, int s, int asc) {
  double mhs5 = board_val(c, s, "mhs5s"), mhsav = board_val(c, s, "mhsav");
  // Shares follow from average rate and run time: 40,000,000 MH/s over 100 s gives 1000 accepted,
  // from which 10 rejected and 1 hardware error are derived.
  long accepted = static_cast<long>(mhsav * static_cast<double>(c.elapsed) / 4.0e6);
  return fmt("ASC=%d,Name=VKS,ID=%d,Enabled=Y,Status=Alive,Temperature=%.2f,MHS av=%.2f,MHS 5s=%.2f,"
             "MHS 1m=%.2f,MHS 5m=%.2f,MHS 15m=%.2f,Accepted=%ld,Rejected=%ld,Hardware Errors=%ld,"
             "Last Share Pool=0,Last Share Time=%ld,Total MH=%.4f,Last Valid Work=%ld,"
             "Device Hardware%%=0.0002,Device Rejected%%=0.0100,Device Elapsed=%ld,Slot=%d,"
             "Board SN=BS20A%04d,Chip Frequency=%ld,Effective Chips=%ld,PCB SN=PCB20A%d,"
             "Chip Data=C20A-%d,Upfreq Complete=%d|",
             asc, asc, board_val(c, s, "temp"), mhsav, mhs5, mhs5, mhsav, mhsav, accepted, accepted / 100,
             accepted / 1000, c.now - 3, mhsav * static_cast<double>(c.elapsed), c.now - 1, c.elapsed, s,
             1000 + s, static_cast<long>(board_val(c, s, "freq")), static_cast<long>(board_val(c, s, "chips")),
             1000 + s, s, c.elapsed >= c.upfreq_s ? 1 : 0);
}

// With slot 1 unplugged, slots 0 and 2 are reported as ASC 0 and 1. The body is built first
// because the status section needs the final count.
std::string reply_edevs(const api_ctx& c) {
  std::string body;
  int n = 0;
  for (int s = 0; s < 3; ++s)
    if (plugged(c, s)) body += edev_record(c, s, n++);
  return status(c, 9, std::to_string(n) + " ASC(s)") + body;
}

// Rates are summed over the plugged boards, the temperature is that of the hottest one and the
// frequency is their mean. With no board plugged, the sums stay 0 and the mean is given as 0 to
// avoid a division by zero.
std::string reply_summary(const api_ctx& c) {
  double mhs5 = 0, mhsav = 0, temp = 0, freq = 0;
  int n = 0;
  for (int s = 0; s < 3; ++s) {
    if (!plugged(c, s)) continue;
    mhs5 += board_val(c, s, "mhs5s");
    mhsav += board_val(c, s, "mhsav");
    temp = std::max(temp, board_val(c, s, "temp"));
    freq += board_val(c, s, "freq");
    ++n;
  }
  // The same formula as in edev_record, applied to the summed rate, so the total matches the
  // boards' counts up to rounding down.
  long accepted = static_cast<long>(mhsav * static_cast<double>(c.elapsed) / 4.0e6);
  std::string out = status(c, 11, "Summary") +
      fmt("SUMMARY,Elapsed=%ld,MHS av=%.2f,MHS 5s=%.2f,MHS 1m=%.2f,MHS 5m=%.2f,MHS 15m=%.2f,"
          "Found Blocks=0,Getworks=%ld,Accepted=%ld,Rejected=%ld,Hardware Errors=%ld,Utility=%.2f,"
          "Discarded=%ld,Stale=0,Get Failures=0,Local Work=%ld,Remote Failures=0,Network Blocks=%ld,"
          "Total MH=%.4f,Best Share=%ld,Device Hardware%%=0.0002,Device Rejected%%=0.0100,"
          "Pool Rejected%%=0.0100,Pool Stale%%=0.0000,Last getwork=%ld,Uptime=%ld,Voltage=%.2f,"
          "Temperature=%.2f,Fan Speed In=%ld,Fan Speed Out=%ld,freq_avg=%ld,Power=%ld,"
          "Chip Data=C20A,Power Fanspeed=%ld",
          c.elapsed, mhsav, mhs5, mhs5, mhsav, mhsav, c.elapsed / 30, accepted, accepted / 100,
          accepted / 1000, c.elapsed > 0 ? static_cast<double>(accepted) * 60.0 / static_cast<double>(c.elapsed) : 0.0,
          accepted / 50, c.elapsed * 12, c.elapsed / 600, mhsav * static_cast<double>(c.elapsed),
          accepted * 4096, c.now, c.now - kv_long(c.st, "boot_epoch", c.now),
          kv_double(c.st, "vout_v"), temp, kv_long(c.st, "fan0_rpm"), kv_long(c.st, "fan1_rpm"),
          n ? static_cast<long>(freq / n) : 0L, kv_long(c.st, "input_w"), kv_long(c.st, "psu_fan_rpm"));
  // The section's closing "|" is left off the format above so that this item can still join it.
  if (kv_long(c.st, "liquid") == 1) out += ",Liquid Cooling=true";
  return out + "|";
}

// The pool list is loaded again for each query, so a change made through pool_action can show in
// the next reply if it was stored.
std::string reply_pools(const api_ctx& c, const board& b) {
  pool_list l = load_pools(b);
  std::string body;
  for (size_t i = 0; i < l.pools.size(); ++i) {
    const auto& p = l.pools[i];
    bool active = static_cast<int>(i) == l.active;
    // The active pool gains one share per 4 seconds and the others show none: after 400 s it has
    // 100 accepted, 1 rejected and 400 works. Alive or Dead depends on the URL alone, not on being
    // active.
    long acc = active ? c.elapsed / 4 : 0;
    body += fmt("POOL=%zu,URL=%s,Status=%s,Priority=%zu,Quota=1,Long Poll=N,Getworks=%ld,Accepted=%ld,"
                "Rejected=%ld,Works=%ld,Discarded=0,Stale=0,Get Failures=0,Remote Failures=0,User=%s,"
                "Last Share Time=%ld,Diff1 Shares=%ld,Proxy Type=,Proxy=,Difficulty Accepted=%ld,"
                "Difficulty Rejected=0,Difficulty Stale=0,Last Share Difficulty=4096,Work Difficulty=4096,"
                "Has Stratum=true,Stratum Active=%s,Stratum URL=%s,Stratum Difficulty=4096,"
                "Has GBT=false,Best Share=%ld,Pool Rejected%%=0.0000,Pool Stale%%=0.0000,Bad Work=0,"
                "Current Block Height=871234,Current Block Version=536870912|",
                i, p.url.c_str(), pool_usable(p.url) ? "Alive" : "Dead", i, acc, acc, acc / 100, acc * 4,
                p.user.c_str(), active ? c.now - 2 : 0L, acc * 4096, acc * 4096, active ? "true" : "false",
                p.url.c_str(), acc * 8192);
  }
  return status(c, 7, std::to_string(l.pools.size()) + " Pool(s)") + body;
}

}  // namespace

// No value means that nothing answers, which the caller shows as a refused connection; an unknown
// word still gets a reply, with STATUS=E.
std::optional<std::string> api_query(const board& b, std::string_view word) {
  miner_info mi = miner_status(b);
  if (mi.pid <= 0 || !mi.api) return std::nullopt;
  api_ctx c;
  // A missing state or fault file counts as empty, so the query is answered with zeros and
  // defaults instead of failing.
  c.st = read_kv(b.at(k_state)).value_or(kv_map{});
  c.now = std::time(nullptr);
  kv_map faults = read_kv(b.at(k_faults)).value_or(kv_map{});
  // The run time is held at 0 if the clock stands before the start time; the injected offset is
  // added afterwards. With a start 50 s ago and an offset of 3600, the reply shows 3650.
  c.elapsed = std::max(0L, c.now - mi.start_epoch) + kv_long(faults, "elapsed_offset");
  c.upfreq_s = kv_long(b.config(), "upfreq_seconds", 30);
  if (word == "summary") return reply_summary(c);
  if (word == "edevs") return reply_edevs(c);
  if (word == "pools") return reply_pools(c, b);
  return "STATUS=E,When=" + std::to_string(c.now) + ",Code=14,Msg=Invalid command,Description=velkor-sim miner|";
}

// Options and words may come in either order; of several words the last one counts. An error reply
// is printed like another reply and exits 0, and exit code 1 is kept for no reply.
int cgminer_api_main(const board& b, const std::vector<std::string>& args) {
  std::string word;
  for (const auto& a : args)
    if (a != "-o") word = a;
  // A "|" marks an action: "name|params" is split at the first one, so the parameters may hold
  // more. This path checks for the API thread itself, as api_query does for queries.
  size_t bar = word.find('|');
  std::optional<std::string> reply;
  if (bar != std::string::npos) {
    if (miner_status(b).api)
      reply = pool_action(b, std::string_view(word).substr(0, bar), std::string_view(word).substr(bar + 1));
  } else {
    reply = api_query(b, word);
  }
  if (!reply) {
    std::fprintf(stderr, "Socket connect failed: Connection refused\n");
    return 1;
  }
  std::printf("%s\n", reply->c_str());
  return 0;
}

}  // namespace velkor::sim
