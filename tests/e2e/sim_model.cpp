// The simulator's model: the physics stepped directly (no sleeping), and the
// running model answering what the daemons write and showing each fault
// where a daemon would read it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/gpio.h"
#include "core/miner.h"
#include "core/miner_api.h"
#include "core/model.h"
#include "core/tree.h"
#include "support/process.h"
#include "support/temp_root.h"

namespace sim = velkor::sim;
using namespace std::chrono_literals;
using velkor::test::eventually;
using velkor::test::Process;
using velkor::test::TempRoot;

namespace {

// One simulated board per test: a temporary tree, the handle on it, and helpers that read and
// write its files. `root` must stay declared before `b`, because `b` is initialised by make(),
// which calls `root.dir()`.
struct Board {
  TempRoot root;
  sim::board b{make()};
  // The destructor body runs before the members are destroyed, so the miner is stopped while its
  // tree object still exists.
  ~Board() { (void)sim::stop_miner(b, 500); }

  // Fills the tree and returns a handle on its resolved path, free of symbolic links. The check is
  // EXPECT because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  sim::board make() {
    sim::init_options o;
    o.program = VELKOR_BIN_DIR "/velkor-sim";
    EXPECT_EQ(sim::init_tree(root.dir(), o), "");
    char real[4096];
    return sim::board(::realpath(root.dir().c_str(), real));
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on to its next line.
  void put(const std::string& p, const std::string& v) const { ASSERT_TRUE(sim::write_text(b.at(p), v)); }
  // The placeholder keeps an absent file apart from an empty one, which matters where a test
  // expects "", as for the gpio export file.
  std::string get(const std::string& p) const { return sim::read_text(b.at(p)).value_or("<missing>"); }
  // The fallback is -999 so that an absent file fails the checks that expect 0.
  long num(const std::string& p) const { return sim::to_long(get(p), -999); }
  // Runs the simulator's command line through the shell and returns the raw status of std::system:
  // 0 is success, while an exit code of 1 arrives as 256, so compare with 0 only. Arguments are
  // joined unquoted, so each must be a single shell word.
  int inject(const std::vector<std::string>& a) const {
    std::string cmd = std::string(VELKOR_BIN_DIR) + "/velkor-sim inject " + b.dir();
    for (const auto& x : a) cmd += " " + x;
    return std::system(cmd.c_str());
  }
  // Reads the whole configuration, changes one key and writes everything back, so the other
  // settings survive.
  void set_config(const std::string& key, const std::string& value) const {
    auto c = b.config();
    c[key] = value;
    ASSERT_TRUE(sim::write_text(b.at(sim::k_config), sim::format_kv(c)));
  }
};

// Steps the model `seconds` of simulated time at once.
void advance(sim::machine_model& m, double seconds) {
  // Steps are whole seconds and a fraction rounds up: 2.5 gives three steps, at t = 0, 1 and 2.
  for (double t = 0; t < seconds; t += 1.0) (void)m.step(1.0);
}

Process run_model(const Board& w) {
  return Process({.argv = {VELKOR_BIN_DIR "/velkor-sim", "run", w.b.dir()}, .env = {{"VELKOR_ROOT", w.b.dir()}}});
}

}  // namespace

// No model process runs here; the test steps its own model, so half an hour passes at once. The
// phases build on each other: `m` keeps its temperatures, and only the duty file changes between
// them.
TEST(SimPhysics, BoardsSettleNearSeventyAndFollowTheAirflow) {
  Board w;
  ASSERT_TRUE(sim::start_miner(w.b));
  ASSERT_EQ(w.inject({"elapsed", "600"}), 0);  // past the frequency ramp
  sim::machine_model m(w.b);
  advance(m, 1800);
  EXPECT_NEAR(m.slot(0).temp, 69.0, 3.0);
  EXPECT_GT(m.slot(0).mhs, 30e6);
  EXPECT_NEAR(m.fan_rpm(0), 4120, 50);  // duty 60 on the curve, a little above it

  w.put("/sys/class/fanspeed/pwm_duty", "100\n");
  advance(m, 1800);
  double cool = m.slot(0).temp;
  EXPECT_LT(cool, 64.0);
  EXPECT_GE(m.fan_rpm(0), 6000);

  w.put("/sys/class/fanspeed/pwm_duty", "0\n");
  advance(m, 60);  // thermal mass: a minute without fans is not yet a disaster
  // The bounds are relative to the cooled board: from 60 degrees, a minute without fans must end
  // between 62 and 85.
  EXPECT_GT(m.slot(0).temp, cool + 2.0);
  EXPECT_LT(m.slot(0).temp, cool + 25.0);
  advance(m, 1800);
  EXPECT_GT(m.slot(0).temp, 100.0);
  EXPECT_LT(m.slot(0).mhs, 1e6);  // overheated chips stop hashing
}

TEST(SimPhysics, ResetLineSupplyAndMinerStopTheHashing) {
  Board w;
  ASSERT_TRUE(sim::start_miner(w.b));
  sim::machine_model m(w.b);
  advance(m, 5);
  // The limit is far below the 30e6 of the settled board because the miner has only just started
  // and is still in its frequency ramp.
  EXPECT_GT(m.slot(1).mhs, 1e6);
  w.put("/sys/class/gpio/gpio236/value", "0\n");  // slot 1's reset line held low
  advance(m, 2);
  EXPECT_EQ(m.slot(1).mhs, 0.0);
  // Slot 0 must go on hashing, which shows that a reset line stops its own slot and not the
  // machine.
  EXPECT_GT(m.slot(0).mhs, 1e6);
  w.put("/sys/class/tarnix_power_supply/power/enable", "0\n");
  advance(m, 2);
  EXPECT_EQ(m.slot(0).mhs, 0.0);
  EXPECT_EQ(w.num("/sys/class/tarnix_power_supply/power/vout"), 0);
  EXPECT_EQ(w.num("/sys/class/tarnix_power_supply/power/iout"), 0);
  // The mining process turns the supply back on when it starts again.
  (void)sim::stop_miner(w.b);
  ASSERT_TRUE(sim::start_miner(w.b));
  advance(m, 2);
  // Slot 0 alone is checked, since the test never releases the reset line of slot 1.
  EXPECT_GT(m.slot(0).mhs, 1e6);
  EXPECT_EQ(w.num("/sys/class/tarnix_power_supply/power/vout"), 1410);
  EXPECT_GT(w.num("/sys/class/tarnix_power_supply/power/iout"), 50);
}

TEST(SimGpio, ExportAndUnexportBehaveLikeTheKernel) {
  Board w;
  w.put("/sys/class/gpio/export", "77\n");
  // The return value counts the requests carried out: 1 for a new line, 0 for a line already
  // exported or for text that is no number.
  EXPECT_EQ(sim::gpio_sync(w.b), 1);
  EXPECT_EQ(w.get("/sys/class/gpio/gpio77/direction"), "in\n");
  EXPECT_EQ(w.get("/sys/class/gpio/gpio77/value"), "0\n");
  // The request is emptied once handled, so the next sync does not find it again.
  EXPECT_EQ(w.get("/sys/class/gpio/export"), "");
  w.put("/sys/class/gpio/gpio77/value", "1\n");
  w.put("/sys/class/gpio/export", "77\n");  // exported already: left as it is
  EXPECT_EQ(sim::gpio_sync(w.b), 0);
  // A fresh export would read 0, so the surviving 1 proves that the line was not created anew.
  EXPECT_EQ(w.get("/sys/class/gpio/gpio77/value"), "1\n");
  w.put("/sys/class/gpio/unexport", "77\n");
  EXPECT_EQ(sim::gpio_sync(w.b), 1);
  EXPECT_FALSE(sim::exists(w.b.at("/sys/class/gpio/gpio77")));
  w.put("/sys/class/gpio/export", "junk\n");
  EXPECT_EQ(sim::gpio_sync(w.b), 0);

  // Handling an export raises no close-after-write event itself: the model,
  // woken by that event, would otherwise wake itself for ever.
  int in = ::inotify_init1(IN_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_GE(::inotify_add_watch(in, w.b.at("/sys/class/gpio").c_str(), IN_CLOSE_WRITE), 0);
  w.put("/sys/class/gpio/export", "78\n");
  char ev[4096];
  // This read must drain the queue before the sync; otherwise the writer's event would be taken
  // for one raised by the handling. The descriptor is non-blocking, so the later read of an empty
  // queue returns -1 instead of hanging.
  EXPECT_GT(::read(in, ev, sizeof ev), 0);  // the writer's own event
  EXPECT_EQ(sim::gpio_sync(w.b), 1);
  EXPECT_LT(::read(in, ev, sizeof ev), 0);  // none from the handling
  ::close(in);

  // With the model running, the line appears as soon as the number is written.
  Process model = run_model(w);
  // The trace file shows that the model is up, so the one second allowed below measures its
  // reaction and not its start.
  ASSERT_TRUE(eventually([&] { return sim::exists(w.b.at(sim::k_trace)); }, 5s));
  w.put("/sys/class/gpio/export", "91");
  EXPECT_TRUE(eventually([&] { return sim::exists(w.b.at("/sys/class/gpio/gpio91/value")); }, 1s));
}

// The faults pile up on one running model until `clear`. The model is a separate process, so its
// effects are polled for with a time limit.
TEST(SimFaults, EachShowsWhereADaemonReadsIt) {
  Board w;
  Process model = run_model(w);
  ASSERT_TRUE(eventually([&] { return sim::miner_status(w.b).api; }, 5s));

  ASSERT_EQ(w.inject({"psu-error", "0x10"}), 0);
  // The fault is given in hexadecimal and read back in decimal: 0x10 is 16.
  EXPECT_TRUE(eventually([&] { return w.num("/sys/class/tarnix_power_supply/power/errors") == 16; }, 2s));
  ASSERT_EQ(w.inject({"fan-stall", "1"}), 0);
  EXPECT_TRUE(eventually([&] { return w.num("/sys/class/fanspeed/fan1speed") < 5; }, 8s));
  EXPECT_GT(w.num("/sys/class/fanspeed/fan0speed"), 100);
  ASSERT_EQ(w.inject({"ambient", "47.5"}), 0);
  // hwmon files hold thousandths of a degree, so 47.5 becomes 47500.
  EXPECT_TRUE(eventually([&] { return w.num("/sys/class/hwmon/hwmon3/temp1_input") == 47500; }, 2s));
  ASSERT_EQ(w.inject({"low-memory"}), 0);
  EXPECT_TRUE(eventually([&] { return w.get("/proc/meminfo").find("MemAvailable:      20000 kB") != std::string::npos; }, 2s));
  ASSERT_EQ(w.inject({"pstore"}), 0);
  EXPECT_TRUE(eventually([&] { return w.get("/sys/fs/pstore/console-ramoops-0").find("[<") != std::string::npos; }, 2s));
  ASSERT_EQ(w.inject({"unplug", "2"}), 0);
  // This line reads 1 while the board of slot 2 is absent and returns to 0 after `clear`.
  EXPECT_TRUE(eventually([&] { return w.get("/sys/class/gpio/gpio234/value") == "1\n"; }, 2s));
  EXPECT_TRUE(eventually([&] { return !sim::exists(w.b.at("/sys/class/hwmon/hwmon2/temp1_input")); }, 2s));
  EXPECT_TRUE(eventually([&] { return sim::api_query(w.b, "edevs").value_or("").find("Msg=2 ASC(s)") != std::string::npos; }, 2s));
  ASSERT_EQ(w.inject({"chips", "0", "100"}), 0);
  EXPECT_TRUE(eventually([&] { return sim::api_query(w.b, "edevs").value_or("").find("Effective Chips=100") != std::string::npos; }, 2s));
  ASSERT_EQ(w.inject({"hashrate", "1", "0"}), 0);
  EXPECT_TRUE(eventually([&] {
    std::string e = sim::api_query(w.b, "edevs").value_or("");
    // The rate is searched for from the entry of board 1 onwards, so a zero rate of board 0 cannot
    // satisfy the check.
    size_t asc1 = e.find("ASC=1,");
    return asc1 != std::string::npos && e.find("MHS 5s=0.00,", asc1) != std::string::npos;
  }, 2s));

  // A sensor failing for three reads: exactly three reads fail.
  ASSERT_EQ(w.inject({"sensor", "0", "3"}), 0);
  std::string p = w.b.at("/sys/class/hwmon/hwmon0/temp1_input");
  // The failing sensor is a directory in place of the file, which makes reads fail. Wait with
  // is_dir(), not with a read: a read would use up one of the three failures counted below.
  ASSERT_TRUE(eventually([&] { return sim::is_dir(p); }, 2s));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(sim::read_text(p).has_value()) << i;
  EXPECT_TRUE(eventually([&] { return sim::read_text(p).has_value(); }, 1s));
  EXPECT_GT(sim::to_long(sim::read_text(p).value_or("")), 20000);

  ASSERT_EQ(w.inject({"clear"}), 0);
  EXPECT_TRUE(eventually([&] { return w.num("/sys/class/tarnix_power_supply/power/errors") == 0; }, 2s));
  EXPECT_TRUE(eventually([&] { return w.get("/sys/class/gpio/gpio234/value") == "0\n"; }, 2s));
  EXPECT_TRUE(eventually([&] { return !sim::exists(w.b.at("/sys/fs/pstore/console-ramoops-0")); }, 2s));
  std::string j = w.get(sim::k_journal);
  for (const char* f : {"inject psu-error 0x10", "inject fan-stall 1", "inject sensor 0 3", "inject clear"})
    EXPECT_NE(j.find(f), std::string::npos) << f;
  EXPECT_NE(w.inject({"sensor", "5"}), 0);  // no such slot
  EXPECT_NE(w.inject({"warp-drive"}), 0);
}

TEST(SimFaults, MinerFaultsAndTheRebootCycle) {
  Board w;
  // Set before the model starts. Two seconds leave time to observe the "rebooting" state and still
  // fit the five-second wait for the miner's return.
  w.set_config("reboot_seconds", "2");
  Process model = run_model(w);
  ASSERT_TRUE(eventually([&] { return sim::miner_status(w.b).api; }, 5s));
  ASSERT_EQ(w.inject({"miner-hang"}), 0);
  EXPECT_TRUE(eventually([&] { return !sim::miner_status(w.b).api; }, 2s));
  EXPECT_FALSE(sim::api_query(w.b, "summary").has_value());
  ASSERT_EQ(w.inject({"miner-kill"}), 0);
  EXPECT_TRUE(eventually([&] { return sim::miner_status(w.b).pid == 0; }, 2s));
  EXPECT_NE(w.inject({"miner-zombie"}), 0);  // nothing to turn into a zombie

  // A reboot takes the miner down for a while and keeps the files.
  w.put("/data/logs/.slot0_zero_HS_count", "2\n");
  // The miner was killed above, so it is started again to give the reboot something to take down.
  ASSERT_TRUE(sim::start_miner(w.b));
  // The path is taken inside the board's tree; a bare "/sbin/reboot" would address the host
  // itself.
  std::string cmd = w.b.at("/sbin/reboot");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(eventually([&] { return sim::kv_get(sim::read_kv(w.b.at(sim::k_state)).value_or(sim::kv_map{}), "machine") == "rebooting"; }, 2s));
  EXPECT_EQ(sim::miner_status(w.b).pid, 0);
  EXPECT_TRUE(eventually([&] { return sim::miner_status(w.b).api; }, 5s));  // booted, mining again
  EXPECT_EQ(w.get("/data/logs/.slot0_zero_HS_count"), "2\n");
  // The model must be stopped first, because the last check is about what its end does to the
  // miner.
  model.stop();
  EXPECT_NE(w.get(sim::k_trace).find("reboot"), std::string::npos);
  EXPECT_EQ(sim::miner_status(w.b).pid, 0);  // the model's end switches the machine off
}

// No model runs here: the miner's own API reflects the offset, so the checks follow each injection
// without polling.
TEST(SimFaults, ElapsedAgesTheMinerUntilSetBack) {
  Board w;
  ASSERT_TRUE(sim::start_miner(w.b));
  auto elapsed = [&] {
    std::string e = sim::api_query(w.b, "edevs").value_or("");
    // The 15 added below is the length of "Device Elapsed=", so the number parsed starts right
    // after the equals sign.
    size_t at = e.find("Device Elapsed=");
    return at == std::string::npos ? -1L : sim::to_long(e.substr(at + 15));
  };
  ASSERT_EQ(w.inject({"elapsed", "2000"}), 0);
  EXPECT_GE(elapsed(), 2000);
  EXPECT_NE(sim::api_query(w.b, "edevs").value_or("").find("Upfreq Complete=1"), std::string::npos);
  (void)sim::stop_miner(w.b);
  ASSERT_TRUE(sim::start_miner(w.b));  // a restarted miner counts the offset too
  EXPECT_GE(elapsed(), 2000);
  ASSERT_EQ(w.inject({"elapsed", "0"}), 0);
  // With the offset gone only the real running time is left, a few seconds at most, hence the
  // loose limit.
  EXPECT_LT(elapsed(), 100);
}

TEST(SimPlot, DrawsTemperaturesDutyAndFanSpeeds) {
  Board w;
  std::string trace = w.b.at("/sim/t.csv");
  std::string rows = "time,temp0,temp1,temp2,ghs0,ghs1,ghs2,duty,fan0_rpm,fan1_rpm,vout,iout,input_w,psu_errors,"
                     "ambient,machine,events\n";
  // The rows cover the awkward input: temp0 climbs from 60 to 71.9, temp2 is nan throughout, the
  // duty falls from 99 to 0 at row 100, and row 50 alone carries an event, whose name must appear
  // in the chart.
  for (int i = 0; i < 120; ++i)
    rows += std::to_string(1000 + i) + "," + std::to_string(60 + i / 10.0) + ",61,nan,1,1,0," +
            std::to_string(i % 100) + ",4000,4100,14.1,200,3000,0,25,mining," + (i == 50 ? "reset1" : "") + "\n";
  rows += "1120,70,";  // a torn last line is skipped
  ASSERT_TRUE(sim::write_text(trace, rows));
  std::string svg_path = w.b.at("/sim/chart.svg");
  std::string cmd = std::string(VELKOR_BIN_DIR) + "/velkor-sim plot " + trace + " -o " + svg_path;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string svg = w.get("/sim/chart.svg");
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  for (const char* s : {"Board temperatures", "Fan duty", "Fan speeds", "slot 0", "fan 1 (out)", "reset1"})
    EXPECT_NE(svg.find(s), std::string::npos) << s;
  // An unreadable trace must give a failing exit status; the error text is discarded to keep the
  // test's output short.
  EXPECT_NE(std::system((std::string(VELKOR_BIN_DIR) + "/velkor-sim plot /nonexistent -o /dev/null 2>/dev/null").c_str()), 0);
}
