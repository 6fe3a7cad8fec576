#pragma once
// What the side-by-side benchmarks share: the calling thread's CPU time, and the median of
// the rounds they interleave.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

namespace side_by_side {

inline int64_t cpuNanos() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace side_by_side
