// What a copy made whole costs per byte, by the size of the buffer it fills, each figure the
// median of rounds run in a fresh child process of its own, the rounds interleaved over sizes
// and kinds (so a loaded machine slows all of them alike). CPU time, the kernel's included:
//   cached  the same buffer filled again and again (memcpy alone);
//   heap    malloc, copy, free, as the engine's buffers meet the C library's heap, whose
//           mmap threshold starts at 128 KiB and grows with what it frees, up to 32 MiB;
//   fresh   mmap, copy, munmap: every page new from the system, the first touch included;
//   held    buffers of the size made and copied into until 64 MiB are held, then all freed:
//           the heap's top, grown past its trim threshold, goes back to the system, and the
//           next round grows it into fresh pages again (what a run dropping a list can do).
//   bench_fresh_copy                 every size, 5 rounds, 256 MiB copied per figure
//   bench_fresh_copy <rounds> <MiB>  other rounds and volume
// The figures set the copy rates of general/copy_rate.h; not a timed gate.
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../test/support/resident_size.h"

namespace {

constexpr size_t KiB = 1024, MiB = KiB * KiB;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

enum Kind { kCached, kHeap, kFresh, kHeld, kKinds };
const char* const kKindNames[kKinds] = {"cached", "heap", "fresh", "held"};

// Keeps the copies from being optimised away.
volatile unsigned char g_sink;

// ns a byte over copies of n bytes, volume bytes in all (at least 4 copies).
double perByte(Kind kind, size_t n, size_t volume) {
  auto* src = static_cast<unsigned char*>(std::malloc(n));
  if (src == nullptr) return -1;
  std::memset(src, 0x5A, n);
  const size_t copies = std::max<size_t>(4, volume / n);
  unsigned char* kept = nullptr;
  if (kind == kCached) {
    kept = static_cast<unsigned char*>(std::malloc(n));
    if (kept == nullptr) return -1;
    std::memset(kept, 0, n);
  }
  // Held: the buffers of one round, 64 MiB of them (at least 1).
  std::vector<unsigned char*> held(kind == kHeld ? std::max<size_t>(1, 64 * MiB / n) : 0);
  const double start = cpuSeconds();
  for (size_t i = 0; i < copies; ++i) {
    src[i % n] = static_cast<unsigned char>(i);
    switch (kind) {
      case kCached:
        std::memcpy(kept, src, n);
        g_sink = kept[n - 1];
        break;
      case kHeap:
      case kHeld: {
        auto* p = static_cast<unsigned char*>(std::malloc(n));
        if (p == nullptr) return -1;
        std::memcpy(p, src, n);
        g_sink = p[n / 2];
        if (kind == kHeap) {
          std::free(p);
          break;
        }
        held[i % held.size()] = p;
        if (i % held.size() == held.size() - 1 || i + 1 == copies) {
          for (size_t j = 0; j <= i % held.size(); ++j) std::free(held[j]);
        }
        break;
      }
      default: {
        void* m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return -1;
        auto* p = static_cast<unsigned char*>(m);
        std::memcpy(p, src, n);
        g_sink = p[n / 2];
        munmap(m, n);
      }
    }
  }
  const double seconds = cpuSeconds() - start;
  return seconds * 1e9 / double(copies) / double(n);
}

struct Sized {
  const char* name;
  size_t bytes;
};

// Both sides of each threshold: the caches, 128 KiB (the heap's first mmap threshold), the
// copy rates' 4 MiB, 32 MiB (the threshold's ceiling) and 64 MiB.
const Sized kSizes[] = {
    {"64 KiB", 64 * KiB},           {"128 KiB - 4 KiB", 124 * KiB},  {"128 KiB + 4 KiB", 132 * KiB},
    {"1 MiB", MiB},                 {"4 MiB - 4 KiB", 4 * MiB - 4 * KiB}, {"4 MiB + 4 KiB", 4 * MiB + 4 * KiB},
    {"16 MiB", 16 * MiB},           {"32 MiB - 64 KiB", 32 * MiB - 64 * KiB}, {"32 MiB - 4 KiB", 32 * MiB - 4 * KiB},
    {"32 MiB - 1", 32 * MiB - 1},   {"32 MiB", 32 * MiB},            {"48 MiB", 48 * MiB},
    {"64 MiB - 4 KiB", 64 * MiB - 4 * KiB}, {"64 MiB + 4 KiB", 64 * MiB + 4 * KiB}, {"128 MiB", 128 * MiB},
};

}  // namespace

int main(int argc, char** argv) {
  // Benchmark flags (scripts/run.sh bench passes them to every program) are no count.
  const bool counts = argc > 2 && argv[1][0] != '-';
  const int rounds = counts ? std::max(1, std::atoi(argv[1])) : 5;
  const size_t volume = (counts ? std::max<size_t>(1, std::strtoull(argv[2], nullptr, 10)) : 256) * MiB;
  constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];
  std::vector<double> figures[kCount][kKinds];
  for (int r = 0; r < rounds; ++r) {
    for (size_t s = 0; s < kCount; ++s) {
      for (int k = 0; k < kKinds; ++k) {
        double f = -1;
        int status = 0;
        if (!resident::inChild([&] { return perByte(Kind(k), kSizes[s].bytes, volume); }, f, status)) f = -1;
        figures[s][k].push_back(f);
      }
    }
  }
  std::printf("ns a byte copied, CPU time, median (min-max) of %d fresh processes, %zu MiB each\n", rounds, volume / MiB);
  std::printf("%-18s", "size");
  for (const char* name : kKindNames) std::printf(" %22s", name);
  std::printf("\n");
  for (size_t s = 0; s < kCount; ++s) {
    std::printf("%-18s", kSizes[s].name);
    for (int k = 0; k < kKinds; ++k) {
      std::vector<double>& v = figures[s][k];
      std::sort(v.begin(), v.end());
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.3f (%.3f-%.3f)", v[v.size() / 2], v.front(), v.back());
      std::printf(" %22s", cell);
    }
    std::printf("\n");
  }
  return 0;
}
