#pragma once
// Test support: the process's resident size, for bounds on what a run holds over what the
// process held before it, and a run in a fresh child process of its own. Linux only (/proc).
//
//   resident::resetPeak();
//   const long before = resident::currentKiB();
//   ... the run ...
//   const long over = resident::peakKiB() - before;
//
//   Figures f;   // trivially copyable
//   int status;
//   if (!resident::inChild([&] { return measureTheRun(); }, f, status)) ...   // the child died

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace resident {

inline long currentKiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The highest resident size since the last resetPeak (or the process's start).
inline long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The peak from here on: what was held before does not count.
inline void resetPeak() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Runs make() in a forked child, whose standard output goes nowhere, and reads back what it
// returns; false, with the child's wait status, when it did not report.
template <typename T, typename F>
bool inChild(F&& make, T& out, int& status) {
  int ends[2];
  status = 0;
  if (pipe(ends) != 0) return false;
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    if (FILE* sink = std::freopen("/dev/null", "w", stdout)) (void)sink;
    const T mine = make();
    const ssize_t written = write(ends[1], &mine, sizeof mine);
    _exit(written == static_cast<ssize_t>(sizeof mine) ? 0 : 1);
  }
  close(ends[1]);
  const ssize_t got = read(ends[0], &out, sizeof out);
  close(ends[0]);
  waitpid(child, &status, 0);
  return got == static_cast<ssize_t>(sizeof out);
}

}  // namespace resident
