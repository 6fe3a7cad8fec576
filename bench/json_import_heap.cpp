// A large JSON import as a host gets it: a 10.5 MB document (an array of objects of an
// integer, a string and a boolean; limits raised) read into a value and released, three
// times in one process, under the allocator's default settings. Prints the CPU time and the
// minor page faults of each import with its release, and their medians: a large import that
// maps and unmaps its blocks each time shows here as faults, where a benchmark that raises
// the allocator's thresholds would hide them. `bench_json_import_heap [rounds] [megabytes]`.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "eval/vorn_json.h"
#include "side_by_side.h"

namespace {

std::string document(size_t bytes) {
  std::string text = "[";
  for (int64_t i = 0; text.size() < bytes; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i * 7919) + ",\"name\":\"item " + std::to_string(i) +
            "\",\"ok\":" + (i % 2 ? "true" : "false") + "}";
  }
  return text + "]";
}

struct Usage {
  double user, system;
  long faults;
};

Usage usageNow() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return {double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
          double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6, usage.ru_minflt};
}

constexpr JsonLimits kRaised{1 << 24, 1 << 24, 1 << 24, 1 << 24, 1 << 24};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const double megabytes = argc > 2 ? std::atof(argv[2]) : 10.55;
  const std::string text = document(static_cast<size_t>(megabytes * 1e6));
  std::vector<double> seconds, system, faults;
  for (int i = 0; i < rounds; ++i) {
    const Usage u0 = usageNow();
    const int64_t t0 = side_by_side::cpuNanos();
    {
      bool failed = false;
      RTElement value = construct_from_json(text.data(), text.size(), &failed, &kRaised);
      if (failed) {
        std::fprintf(stderr, "import refused\n");
        return 1;
      }
    }
    seconds.push_back(double(side_by_side::cpuNanos() - t0) / 1e9);
    const Usage u1 = usageNow();
    system.push_back(u1.system - u0.system);
    faults.push_back(double(u1.faults - u0.faults));
    std::printf("import %d of %.2f MB: %.3f s CPU (%.3f s system), %.0f minor faults\n", i + 1,
                double(text.size()) / 1e6, seconds.back(), system.back(), faults.back());
  }
  std::printf("median: %.3f s CPU (%.3f s system), %.0f minor faults per import\n", side_by_side::median(seconds),
              side_by_side::median(system), side_by_side::median(faults));
  return 0;
}
