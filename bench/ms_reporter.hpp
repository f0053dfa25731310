#pragma once
// A console reporter that also keeps each benchmark's mean wall time per
// iteration in milliseconds, by function name, for the summary lines a
// bench prints after the table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_ms {

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      ms_[r.run_name.function_name] = 1000.0 * r.real_accumulated_time / static_cast<double>(r.iterations);
    }
  }
  // Prints "<what> ratio R× (goal ≤ G×)" for two benchmarks that both ran.
  void print_ratio(char const* what, char const* subject, char const* plain, double goal) const {
    auto const s = ms_.find(subject);
    auto const p = ms_.find(plain);
    if (s == ms_.end() || p == ms_.end() || s->second <= 0 || p->second <= 0) return;
    std::printf("%s ratio %.2f\xc3\x97 (goal \xe2\x89\xa4 %g\xc3\x97)\n", what, s->second / p->second, goal);
  }
  std::map<std::string, double> ms_;
};

}  // namespace bench_ms
