// What the benchmarks report of single timed calls: median_ms, p90_ms and max_ms (Google
// Benchmark's own figure is the mean of the manual times).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace tendelo::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value below which `percent` of the sorted times lie.
inline double percentile(const std::vector<double>& sorted, size_t percent)
{
    return sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)];
}

inline void reportCallTimes(benchmark::State& state, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p90_ms"] = percentile(ms, 90);
    state.counters["max_ms"] = ms.back();
}

} // namespace tendelo::bench
