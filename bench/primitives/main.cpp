// bench_primitives: our hash, cipher and checksum primitives against their
// peers, measured in one run on the same buffers. Benchmarks are named
// "<primitive>/<impl>/<size>", impl being "ours", "ours-portable" or a peer
// ("peer", "peer-<name>"). After Google Benchmark's own table, one line per
// figure in MB/s and, for each of ours, the ratio ours / peer (bytes per
// second) against every peer of the same primitive and size.
//
// A shared machine is noisy: unless told otherwise, every benchmark runs
// five times with ours and the peers interleaved at random, and each figure
// is the median of its runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Figure {
  std::string primitive, impl, size;
  double bytes_per_second = 0;
};

// Splits "<primitive>/<impl>/<size>"; false for any other name.
bool parse(const std::string& name, Figure& f) {
  const auto a = name.find('/');
  const auto b = a == std::string::npos ? a : name.find('/', a + 1);
  if (b == std::string::npos) return false;
  f.primitive = name.substr(0, a);
  f.impl = name.substr(a + 1, b - a - 1);
  f.size = name.substr(b + 1);
  return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      Figure f;
      if (!parse(run.run_name.str(), f)) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      f.bytes_per_second = it->second.value;
      record(f);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::sort(figures_.begin(), figures_.end(), before);
    std::printf("\n%-44s %12s\n", "figure", "MB/s");
    for (const auto& f : figures_) {
      const std::string name = f.primitive + "/" + f.impl + "/" + f.size;
      std::printf("%-44s %12.1f\n", name.c_str(), f.bytes_per_second / 1e6);
    }
    std::printf("\n%-44s %-30s %8s\n", "ours", "peer", "ratio");
    for (const auto& ours : figures_) {
      if (ours.impl != "ours" && ours.impl != "ours-portable") continue;
      for (const auto& peer : figures_) {
        if (peer.primitive != ours.primitive || peer.size != ours.size) continue;
        if (peer.impl.rfind("peer", 0) != 0 || peer.bytes_per_second <= 0) continue;
        const std::string a = ours.primitive + "/" + ours.impl + "/" + ours.size;
        const std::string b = peer.primitive + "/" + peer.impl + "/" + peer.size;
        std::printf("%-44s %-30s %8.2fx\n", a.c_str(), b.c_str(),
                    ours.bytes_per_second / peer.bytes_per_second);
      }
    }
    std::fflush(stdout);
  }

 private:
  // By primitive, then size, then ours before the peers.
  static bool before(const Figure& a, const Figure& b) {
    if (a.primitive != b.primitive) return a.primitive < b.primitive;
    const double sa = std::atof(a.size.c_str()), sb = std::atof(b.size.c_str());
    if (sa != sb) return sa < sb;
    const bool pa = a.impl.rfind("peer", 0) == 0, pb = b.impl.rfind("peer", 0) == 0;
    if (pa != pb) return pb;
    return a.impl < b.impl;
  }

  // One figure per benchmark: a median replaces the single runs before it.
  void record(const Figure& f) {
    for (auto& old : figures_)
      if (old.primitive == f.primitive && old.impl == f.impl && old.size == f.size) {
        old = f;
        return;
      }
    figures_.push_back(f);
  }

  std::vector<Figure> figures_;
};

// The defaults above, unless the command line sets repetitions itself.
std::vector<char*> with_defaults(int argc, char** argv) {
  static char reps[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static char aggregates[] = "--benchmark_display_aggregates_only=true";
  bool set = false;
  for (int i = 1; i < argc; i++) set |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
  std::vector<char*> args;
  args.push_back(argv[0]);
  if (!set)
    for (char* d : {reps, interleave, aggregates}) args.push_back(d);
  for (int i = 1; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = with_defaults(argc, argv);
  int n = static_cast<int>(args.size()) - 1;
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
