// Value inspection: sizes, membership, bits and whole-text regular expression matches.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/primitives.h"
#include "eval/primitives/regex_match.h"
#include "eval/primitives/regex_syntax.h"
#include "general/held_memory.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "inspection";
// Bounds on the pattern and the text a call reads.
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxTextBytes = 65536;

template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, parts...);
}

// What reading a pattern costs, a step per this many bytes at most: a class name in a
// bracket expression ("[[:alpha:]]", 11 bytes) tests every byte against the class.
constexpr uint64_t kPatternBytesPerStep = 1;

// A pattern as compiled for the run in progress: the reader's verdict and, when it was
// accepted, the program. The run holds the program's memory for as long as the entry lives.
struct CompiledPattern {
  int code = 0;
  bool tooComplex = false;
  uint64_t bytes = 0;  // what held holds
  regex_match::Program program;
  run_budget::HeldMemory held;
};

// What an entry of the cache costs besides its program and its key: the table's node, the
// entry's record and its slot in the table's buckets.
constexpr uint64_t kBytesPerEntry = sizeof(CompiledPattern) + 256;
// The most the cache keeps, in the bytes its entries hold: past it the entries go (all at
// once, as they came: the order of a run's calls decides which are compiled again, nothing
// else), so that a run of distinct patterns holds no more than this, and its compiles,
// paid each time, end it at its step budget. A program larger than this alone is not kept:
// it is compiled, used and dropped at every call.
constexpr uint64_t kCacheBytes = uint64_t(8) << 20;

// Each distinct pattern is compiled once per run, as long as the cache keeps it: the first
// call pays the compile and the run holds the program's memory while it is kept, so a hit
// within the run is cheaper than that first call, never than a fresh run's. The entries go
// when the outermost run ends (or, for a run no EvaluationRun marks, at the first use in
// the next one: runs are told apart by their number, never reused), so nothing of a run, not
// even its charges, reaches the next; outside a run nothing is kept.
class PatternCache {
 public:
  static PatternCache& instance() {
    static PatternCache cache;
    return cache;
  }
  CompiledPattern* find(std::string_view pattern) {
    refresh();
    const auto it = m_entries.find(pattern);
    return it == m_entries.end() ? nullptr : it->second.get();
  }
  // Takes entry when it keeps it (the caller keeps an entry not kept for its call alone).
  CompiledPattern* keep(std::string_view pattern, std::unique_ptr<CompiledPattern>& entry) {
    if (m_run == 0 || entry->bytes > kCacheBytes) return entry.get();
    if (m_bytes + entry->bytes > kCacheBytes) clear();
    m_bytes += entry->bytes;
    return m_entries.emplace(std::string(pattern), std::move(entry)).first->second.get();
  }

 private:
  PatternCache() { EvaluationLimits::instance().setRunEndHook(&PatternCache::dropAll); }
  static void dropAll() {
    regex_match::releaseLists();
    PatternCache& cache = instance();
    cache.clear();
    cache.m_run = 0;
  }
  void refresh() {
    const uint64_t run = EvaluationLimits::instance().runNumber();
    if (run == m_run) return;
    clear();
    m_run = run;
  }
  // Every entry dropped, and the table's buckets with them.
  void clear() {
    decltype(m_entries)().swap(m_entries);
    m_bytes = 0;
  }
  // Looked up by the pattern's bytes, without a copy.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  uint64_t m_run = 0;
  uint64_t m_bytes = 0;
  std::unordered_map<std::string, std::unique_ptr<CompiledPattern>, Hash, std::equal_to<>> m_entries;
};

// Reads and compiles pattern for the cache, paying as it goes: null when the run cannot pay
// (its error pending).
std::unique_ptr<CompiledPattern> compilePattern(std::string_view pattern) {
  auto entry = std::make_unique<CompiledPattern>();
  // The entry and its key.
  entry->bytes = kBytesPerEntry + pattern.size();
  if (!entry->held.add(entry->bytes) || !run_budget::chargeSteps(pattern.size() / kPatternBytesPerStep + 1))
    return nullptr;
  regex_syntax::Pattern parsed;
  {
    run_budget::HeldMemory reading;
    if (!reading.add(pattern.size() * (sizeof(regex_syntax::Node) + 32))) return nullptr;
    entry->code = regex_syntax::parse(pattern, parsed);
    if (entry->code != 0) return entry;
  }
  regex_match::Meter meter;
  const regex_match::Program::Built built = entry->program.build(parsed, meter, entry->held);
  entry->bytes += entry->program.heldBytes();
  if (built == regex_match::Program::Built::Stopped || !meter.settle()) return nullptr;
  entry->tooComplex = built == regex_match::Program::Built::TooComplex;
  return entry;
}

}  // namespace

RTElement _count::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement value = call.popArgument();
  if (pending()) return RTElement();
  const DomainID domain = value.domainID();
  if (domain == D_ImmutableDictionary::instance().id())
    return Create::NewInteger(static_cast<long long>(D_ImmutableDictionary::size(value)));
  if (domain == D_Strings::instance().id())
    return Create::NewInteger(static_cast<long long>(D_Strings::a_str(value).length().v()));
  if (domain == D_Binary::instance().id()) return Create::NewInteger(static_cast<long long>(D_Binary::length(value).v()));
  return RTElement();
}

// Any failure of the lookup, whatever its kind, is caught: FALSE and a clean error state;
// but not the end of the run (the step limit, _abort, _exit), which stays pending.
RTElement _has::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  const RTElement container = call.popArgument();
  if (pending()) return RTElement();
  const RTElement key = call.popArgument();
  if (pending()) return RTElement();
  RTElement found;
  bool ok;
  {
    FlagStack::FlagStackGuard inner;
    ok = Domain::SimpleReduction(found, call.context(), container, key);
  }
  if (pending()) {
    if (!ErrorStack::instance().clearFailure()) return RTElement();
    return RTElement::False();
  }
  return ok ? RTElement::True() : RTElement::False();
}

RTElement _get_bit::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  call.assertArgumentTypeIntegerAtPos(0);
  if (pending()) return RTElement();
  call.assertArgumentTypeIntegerAtPos(1);
  if (pending()) return RTElement();
  const int64_t bit = call.popIntegerArgument();
  const int64_t number = call.popIntegerArgument();
  if (pending()) return RTElement();
  if (static_cast<uint64_t>(bit) > 63) {
    refuse(call, "_get_bit: invalid bit index");
    return RTElement();
  }
  return Create::NewInteger(static_cast<long long>((static_cast<uint64_t>(number) >> bit) & 1));
}

RTElement _reg_match::evaluate(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (pending()) return RTElement();
  if (!requireStrings(call, 2)) return RTElement();
  const tarvo::basic_string<char> patternArgument = call.popStringArgument();
  const tarvo::basic_string<char> textArgument = call.popStringArgument();
  if (pending()) return RTElement();
  // Lengths are refused before anything is copied: a refusal costs what a node does.
  if (patternArgument.length().v() == 0) return RTElement();
  if (patternArgument.length().v() > kMaxPatternBytes) {
    refuse(call, "_reg_match: pattern longer than ", static_cast<unsigned long>(kMaxPatternBytes), " bytes");
    return RTElement();
  }
  if (textArgument.length().v() > kMaxTextBytes) {
    refuse(call, "_reg_match: text longer than ", static_cast<unsigned long>(kMaxTextBytes), " bytes");
    return RTElement();
  }
  const std::string_view pattern(patternArgument.raw_data(), patternArgument.length().v());
  const std::string_view text(textArgument.raw_data() == nullptr ? "" : textArgument.raw_data(),
                              textArgument.length().v());
  PatternCache& cache = PatternCache::instance();
  CompiledPattern* compiled = cache.find(pattern);
  // A program the cache does not keep, for this call alone.
  std::unique_ptr<CompiledPattern> entry;
  if (compiled == nullptr) {
    entry = compilePattern(pattern);
    if (entry == nullptr) return RTElement();
    compiled = cache.keep(pattern, entry);
  }
  if (compiled->code != 0) {
    refuse(call, "Failed to compile regular expression: ", compiled->code);
    return RTElement();
  }
  if (compiled->tooComplex) {
    refuse(call, "_reg_match: pattern too complex to compile");
    return RTElement();
  }
  // The matcher pays for its work as it goes and holds what its lists take. A text
  // holding a zero byte ends there for the C library, so it never matches as a whole: the
  // matcher stops at the zero byte, which nothing in a pattern matches.
  regex_match::Meter meter;
  std::vector<std::pair<long, long>> matches;
  const int found = compiled->program.matchWhole(text, matches, meter);
  if (found < 0 || !meter.settle() || found == 0) return RTElement();
  const size_t slots = matches.size();
  // The result: an entry for each group that took part, its text a window on the text's
  // buffer (nothing copied).
  uint64_t entries = 0;
  for (const auto& [start, end] : matches)
    if (start >= 0) ++entries;
  if (!run_budget::chargeEntriesMade(entries)) return RTElement();
  RTElement result = Create::NewImmutableDictionary(false);
  for (size_t i = 0; i < slots && !pending(); ++i) {
    // A group that took no part in the match has no text to show.
    if (matches[i].first < 0) continue;
    const auto [start, end] = matches[i];
    const tarvo::basic_string<char> piece =
        start == end ? tarvo::basic_string<char>()
                     : textArgument.substr(tarvo::int_e<unsigned int>(static_cast<unsigned int>(start)),
                                           tarvo::int_e<unsigned int>(static_cast<unsigned int>(end - start)));
    result = result.set(Create::NewInteger(static_cast<long long>(i)), Create::NewString(piece));
  }
  if (pending()) return RTElement();
  return result;
}

}  // namespace Primitives
