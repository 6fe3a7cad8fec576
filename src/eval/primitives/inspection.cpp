// Value inspection: sizes, membership, bits and whole-text regular expression matches.
#include <clocale>
#include <locale.h>
#include <regex.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/primitives.h"
#include "eval/primitives/regex_match.h"
#include "general/held_memory.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "inspection";
// Bounds on what a program can make regcomp and regexec chew on.
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxTextBytes = 65536;

template <typename... P>
[[gnu::cold, gnu::noinline]] void refuse(CallContext& call, const P&... parts) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, call.context().location, parts...);
}

// The index of the ']' closing the bracket expression opened at i (the pattern's size
// when unclosed): a leading ']' (after an optional '^') is literal, and "[:", "[." and
// "[=" items run to their own closing pair.
size_t bracketEnd(const std::string& pattern, size_t i) {
  size_t j = i + 1;
  if (j < pattern.size() && pattern[j] == '^') ++j;
  if (j < pattern.size() && pattern[j] == ']') ++j;
  while (j < pattern.size() && pattern[j] != ']') {
    if (pattern[j] == '[' && j + 1 < pattern.size() && (pattern[j + 1] == ':' || pattern[j + 1] == '.' || pattern[j + 1] == '=')) {
      const char close = pattern[j + 1];
      j += 2;
      while (j + 1 < pattern.size() && !(pattern[j] == close && pattern[j + 1] == ']')) ++j;
      j += 2;
      continue;
    }
    ++j;
  }
  return j < pattern.size() ? j : pattern.size();
}

// Whether an extended pattern holds a back-reference (\1 to \9 outside a bracket
// expression): not ERE, and glibc's matcher can take exponential time on them.
bool hasBackReference(const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') return true;
      ++i;
    } else if (c == '[') {
      i = bracketEnd(pattern, i);
    }
  }
  return false;
}

// Budget on regcomp's parse tree: glibc copies the operand of every duplication
// symbol, so stacked or nested ones grow it multiplicatively ("a++++..."). Small,
// because glibc's epsilon closures then grow with its square ("(a?){1300}" takes
// about 130 MB and half a second).
constexpr uint64_t kMaxExpandedNodes = 1u << 11;
constexpr uint64_t kOverBudget = kMaxExpandedNodes + 1;

uint64_t cappedAdd(uint64_t a, uint64_t b) { return a + b > kOverBudget ? kOverBudget : a + b; }
uint64_t cappedMul(uint64_t a, uint64_t b) { return a * b > kOverBudget ? kOverBudget : a * b; }

// Reads "{n}", "{n,}", "{n,m}" or "{,m}" at i; the copies of the operand it asks
// for, and the index of its '}'. False on anything else, which is left to regcomp.
bool readBraces(const std::string& pattern, size_t i, uint64_t& copies, size_t& end) {
  size_t j = i + 1;
  uint64_t n = 0, m = 0;
  bool hasN = false, comma = false, hasM = false;
  for (; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j, hasN = true)
    n = cappedAdd(cappedMul(n, 10), static_cast<uint64_t>(pattern[j] - '0'));
  if (j < pattern.size() && pattern[j] == ',') {
    comma = true;
    for (++j; j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9'; ++j, hasM = true)
      m = cappedAdd(cappedMul(m, 10), static_cast<uint64_t>(pattern[j] - '0'));
  }
  if (j >= pattern.size() || pattern[j] != '}' || (!hasN && !comma)) return false;
  const uint64_t k = !comma ? n : hasM ? (n > m ? n : m) : cappedAdd(n, 1);
  copies = cappedAdd(k, 1);
  end = j;
  return true;
}

// An upper bound (up to a constant factor) on the size of the tree regcomp builds
// for an extended pattern, capped at kOverBudget. One linear pass; anything it does
// not understand counts as an ordinary character.
uint64_t expandedSize(const std::string& pattern) {
  struct Group {
    uint64_t alternatives = 0;  // the finished alternatives, each one more for its own node
    uint64_t current = 0;       // the alternative being read
    uint64_t last = 0;          // its last item, the operand of a duplication symbol
  };
  std::vector<Group> groups(1);
  auto item = [&](uint64_t size) {
    groups.back().current = cappedAdd(groups.back().current, size);
    groups.back().last = size;
  };
  auto duplicate = [&](uint64_t copies) {
    Group& g = groups.back();
    // With no operand regcomp refuses or ignores the symbol; counting 1 is safe.
    if (g.last == 0) {
      item(1);
      return;
    }
    g.current -= g.last;
    g.last = cappedMul(g.last, copies);
    g.current = cappedAdd(g.current, g.last);
  };
  auto close = [&]() {
    const Group g = groups.back();
    groups.pop_back();
    item(cappedAdd(cappedAdd(g.alternatives, g.current), 2));
  };
  // Adjacent duplication symbols have no defined meaning in an extended pattern, and glibc's
  // epsilon closures over them take seconds ("^a*+++++^a"): such a pattern is over budget.
  bool afterDuplication = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    uint64_t copies = 0;
    size_t end = 0;
    const bool duplication = c == '*' || c == '+' || c == '?' || (c == '{' && readBraces(pattern, i, copies, end));
    if (duplication && afterDuplication) return kOverBudget;
    afterDuplication = duplication;
    if (c == '\\') {
      ++i;
      item(1);
    } else if (c == '[') {
      i = bracketEnd(pattern, i);
      item(1);
    } else if (c == '(') {
      groups.emplace_back();
    } else if (c == ')' && groups.size() > 1) {
      close();
    } else if (c == '|') {
      Group& g = groups.back();
      g.alternatives = cappedAdd(g.alternatives, cappedAdd(g.current, 1));
      g.current = g.last = 0;
    } else if (c == '*' || c == '+' || c == '?') {
      duplicate(2);
    } else if (duplication) {
      duplicate(copies);
      i = end;
    } else {
      item(1);
    }
  }
  // An unclosed group is regcomp's error to report; close it for the bound anyway.
  while (groups.size() > 1) close();
  return cappedAdd(groups.back().alternatives, groups.back().current);
}

// regcomp/regexec under the C locale, whatever the host process set.
class CLocale {
 public:
  CLocale() : m_c(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (m_c != static_cast<locale_t>(0)) m_old = uselocale(m_c);
  }
  ~CLocale() {
    if (m_c == static_cast<locale_t>(0)) return;
    uselocale(m_old);
    freelocale(m_c);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  locale_t m_c;
  locale_t m_old = static_cast<locale_t>(0);
};

uint64_t saturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What the C library's compile costs for a pattern of `nodes` expanded nodes (its closures
// grow with their square; measured at most 0.16 s and 13 MB at the expansion bound, asked
// for no submatches): steps, and bytes held while it runs.
uint64_t checkSteps(uint64_t nodes) { return nodes * nodes / 8 + 1; }
uint64_t checkBytes(uint64_t nodes) { return 4 * nodes * nodes + 4096; }

// What TRE's compile costs, from the figures of the pattern's automaton (calibrated against
// TRE 0.8.0 over hostile shapes: a transition is about 64 bytes with up to one int per tag,
// an element of a first or last set the same, and building a transition scans the ones
// already made from its state). Steps at 32 units each; held bytes for as long as the pattern
// is; bytes at the compile's peak.
uint64_t compileSteps(const regex_match::Figures& f) {
  const uint64_t units = saturatingAdd(saturatingAdd(saturatingMul(f.transitions, f.positions + f.tags),
                                                     saturatingMul(f.sets, f.tags)),
                                       f.nodes);
  return units / 32 + 1;
}
uint64_t compiledBytes(const regex_match::Figures& f) {
  return saturatingAdd(saturatingMul(f.transitions, 64 + 4 * f.tags), saturatingMul(128, f.positions + f.nodes) + 4096);
}
uint64_t compilePeakBytes(const regex_match::Figures& f) {
  return saturatingAdd(saturatingMul(saturatingAdd(f.transitions, f.sets), 64 + 4 * f.tags),
                       saturatingMul(128, f.positions + f.nodes) + 65536);
}
// The matcher's work per byte of text: every transition may be taken, and taking one
// compares or copies the tags. At worst (every state active at every byte, "([ab]*){255}";
// a tag per group, "(a*)(a*)...") 0.6 to 0.85 ns a unit: a step per 768 units keeps a run
// within about 3 s. Where few states are active or few tags move it overcharges, up to
// some 50 times for a pattern of hundreds of groups.
uint64_t matchSteps(const regex_match::Figures& f, uint64_t textBytes) {
  return saturatingMul(saturatingMul(textBytes + 1, saturatingAdd(f.positions, f.transitions)), 4 + f.tags) / 768 + 1;
}
// TRE's matcher takes its state tables (a reach entry and a tag vector of each state, twice)
// from the stack, not the heap: bounded here, as the engine's own calls leave room for them.
constexpr uint64_t kMaxMatcherStack = uint64_t(2) << 20;
uint64_t matcherStack(const regex_match::Figures& f) {
  return saturatingAdd(saturatingMul(f.positions + 1, saturatingAdd(64, saturatingMul(8, f.tags))), 16384);
}

// A pattern as compiled for the run in progress: the C library's verdict and, when it
// compiled, the matcher. The run holds the matcher's memory for as long as the entry lives.
struct CompiledPattern {
  int code = 0;
  bool tooComplex = false;
  regex_match::Figures figures;
  regex_match::Matcher matcher;
  run_budget::HeldMemory held;
};

// Each distinct pattern is compiled once per run; the entries of an earlier run are dropped
// at the first use in the next one, so nothing of a run (not even its charges) reaches the
// next. Outside a run nothing is kept.
class PatternCache {
 public:
  static PatternCache& instance() {
    static PatternCache cache;
    return cache;
  }
  CompiledPattern* find(const std::string& pattern) {
    refresh();
    const auto it = m_entries.find(pattern);
    return it == m_entries.end() ? nullptr : it->second.get();
  }
  CompiledPattern* keep(const std::string& pattern, std::unique_ptr<CompiledPattern> entry) {
    if (m_run == 0) {
      m_outside = std::move(entry);
      return m_outside.get();
    }
    return m_entries.emplace(pattern, std::move(entry)).first->second.get();
  }

 private:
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

// Compiles pattern for the cache, charging the run first: null when the run cannot pay (its
// error pending).
std::unique_ptr<CompiledPattern> compilePattern(const std::string& pattern, uint64_t expanded) {
  auto entry = std::make_unique<CompiledPattern>();
  // The entry and its key.
  if (!entry->held.add(2 * pattern.size() + 256)) return nullptr;
  if (hasBackReference(pattern)) {
    entry->code = REG_ESUBREG;
    return entry;
  }
  {
    // The C library judges the syntax; without submatches it skips their bookkeeping.
    run_budget::HeldMemory checking;
    if (!run_budget::chargeSteps(checkSteps(expanded)) || !checking.add(checkBytes(expanded))) return nullptr;
    regex_t regex;
    entry->code = regcomp(&regex, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (entry->code != 0) return entry;
    regfree(&regex);
  }
  regex_match::Translation translation;
  if (!regex_match::translate(pattern, translation)) {
    entry->code = REG_BADPAT;
    return entry;
  }
  entry->figures = translation.figures;
  if (matcherStack(entry->figures) > kMaxMatcherStack) {
    entry->tooComplex = true;
    return entry;
  }
  run_budget::HeldMemory compiling;
  if (!run_budget::chargeSteps(compileSteps(entry->figures)) || !compiling.add(compilePeakBytes(entry->figures)) ||
      !entry->held.add(compiledBytes(entry->figures)))
    return nullptr;
  entry->code = entry->matcher.compile(translation);
  return entry;
}

std::string textOf(const tarvo::basic_string<char>& s) {
  return s.raw_data() == nullptr ? std::string() : std::string(s.raw_data(), s.length().v());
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
  const std::string pattern = textOf(patternArgument);
  const std::string text = textOf(textArgument);
  const uint64_t size = expandedSize(pattern);
  if (size > kMaxExpandedNodes) {
    refuse(call, "_reg_match: pattern too complex to compile");
    return RTElement();
  }
  CLocale c;
  PatternCache& cache = PatternCache::instance();
  CompiledPattern* compiled = cache.find(pattern);
  if (compiled == nullptr) {
    std::unique_ptr<CompiledPattern> entry = compilePattern(pattern, size);
    if (entry == nullptr) return RTElement();
    compiled = cache.keep(pattern, std::move(entry));
  }
  if (compiled->tooComplex) {
    refuse(call, "_reg_match: pattern too complex to compile");
    return RTElement();
  }
  if (compiled->code != 0) {
    refuse(call, "Failed to compile regular expression: ", compiled->code);
    return RTElement();
  }
  // The C library reads the text up to a zero byte, so a text holding one never matches
  // as a whole.
  if (text.find('\0') != std::string::npos) return RTElement();
  // Paid before matching: the matcher's work per byte, its copy of the text (a wide
  // character a byte) and the offsets.
  run_budget::HeldMemory held;
  if (!run_budget::chargeSteps(matchSteps(compiled->figures, text.size())) ||
      !held.add(4 * (text.size() + 1) + 32 * (compiled->figures.tags + 2)))
    return RTElement();
  std::vector<std::pair<long, long>> matches;
  if (!compiled->matcher.matchWhole(text, matches)) return RTElement();
  const size_t slots = matches.size();
  RTElement result = Create::NewImmutableDictionary(false);
  for (size_t i = 0; i < slots && !pending(); ++i) {
    // A group that took no part in the match has no text to show.
    if (matches[i].first < 0) continue;
    const std::string piece = text.substr(matches[i].first, matches[i].second - matches[i].first);
    result = result.set(Create::NewInteger(static_cast<long long>(i)),
                        Create::NewString(tarvo::basic_string<char>(
                            piece.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(piece.size())),
                            tarvo::allocator())));
  }
  if (pending()) return RTElement();
  return result;
}

}  // namespace Primitives
