#pragma once
// A console reporter that also keeps each benchmark's mean wall time per
// iteration in milliseconds, by function name, for the summary lines a
// bench prints after the table.

#include <benchmark/benchmark.h>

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
  std::map<std::string, double> ms_;
};

}  // namespace bench_ms
