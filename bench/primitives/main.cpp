// bench_primitives: our hash, cipher and checksum primitives against their
// peers, measured in one run on the same buffers. Benchmarks are named
// "<primitive>/<impl>/<size>", impl being "ours", "ours-portable" or a peer
// ("peer", "peer-<name>"). After Google Benchmark's own table, one line per
// figure in MB/s and, for each of ours, the ratio ours / peer (bytes per
// second) against every peer of the same primitive and size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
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
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Figure f;
      if (!parse(run.benchmark_name(), f)) continue;
      const auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      f.bytes_per_second = it->second.value;
      figures_.push_back(f);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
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
  std::vector<Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
