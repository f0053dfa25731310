#pragma once
// What the benchmarks that compare a subject with the raw durable-commit rate
// of the same file share: the two steps alternated in one run, so that both
// meet the same load of the disk, and a reporter that keeps every run's rate
// and the alternated ratio for the summary lines a bench prints at the end.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace bench_ratio {

// Runs `raw` and `subject` one after the other in every iteration, timing
// each on its own; sets the counters "raw_per_s", `subject_counter` and
// "ratio_pct" (the subject's rate in percent of the raw rate).
template <class Raw, class Subject>
void alternate(benchmark::State& state, Raw raw, Subject subject, char const* subject_counter) {
  using clock = std::chrono::steady_clock;
  clock::duration raw_time{}, subject_time{};
  for (auto _ : state) {
    auto const a = clock::now();
    raw();
    auto const b = clock::now();
    subject();
    auto const c = clock::now();
    raw_time += b - a;
    subject_time += c - b;
  }
  auto const n = static_cast<double>(state.iterations());
  double const raw_rate = n / std::chrono::duration<double>(raw_time).count();
  double const subject_rate = n / std::chrono::duration<double>(subject_time).count();
  state.counters["raw_per_s"] = raw_rate;
  state.counters[subject_counter] = subject_rate;
  state.counters["ratio_pct"] = 100.0 * subject_rate / raw_rate;
}

// The console report, keeping each benchmark's iterations per second of real
// time and its "ratio_pct" counter, run by run. With repetitions (and
// --benchmark_enable_random_interleaving, so that the separate runs of the
// two steps are spread over the same stretch of the disk's load) a figure
// is the median of its runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (auto const& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      rates_[r.run_name.function_name].push_back(static_cast<double>(r.iterations) / r.real_accumulated_time);
      if (auto const it = r.counters.find("ratio_pct"); it != r.counters.end()) ratios_.push_back(it->second);
    }
  }

 protected:
  // The rate of the named benchmark (the median of its runs); 0 when it did
  // not run.
  double rate(std::string const& name) const {
    auto const it = rates_.find(name);
    return it == rates_.end() ? 0.0 : median(it->second);
  }
  // How many runs the named benchmark had.
  std::size_t runs_of(std::string const& name) const {
    auto const it = rates_.find(name);
    return it == rates_.end() ? 0 : it->second.size();
  }
  double alternated_ratio() const { return median(ratios_); }

 private:
  static double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    auto const n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::map<std::string, std::vector<double>> rates_;
  std::vector<double> ratios_;
};

}  // namespace bench_ratio
