// Value inspection: sizes, membership, bits and whole-text regular expression matches.
#include <clocale>
#include <locale.h>
#include <regex.h>

#include <cstdint>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/strings.h"
#include "eval/primitives/primitives.h"
#include "general/held_memory.h"
#include "general/run_budget.h"

namespace Primitives {
namespace {

constexpr const char* kFile = "inspection";
// Bounds on what a program can make regcomp and regexec chew on.
constexpr size_t kMaxPatternBytes = 1024;
constexpr size_t kMaxTextBytes = 65536;
// What glibc's matcher holds for each position of the text and node of the pattern, at most
// (measured: 1.3 to 1.9 bytes over 64 KiB texts at the expansion bound).
constexpr uint64_t kMatcherBytesPerCell = 2;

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

// The pattern as one group anchored at both ends: "^(" pattern ")$", with every ')' that
// closes no group of the pattern (literal in glibc's ERE) escaped. A match must cover the
// whole text anyway, and a leftmost-longest match covers it exactly when some match does;
// unanchored, regexec tries every start and a failing search is quadratic in the text
// ("(a|a)*b" over 64 KiB of "a" takes seconds).
std::string anchored(const std::string& pattern) {
  std::string out = "^(";
  out.reserve(pattern.size() + 8);
  size_t open = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out.append(pattern, i, 2);
      ++i;
    } else if (c == '[') {
      const size_t end = bracketEnd(pattern, i);
      out.append(pattern, i, end - i + 1);
      i = end;
    } else if (c == '(') {
      ++open;
      out += c;
    } else if (c == ')') {
      if (open == 0) out += '\\';
      else --open;
      out += c;
    } else {
      out += c;
    }
  }
  out += ")$";
  return out;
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

class CompiledPattern {
 public:
  CompiledPattern() = default;
  ~CompiledPattern() {
    if (m_compiled) regfree(&m_regex);
  }
  CompiledPattern(const CompiledPattern&) = delete;
  CompiledPattern& operator=(const CompiledPattern&) = delete;
  int compile(const char* pattern) {
    const int code = regcomp(&m_regex, pattern, REG_EXTENDED);
    m_compiled = code == 0;
    return code;
  }
  regex_t& get() { return m_regex; }

 private:
  regex_t m_regex{};
  bool m_compiled = false;
};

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
  // Paid before matching: two searches, each up to the pattern's size per byte of the text.
  if (!run_budget::chargeBytes(2 * (text.size() + 1) * size)) return RTElement();
  // The matcher keeps a set of states for each position of the text: held for the call,
  // before the C library allocates it.
  run_budget::HeldMemory held;
  if (!held.holdUpTo(kMatcherBytesPerCell * (text.size() + 1) * size)) return RTElement();
  CLocale c;
  // The pattern as given decides whether it compiles (and with which code) and gives the
  // groups; the anchored form first decides, from the text's start only, whether any match
  // covers the text.
  CompiledPattern compiled;
  const int code = hasBackReference(pattern) ? REG_ESUBREG : compiled.compile(pattern.c_str());
  if (code != 0) {
    refuse(call, "Failed to compile regular expression: ", code);
    return RTElement();
  }
  CompiledPattern whole;
  if (whole.compile(anchored(pattern).c_str()) == 0 && regexec(&whole.get(), text.c_str(), 0, nullptr, 0) != 0)
    return RTElement();
  const size_t slots = compiled.get().re_nsub + 1;
  std::vector<regmatch_t> matches(slots);
  if (regexec(&compiled.get(), text.c_str(), slots, matches.data(), 0) != 0) return RTElement();
  if (matches[0].rm_so != 0 || static_cast<size_t>(matches[0].rm_eo) != text.size()) return RTElement();
  RTElement result = Create::NewImmutableDictionary(false);
  for (size_t i = 0; i < slots && !pending(); ++i) {
    // A group that took no part in the match has no text to show.
    if (matches[i].rm_so < 0) continue;
    const std::string piece = text.substr(matches[i].rm_so, matches[i].rm_eo - matches[i].rm_so);
    result = result.set(Create::NewInteger(static_cast<long long>(i)),
                        Create::NewString(tarvo::basic_string<char>(
                            piece.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(piece.size())),
                            tarvo::allocator())));
  }
  if (pending()) return RTElement();
  return result;
}

}  // namespace Primitives
