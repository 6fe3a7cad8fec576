// Value inspection: sizes, membership, bits and whole-text regular expression matches.
#include <cstdint>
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
  regex_match::Program program;
  run_budget::HeldMemory held;
};

// Each distinct pattern is compiled once per run. The entries go when the outermost run ends
// (or, for a run no EvaluationRun marks, at the first use in the next one), so nothing of a
// run, not even its charges, reaches the next; outside a run nothing is kept.
class PatternCache {
 public:
  static PatternCache& instance() {
    static PatternCache cache;
    return cache;
  }
  CompiledPattern* find(std::string_view pattern) {
    refresh();
    const auto it = m_entries.find(std::string(pattern));
    return it == m_entries.end() ? nullptr : it->second.get();
  }
  CompiledPattern* keep(std::string_view pattern, std::unique_ptr<CompiledPattern> entry) {
    if (m_run == 0) {
      m_outside = std::move(entry);
      return m_outside.get();
    }
    return m_entries.emplace(std::string(pattern), std::move(entry)).first->second.get();
  }

 private:
  PatternCache() { EvaluationLimits::instance().setRunEndHook(&PatternCache::dropAll); }
  static void dropAll() {
    PatternCache& cache = instance();
    cache.m_entries.clear();
    cache.m_outside.reset();
    cache.m_run = 0;
  }
  void refresh() {
    const uint32_t run = EvaluationLimits::instance().runMark();
    m_outside.reset();
    if (run == m_run) return;
    m_entries.clear();
    m_run = run;
  }
  uint32_t m_run = 0;
  std::unordered_map<std::string, std::unique_ptr<CompiledPattern>> m_entries;
  std::unique_ptr<CompiledPattern> m_outside;
};

// Reads and compiles pattern for the cache, paying as it goes: null when the run cannot pay
// (its error pending).
std::unique_ptr<CompiledPattern> compilePattern(std::string_view pattern) {
  auto entry = std::make_unique<CompiledPattern>();
  // The entry, its key and the reader's tree.
  if (!entry->held.add(2 * pattern.size() + 256) ||
      !run_budget::chargeSteps(pattern.size() / kPatternBytesPerStep + 1))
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
  if (built == regex_match::Program::Built::Stopped || !meter.settle()) return nullptr;
  entry->tooComplex = built == regex_match::Program::Built::TooComplex;
  if (built == regex_match::Program::Built::Refused) entry->code = regex_match::kRefusedAssertionInCopies;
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
  if (compiled == nullptr) {
    std::unique_ptr<CompiledPattern> entry = compilePattern(pattern);
    if (entry == nullptr) return RTElement();
    compiled = cache.keep(pattern, std::move(entry));
  }
  if (compiled->code != 0) {
    refuse(call, "Failed to compile regular expression: ", compiled->code);
    return RTElement();
  }
  if (compiled->tooComplex) {
    refuse(call, "_reg_match: pattern too complex to compile");
    return RTElement();
  }
  // A text holding a zero byte ends there for the C library, so it never matches as a whole.
  if (!run_budget::chargeSteps(EvaluationLimits::scanSteps(text.size()))) return RTElement();
  if (text.find('\0') != std::string_view::npos) return RTElement();
  // The matcher pays for its work as it goes and holds its tables while it runs.
  regex_match::Meter meter;
  run_budget::HeldMemory held;
  std::vector<std::pair<long, long>> matches;
  const int found = compiled->program.matchWhole(text, matches, meter, held);
  if (found < 0 || !meter.settle() || found == 0) return RTElement();
  const size_t slots = matches.size();
  // The result: an entry and a copy of its text for each group that took part.
  uint64_t entries = 0, bytes = 0;
  for (const auto& [start, end] : matches)
    if (start >= 0) ++entries, bytes += static_cast<uint64_t>(end - start);
  if (!run_budget::chargeEntriesMade(entries) || !run_budget::chargeMoved(bytes)) return RTElement();
  RTElement result = Create::NewImmutableDictionary(false);
  for (size_t i = 0; i < slots && !pending(); ++i) {
    // A group that took no part in the match has no text to show.
    if (matches[i].first < 0) continue;
    const std::string_view piece = text.substr(matches[i].first, matches[i].second - matches[i].first);
    result = result.set(Create::NewInteger(static_cast<long long>(i)),
                        Create::NewString(tarvo::basic_string<char>(
                            piece.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(piece.size())),
                            tarvo::allocator())));
  }
  if (pending()) return RTElement();
  return result;
}

}  // namespace Primitives
