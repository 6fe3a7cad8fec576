// Every hostile program, run at the real budget until it ends, each in a child process of
// its own: the CPU time the run took, the steps it was charged, how it ended, the run's
// memory count at its peak and the peak RSS over what the child held just before the run.
//   bench_bounded_runs            all shapes
//   bench_bounded_runs <text>     the shapes whose name contains text
//   bench_bounded_runs <text> <n> the same at a budget of n steps (for the calibration)
// Goals (release build): every shape ends within 5 s of CPU; none that the step budget
// stops does so in under 0.25 s unless it is refused up front; no peak RSS is more than
// the memory budget plus 32 MiB over what the host held. The summary names the extremes
// and every shape past a goal. Not a timed gate: the figures go into the closing note.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../test/support/hostile_programs.h"
#include "../test/support/hostile_read_fill.h"
#include "../test/support/resident_size.h"
#include "eval/tree_evaluator.h"
#include "general/error_stack.h"
#include "general/evaluation_regime.h"
#include "general/run_budget.h"

namespace {

// Outside test mode, as a host runs: the nested shapes make packets, which read it.
const bool kModeFixed = EvaluationRegime::TestMode(0);
constexpr double kSlowest = 5.0;
constexpr double kFastestStepStop = 0.25;
constexpr long kRssMarginKiB = 32 << 10;

double cpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// What a child reports through its pipe.
struct Figures {
  double seconds = 0;
  uint64_t steps = 0;
  uint64_t memoryPeak = 0;
  long rssBeforeKiB = 0;
  long rssOverKiB = 0;
  char ended[96] = {};
};

// The first error line of the log, or "success".
void endedAs(char (&out)[96]) {
  const std::string log(LogAccumulator::current().text());
  std::string line = "success";
  if (FlagStack::instance().m_errorPending) {
    const size_t at = log.find("ERROR: ");
    line = at == std::string::npos ? log.substr(0, 80) : log.substr(at + 7, log.find('\n', at) - at - 7);
  }
  std::snprintf(out, sizeof out, "%s", line.c_str());
}

Figures runShape(const hostile::Program& program) {
  Figures f;
  Packet packet;
  EvalContext context(packet, true);
  const tarvo::Handle<EvalNode> root = program.make(packet);
  FlagStack::FlagStackGuard scope;
  RTElement out;
  resident::resetPeak();
  f.rssBeforeKiB = resident::currentKiB();
  const double start = cpuSeconds();
  TreeEvaluator::evaluate(context, root, out);
  f.seconds = cpuSeconds() - start;
  const long peak = resident::peakKiB();
  f.rssOverKiB = peak > f.rssBeforeKiB ? peak - f.rssBeforeKiB : 0;
  EvaluationLimits& limits = EvaluationLimits::instance();
  f.steps = limits.budget() - limits.remaining();
  f.memoryPeak = limits.memoryPeak();
  endedAs(f.ended);
  return f;
}

// Runs the shape in a child; false when the child did not report (a crash, say so).
bool measure(const hostile::Program& program, Figures& f) {
  int status = 0;
  if (resident::inChild([&] { return runShape(program); }, f, status)) return true;
  std::snprintf(f.ended, sizeof f.ended, "%s %d", WIFSIGNALED(status) ? "signal" : "exit",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
  return false;
}

// ---- Libraries' memory and byte rates ------------------------------------------------------
// The RSA generators and Shamir's reconstruction on numbers as large as a run can bring (GMP's
// blocks), and the built-ins paid by the byte over texts that stay in the cache (64 to 140
// KiB, where they are cheapest per byte) and texts that do not (16 MiB).

std::vector<RTElement> oneBinary(size_t n) { return {hostile::bytes(n, 0x5A)}; }
std::vector<RTElement> oneText(size_t n) { return {hostile::text(n, 'A')}; }
std::vector<RTElement> oneUTF8(size_t n) { return {Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(n, 'A'))))}; }
std::vector<RTElement> blanks(size_t n) { return {hostile::text(n, ' ')}; }
// Every byte written as a four-character escape.
std::vector<RTElement> controls(size_t n) { return {hostile::text(n, '\x01')}; }
std::vector<RTElement> hexText(size_t n) { return {Create::NewString(tree::text(std::string(n, 'a')))}; }
std::vector<RTElement> findInText(size_t n) { return {hostile::text(n), Create::NewString("ab"), Create::NewInteger(0LL)}; }
std::vector<RTElement> findInUTF8(size_t n) {
  return {Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(n, 'a')))),
          Create::NewUTF8(tarvo::utf8_string(tree::text("ab"))), Create::NewInteger(0LL)};
}
// A needle that almost matches at every place of the text, a longer one.
std::vector<RTElement> findLongInText(size_t n) {
  return {hostile::text(n), Create::NewString(tree::text(std::string(255, 'a') + "b")), Create::NewInteger(0LL)};
}
std::vector<RTElement> asciiz(size_t n) {
  std::string s(n, 'x');
  s.back() = '\0';
  return {Create::NewBinary(tarvo::basic_string<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                               tarvo::int_e<unsigned int>(static_cast<unsigned>(n)),
                                                               tarvo::allocator()))};
}
std::vector<RTElement> hmacOf(size_t n) { return {hostile::bytes(32, 1), hostile::bytes(n, 0x5A)}; }
// A binary of n bytes made in the run, counted there as a program's own seed is.
tarvo::Handle<EvalNode> madeBinary(size_t n) { return hostile::callOf("_string_to_binary", {hostile::text(n - 1, 'Z')}); }
std::vector<tarvo::Handle<EvalNode>> madeSeed(size_t n) { return {madeBinary(n)}; }
std::vector<tarvo::Handle<EvalNode>> madeParams(size_t n) { return {madeBinary(n), madeBinary(n), madeBinary(n)}; }
std::vector<tarvo::Handle<EvalNode>> madeShares(size_t n) {
  const tarvo::Handle<EvalNode> share = tree::node<EN_AppendOne>(tree::node<EN_EmptySet>(false),
                                                                 hostile::c(Create::NewInteger(1LL)), madeBinary(n));
  return {hostile::c(Create::NewInteger(1LL)), hostile::c(hostile::bytes(32, 0xFF)), share};
}

struct LibraryShape {
  const char* builtin;
  std::vector<RTElement> (*arguments)(size_t bytes);
  size_t bytes;
  bool scan;  // called over and over until the budget stops it, else once
  const char* note = "";
  // Arguments made in the run instead, when set.
  std::vector<tarvo::Handle<EvalNode>> (*made)(size_t bytes) = nullptr;
  // The body scanned instead of a call, when set (an operator rather than a built-in).
  tarvo::Handle<EvalNode> (*body)(size_t bytes) = nullptr;
};

// Two texts of half the size joined: a copy of the whole into a new buffer each time.
tarvo::Handle<EvalNode> joinedTexts(size_t n) {
  return tree::node<EN_BinaryOp>(hostile::c(hostile::text(n / 2)), hostile::c(hostile::text(n - n / 2)), OP_ADD);
}

const std::vector<LibraryShape>& libraryShapes() {
  constexpr size_t KiB = 1024, MiB = KiB * KiB;
  static const std::vector<LibraryShape> shapes = [] {
    std::vector<LibraryShape> all;
    for (size_t mib : {31, 40, 41, 42}) {
      for (const char* name : {"_rsa_generate_cipher_params", "_rsa1024_generate_cipher_params"})
        all.push_back({name, nullptr, mib * MiB, false, "", madeSeed});
    }
    all.push_back({"_rsa_create_key", nullptr, 42 * MiB, false, "", madeSeed});
    all.push_back({"_rsa4096_create_key_by_params", nullptr, 20 * MiB, false, " each", madeParams});
    all.push_back({"_shamir_reconstruct_secret", nullptr, 42 * MiB, false, " share", madeShares});
    const struct {
      const char* name;
      std::vector<RTElement> (*arguments)(size_t);
      const char* note = "";
    } rated[] = {
        {"_str_to_lower", oneText},          {"_utf8_to_lower", oneUTF8},
        {"_utf8_to_upper", oneUTF8},         {"_utf8_normalize", oneUTF8},
        {"_utf8_length", oneUTF8},           {"_utf8_from_str", oneText},
        {"_utf8_find", findInUTF8},          {"_str_find", findInText},
        {"_str_find", findLongInText, " (256-byte needle)"},
        {"_hex_string_from_binary", oneBinary}, {"_hex_string_to_binary", hexText},
        {"_binary_as_ascii_string", asciiz}, {"_string_to_binary", oneText},
        {"_crypto_sha256", oneBinary},       {"_crypto_sha256d", oneBinary},
        {"_crypto_keccak256", oneBinary},    {"_crypto_ripemd160", oneBinary},
        {"_crypto_hash160", oneBinary},      {"_crypto_hmac_sha256", hmacOf},
        {"_crypto_hmac_sha512", hmacOf},
    };
    for (const auto& r : rated) {
      for (size_t size : {64 * KiB, 140 * KiB, 16 * MiB}) all.push_back({r.name, r.arguments, size, true, r.note});
    }
    // Built-ins whose charge grows with the size: the hash tree of a binary across the sizes
    // where its work changed form, and byte rates fitted to the work from 64 KiB to 16 MiB.
    for (size_t size : {8 * MiB, 12 * MiB, 16 * MiB - 1, 16 * MiB})
      all.push_back({"_value_hash_tree", oneBinary, size, true});
    const struct {
      const char* name;
      std::vector<RTElement> (*arguments)(size_t);
      const char* note = "";
    } fitted[] = {
        {"_write", oneBinary},
        {"_rlp_encode", oneBinary},
        {"_str_trim", blanks, " of blanks"},
        {"_is_base58", oneText},
        {"_utf8_to_binary", oneUTF8},
        {"_code_str", oneText},
        {"_code_str", controls, " of escapes"},
        {"_str_find", findInText, " (2-byte needle)"},
    };
    for (const auto& r : fitted) {
      for (size_t size : {64 * KiB, MiB, 4 * MiB, 16 * MiB}) all.push_back({r.name, r.arguments, size, true, r.note});
    }
    // Copies made whole, where the C library maps the buffer afresh on every call (from 32 MiB
    // of buffer, its header included) and just under it, where it reuses its heap.
    const struct {
      const char* name;
      std::vector<RTElement> (*arguments)(size_t);
      tarvo::Handle<EvalNode> (*body)(size_t) = nullptr;
    } copied[] = {
        {"_string_to_binary", oneText},  {"_utf8_to_binary", oneUTF8},         {"_str_to_lower", oneText},
        {"_binary_as_ascii_string", asciiz}, {"_utf8_from_str", oneText},     {"_utf8_to_str", oneUTF8},
        {"_rlp_encode", oneBinary},      {"_write", oneBinary},              {"concatenation", nullptr, joinedTexts},
    };
    for (const auto& r : copied) {
      for (size_t size : {32 * MiB - 64 * KiB, 32 * MiB - 4 * KiB, 32 * MiB - 1, 32 * MiB, 48 * MiB})
        all.push_back({r.name, r.arguments, size, true, " (fresh pages)", nullptr, r.body});
    }
    return all;
  }();
  return shapes;
}

template <size_t I>
tarvo::Handle<EvalNode> libraryShape(Packet&) {
  const LibraryShape& s = libraryShapes()[I];
  if (s.body != nullptr) return hostile::openScan(s.body(s.bytes));
  if (s.made != nullptr) return hostile::callOfNodes(s.builtin, s.made(s.bytes));
  return s.scan ? hostile::scanOfCall(s.builtin, s.arguments(s.bytes)) : hostile::callOf(s.builtin, s.arguments(s.bytes));
}

template <size_t... I>
std::vector<hostile::Program> libraryPrograms(std::index_sequence<I...>) {
  static std::vector<std::string> names;
  const std::vector<LibraryShape>& shapes = libraryShapes();
  for (const LibraryShape& s : shapes) {
    // A size just under a power of two is named by the one above it, less a byte; one not a
    // whole KiB or MiB by its bytes.
    const size_t whole = s.bytes + (s.bytes % 1024 != 0);
    const size_t k = whole >> 10;
    const bool named = whole % 1024 == 0 && (k < 1024 || k % 1024 == 0);
    names.push_back(std::string(s.scan ? "rate: " : "library: ") + s.builtin + " of " +
                    (!named      ? std::to_string(s.bytes) + " bytes"
                     : k >= 1024 ? std::to_string(k >> 10) + " MiB"
                                 : std::to_string(k) + " KiB") +
                    (named && whole != s.bytes ? " - 1" : "") + s.note);
  }
  if (shapes.size() > sizeof...(I)) std::fprintf(stderr, "bench_bounded_runs: %zu library shapes, room for %zu\n", shapes.size(), sizeof...(I));
  std::vector<hostile::Program> out;
  ((I < shapes.size() ? out.push_back({names[I].c_str(), &libraryShape<I>}) : void()), ...);
  return out;
}

// Room for every shape above.
constexpr size_t kLibraryShapeRoom = 192;

}  // namespace

int main(int argc, char** argv) {
  // Benchmark flags (scripts/run.sh bench passes them to every program) are no filter.
  const char* only = argc > 1 && argv[1][0] != '\0' && argv[1][0] != '-' ? argv[1] : nullptr;
  if (only != nullptr && argc > 2) EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, std::stoull(argv[2]));
  const EvaluationLimits& limits = EvaluationLimits::instance();
  const uint64_t budgetKiB = tarvo::kEvaluationMemoryBudget >> 10;
  std::printf("step budget %llu, memory budget %llu MiB; CPU time of the run, in a child per shape\n",
              static_cast<unsigned long long>(limits.budget()), static_cast<unsigned long long>(budgetKiB >> 10));
  std::printf("%-62s %8s %9s %9s %9s  %s\n", "shape", "CPU s", "steps", "count MiB", "RSS+ MiB", "ended");
  struct Row {
    std::string name;
    Figures f;
    bool refused;
    bool reported;
  };
  std::vector<Row> rows;
  std::vector<hostile::Program> sweep = hostile::programs();
  // A read dropped before the run fills its memory: the spare chunks its region leaves.
  for (const hostile::Program& p : hostile::readFillPrograms()) sweep.push_back(p);
  for (const hostile::Program& p : libraryPrograms(std::make_index_sequence<kLibraryShapeRoom>())) sweep.push_back(p);
  for (const hostile::Program& program : sweep) {
    if (only != nullptr && std::strstr(program.name, only) == nullptr) continue;
    Row row{program.name, Figures{}, program.refusedUpFront, false};
    row.reported = measure(program, row.f);
    std::printf("%-62s %8.3f %9llu %9.1f %9.1f  %s%s\n", program.name, row.f.seconds,
                static_cast<unsigned long long>(row.f.steps), double(row.f.memoryPeak) / (1 << 20),
                double(row.f.rssOverKiB) / 1024, row.f.ended, program.refusedUpFront ? " (refused up front)" : "");
    std::fflush(stdout);
    rows.push_back(row);
  }
  if (rows.empty()) return 0;

  const Row* slowest = nullptr;
  const Row* fastestStepStop = nullptr;
  const Row* largest = nullptr;
  std::vector<std::string> past, refused;
  for (const Row& r : rows) {
    if (slowest == nullptr || r.f.seconds > slowest->f.seconds) slowest = &r;
    if (largest == nullptr || r.f.rssOverKiB > largest->f.rssOverKiB) largest = &r;
    const bool stepStop = std::strstr(r.f.ended, hostile::kOutOfSteps) != nullptr;
    if (r.refused) refused.push_back(r.name);
    if (stepStop && !r.refused && (fastestStepStop == nullptr || r.f.seconds < fastestStepStop->f.seconds))
      fastestStepStop = &r;
    if (!r.reported) past.push_back(r.name + ": " + r.f.ended);
    if (r.f.seconds > kSlowest) past.push_back(r.name + ": over 5 s");
    if (stepStop && !r.refused && r.f.seconds < kFastestStepStop) past.push_back(r.name + ": step-stopped under 0.25 s");
    if (r.f.rssOverKiB > long(budgetKiB) + kRssMarginKiB) past.push_back(r.name + ": RSS over the budget plus 32 MiB");
  }
  std::printf("\nslowest: %s, %.3f s CPU\n", slowest->name.c_str(), slowest->f.seconds);
  if (fastestStepStop != nullptr)
    std::printf("fastest stopped by the step budget: %s, %.3f s CPU\n", fastestStepStop->name.c_str(),
                fastestStepStop->f.seconds);
  std::printf("refused up front:");
  for (const std::string& name : refused) std::printf(" [%s]", name.c_str());
  std::printf("\nlargest RSS over the host's: %s, %.1f MiB (run's count %.1f MiB)\n", largest->name.c_str(),
              double(largest->f.rssOverKiB) / 1024, double(largest->f.memoryPeak) / (1 << 20));
  std::printf("past a goal: %zu\n", past.size());
  for (const std::string& line : past) std::printf("  %s\n", line.c_str());
  return 0;
}
