/*
 * Turns a value into text broken to a line width. Printer walks nested dictionaries with its own
 * stacks and appends text pieces to one VisualizeData; associateItems then links brackets to each
 * other and keys to their values, layout marks the line breaks, and layoutVisualization writes the
 * pieces out with indentation. visualizeWhole runs the whole path for one value. Exceeding a size
 * or nesting bound signals an error, after which the walk stops and the result is empty text.
 */
#include "domains/dictionary_visualization.h"

#include <cstring>
#include <vector>

#include "domains/immutable_dictionary.h"
#include "domains/integers.h"
#include "domains/print_admission.h"
#include "general/containers/tarvo_ostream_memory.h"

namespace {

using Text = tarvo::basic_string<char>;
using Item = VisualizeData::VisualizeItem;

constexpr uint64_t kLineWidth = 120;
constexpr int kLineVisualize = 40;  // the note line of a print entered with an error pending

Text literal(const char* s) {
  return Text(s, tarvo::int_e<unsigned int>(unsigned(std::strlen(s))), tarvo::allocator(tarvo::AllocatorStack::processWide()));
}

// The pieces every print shares. Made when the library is loaded, outside every run: made
// by the first print, they were counted against that run alone, so a print's peak depended
// on whether one had run before in the process.
struct PrintPunctuation {
  Text comma = literal(",");
  Text arrow = literal("->");
  Text openParenthesis = literal("(");
  Text openBracket = literal("[");
  Text closeParenthesis = literal(")");
  Text closeBracket = literal("]");
};

// Never destroyed, as the allocator they are on.
const PrintPunctuation& punctuation() {
  static const PrintPunctuation* made = new PrintPunctuation();
  return *made;
}

// Binding this reference at namespace scope is what runs punctuation() at load; the function's own
// static also serves a call that comes earlier, from another static initialiser.
[[maybe_unused]] const PrintPunctuation& g_printPunctuationAtLoad = punctuation();

const Text& textOf(int32_t kind) { return kind == VisualizeData::kComma ? punctuation().comma : punctuation().arrow; }

[[gnu::cold, gnu::noinline]] void refuseNesting() {
  ErrorStack::instance().signalError<CEvalError>("dictionary_visualization", 0, "Value nested too deeply to print");
}

}  // namespace

void refuseTooLargeToPrint() {
  ErrorStack::instance().signalError<CEvalError>("dictionary_visualization", 0, "Value too large to print");
}

// ---- the piece list -----------------------------------------------------------------------

bool VisualizeData::overBound() {
  // The flag latches, so the error is signalled once however many pieces are tried later. The test
  // looks at what the list already holds, so the last piece accepted may carry the count past
  // kMaxChars.
  if (m_refused) return true;
  if (m_items.size().v() < kMaxPieces && m_chars <= kMaxChars) [[likely]]
    return false;
  m_refused = true;
  refuseTooLargeToPrint();
  return true;
}

void VisualizeData::append(const Text& text, int32_t kind, uint64_t width) {
  if (overBound()) return;
  Item& item = m_items.push_back(Item());
  item.text = text;
  item.kind = kind;
  item.width = width;
  m_chars += text.length().v();
}

void VisualizeData::Comma() { append(textOf(kComma), kComma, 0); }
void VisualizeData::Arrow() { append(textOf(kArrow), kArrow, 0); }

void VisualizeData::Combine(const VisualizeData& other) {
  const uint64_t first = size();
  const uint64_t before = m_chars;
  for (unsigned int i = 0; i < other.m_items.size().v(); ++i) {
    if (overBound()) return;
    m_items.push_back(Item(other.m_items.at(i)));
    m_chars += other.m_items.at(i).text.length().v();
  }
  // The first merged piece takes the width of the whole run, so layout can judge the run from that
  // piece alone. Nothing is set when no piece was added.
  if (size() > first) m_items.at(unsigned(first)).width = m_chars - before;
}

void VisualizeData::closeGroupWidth(uint64_t begin, uint64_t charsBefore) {
  // A refused list may have stopped before the group's first piece.
  if (begin < size()) m_items.at(unsigned(begin)).width = m_chars - charsBefore;
}

// ---- association and layout -------------------------------------------------------------

void associateItems(VisualizeData& list) {
  VisualizeData::Items& items = list.items();
  const uint64_t n = list.size();
  std::vector<uint64_t> open;
  auto followedByArrow = [&](uint64_t i) { return i + 2 < n && items.at(unsigned(i + 1)).kind == VisualizeData::kArrow; };
  for (uint64_t i = 0; i < n; ++i) {
    Item& item = items.at(unsigned(i));
    switch (item.kind) {
      case VisualizeData::kBegin:
        open.push_back(i);
        break;
      case VisualizeData::kSubstance:
        if (followedByArrow(i)) {
          items.at(unsigned(i + 2)).keyIndex = i;
          item.valueIndex = i + 2;
        }
        item.endIndex = item.beginIndex = i;
        break;
      case VisualizeData::kEnd: {
        if (open.empty()) break;  // unbalanced input: nothing to pair
        const uint64_t b = open.back();
        if (followedByArrow(i)) {
          items.at(unsigned(i + 2)).keyIndex = b;
          items.at(unsigned(b)).valueIndex = i + 2;
        }
        items.at(unsigned(b)).endIndex = i;
        item.beginIndex = b;
        open.pop_back();
        break;
      }
      default:
        break;
    }
  }
}

namespace {

// The layout pass: sets newlineBefore, newlineAfter and tooWide.
void layout(VisualizeData::Items& items, uint64_t n) {
  uint64_t col = 0;
  bool pending = false;
  auto at = [&](uint64_t i) -> Item& { return items.at(unsigned(i)); };
  auto advance = [&](const Item& p) {
    if (p.newlineBefore) col = 0;
    col = p.newlineAfter ? 0 : col + p.text.length().v();
  };
  auto nextIs = [&](uint64_t i, int32_t kind) { return i + 1 < n && at(i + 1).kind == kind; };
  for (uint64_t i = 0; i < n; ++i) {
    Item& p = at(i);
    switch (p.kind) {
      case VisualizeData::kArrow:
        advance(p);
        break;
      case VisualizeData::kEnd:
        if (at(p.beginIndex).tooWide) {
          if (i != 0) p.newlineBefore = true;
          col = 0;
        }
        // A break wanted after a closing bracket is handed to the next comma through pending, so
        // the comma stays on the bracket's line instead of starting the next one.
        if (p.newlineAfter && !nextIs(i, VisualizeData::kArrow)) {
          p.newlineAfter = false;
          pending = true;
        }
        advance(p);
        break;
      case VisualizeData::kComma:
        // A comma before a closing bracket is neither counted nor broken after.
        if (nextIs(i, VisualizeData::kEnd)) break;
        if (pending) {
          col = 0;
          p.newlineAfter = true;
        }
        advance(p);
        pending = false;
        break;
      default: {  // Begin, Substance
        if (p.width > kLineWidth) p.tooWide = true;
        // Set ahead of the value's own turn because the tests below already read value.tooWide.
        if (p.valueIndex != 0 && at(p.valueIndex).width > kLineWidth) at(p.valueIndex).tooWide = true;
        // Handles a key that is not itself a value. With col 100, a key of 10 and a value of 15,
        // the sum 125 exceeds 120 and the pair moves to a new line, unless it comes first in its
        // group. A sum of exactly 120 still fits.
        if (p.valueIndex != 0 && p.keyIndex == 0) {
          const uint64_t k = p.width;
          Item& value = at(p.valueIndex);
          const uint64_t v = value.width;
          // endIndex is the key's last piece, itself for a plain key or the closing bracket for a
          // group, so the arrow is the piece right after it.
          Item& arrow = at(p.endIndex + 1);
          Item& end = at(value.endIndex);
          if ((col + k + v > kLineWidth || k > kLineWidth) && i != 0 && at(i - 1).kind != VisualizeData::kBegin) {
            p.newlineBefore = true;
            col = 0;
          }
          if (k > kLineWidth) arrow.newlineBefore = true;
          if (value.tooWide) arrow.newlineAfter = true;
          if (k > kLineWidth || value.tooWide) end.newlineAfter = true;
        }
        // An element standing alone moves as a whole. A value after an arrow is left out, since
        // its key has already decided the breaks for both.
        if (p.keyIndex == 0 && p.valueIndex == 0 && col + p.width > kLineWidth) {
          if (i != 0) p.newlineBefore = true;
          col = 0;
        }
        if (p.kind == VisualizeData::kSubstance && p.newlineAfter && !nextIs(i, VisualizeData::kArrow)) {
          p.newlineAfter = false;
          pending = true;
        }
        advance(p);
        break;
      }
    }
  }
}

}  // namespace

Text layoutVisualization(VisualizeData& list) {
  if (list.refused() || FlagStack::instance().m_errorPending) return Text();
  associateItems(list);
  VisualizeData::Items& items = list.items();
  const uint64_t n = list.size();
  layout(items, n);

  tarvo::ostream_memory<char> out{tarvo::allocator()};
  uint64_t depth = 0;
  bool lineEnded = false;
  auto indent = [&] {
    for (uint64_t d = 0; d < depth; ++d) out.write("  ", tarvo::int_e<unsigned int>(2u));
  };
  for (uint64_t i = 0; i < n; ++i) {
    // Indentation is not in the pieces' count: deep groups of many lines add to it.
    if (out.size().v() > VisualizeData::kMaxChars) [[unlikely]] {
      refuseTooLargeToPrint();
      return Text();
    }
    const Item& p = items.at(unsigned(i));
    // Lowered before the indentation is written, so a closing bracket lines up with its opening
    // line and not with the contents.
    if (p.kind == VisualizeData::kEnd && depth > 0) --depth;
    if (p.newlineBefore) {
      // When the previous piece already ended the line, a second newline would leave a blank one.
      if (!lineEnded) out.put('\n');
      indent();
    } else if (lineEnded) {
      indent();
    }
    if (p.text.length().v() > 0) out.write(p.text.raw_data(), p.text.length());
    if (p.newlineAfter) out.put('\n');
    lineEnded = p.newlineAfter;
    if (p.kind == VisualizeData::kBegin) {
      // Bracket and space fill two columns, the width of one indent step, so the first element
      // lines up with those on the lines below.
      if (p.tooWide) out.put(' ');
      ++depth;
    }
  }
  return out.str(tarvo::allocator());
}

Text visualizeWhole(const RTElement& value, void (*print)(const RTElement&, VisualizeData&, bool)) {
  FlagStack::FlagStackGuard scope;
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit("dictionary_visualization", kLineVisualize);
    return Text();
  }
  // A named local, so the admission lasts through both the printing and the layout.
  const PrintAdmission admission(value);
  if (!admission.admitted()) return Text();
  VisualizeData list;
  print(value, list, true);
  return layoutVisualization(list);
}

Text replicate(char c, int n) {
  return Text(tarvo::int_e<unsigned int>(n), c, tarvo::allocator());
}

// An empty record passes, so an empty array prints as []. One negative or non-integer key is
// enough to make the caller print an array record with parentheses and explicit keys.
bool keysAllowArray(const ID_Data& record) {
  const DomainID integer = D_Integers::instance().id();
  for (auto it = record.Contents.begin(&ID_Set::DefaultCondition::Instance()); it.more(); it.next()) {
    const RTElement& key = it.datum()->Key;
    if (key.domainID() != integer || D_Integers::getInt(key) < 0) return false;
  }
  return true;
}

// ---- the dictionary printer ---------------------------------------------------------------
// Nested dictionaries are printed from work lists, into the one list of the whole value:
// each group's width is set when it closes, as merging each level into its parent would.

namespace {

struct Group {
  ID_Set::Iterator it;
  bool array;
  bool empty;
  int64_t previous;
  uint64_t begin;
  uint64_t charsBefore;
};

struct Task {
  enum Kind { kValue, kContinue, kComma, kArrow } kind;
  RTElement value;
};

class Printer {
 public:
  explicit Printer(VisualizeData& out) : m_out(out) {}

  void run(const ID_Data& record, bool asArray) {
    open(record, asArray && keysAllowArray(record));
    // A refused list or too deep a nesting leaves an error pending, which ends the walk with tasks
    // still queued.
    while (!m_tasks.empty() && !FlagStack::instance().m_errorPending) {
      // Copied out before the pop, because the handlers below push onto the same vector.
      Task task = m_tasks.back();
      m_tasks.pop_back();
      switch (task.kind) {
        case Task::kValue:
          value(task.value);
          break;
        case Task::kContinue:
          step();
          break;
        case Task::kComma:
          m_out.Comma();
          break;
        case Task::kArrow:
          m_out.Arrow();
          break;
      }
    }
  }

 private:
  void push(Task::Kind kind, const RTElement& v = RTElement()) { m_tasks.push_back(Task{kind, v}); }

  void value(const RTElement& v) {
    if (v.matchDomain(D_ImmutableDictionary::instance())) {
      const ID_Data& record = D_ImmutableDictionary::data(v);
      open(record, record.IsArray && keysAllowArray(record));
    } else {
      v.VisualizeEx(m_out, true);
    }
  }

  void open(const ID_Data& record, bool array) {
    // Counts the groups now open, the outermost included, and refuses before a bracket is added.
    if (m_groups.size() >= VisualizeRTESet::kMaxRenderNesting) return refuseNesting();
    // Both marks are taken before the bracket is appended, so the group's width includes it.
    const uint64_t begin = m_out.size();
    const uint64_t charsBefore = m_out.chars();
    m_out.Begin(array ? punctuation().openBracket : punctuation().openParenthesis);
    m_groups.push_back(Group{record.Contents.begin(&ID_Set::DefaultCondition::Instance()), array, true, -1, begin, charsBefore});
    push(Task::kContinue);
  }

  void step() {
    Group& g = m_groups.back();
    if (!g.it.more()) return close(g);
    const RTEPair& entry = *g.it.datum();
    const RTElement key = entry.Key;
    const RTElement val = entry.Value;
    g.it.next();
    const bool first = g.empty;
    g.empty = false;
    // Tasks run last in, first out, so they are pushed in reverse print order. This one goes in
    // first and runs after the entry is done; a nested group queues its own above it and closes
    // first, so a kContinue always belongs to m_groups.back().
    push(Task::kContinue);
    if (!g.array) {
      push(Task::kComma);
      // An entry whose value is true prints as its key alone, as in (a,).
      if (!val.isTrue()) {
        push(Task::kValue, val);
        push(Task::kArrow);
      }
      push(Task::kValue, key);
      return;
    }
    const int64_t index = D_Integers::getInt(key);
    push(Task::kValue, val);
    // The key is written only where the count breaks: keys 0, 1 and 5 holding a, b and c print as
    // [a,b,5->c]. Starting previous at -1 lets key 0 go unwritten.
    if (index != g.previous + 1) {
      push(Task::kArrow);
      push(Task::kValue, key);
    }
    if (!first) push(Task::kComma);
    g.previous = index;
  }

  void close(Group& g) {
    if (!g.array && g.empty) m_out.Comma();  // the empty dictionary: "(,)"
    m_out.End(g.array ? punctuation().closeBracket : punctuation().closeParenthesis);
    // Has to follow End, so the closing bracket is counted, and precede pop_back, which destroys
    // the group g refers to.
    m_out.closeGroupWidth(g.begin, g.charsBefore);
    m_groups.pop_back();
  }

  VisualizeData& m_out;
  std::vector<Group> m_groups;
  std::vector<Task> m_tasks;
};

}  // namespace

void VisualizeRTESet::VisualizeEx(const RTElement& value, VisualizeData& out, bool asCode) {
  const ID_Data& record = D_ImmutableDictionary::data(value);
  if (record.IsArray)
    PrintArray(record, out);
  else
    PrintDictionary(record, out);
  (void)asCode;
}

// The false applies to the outermost record only; nested ones choose their brackets by their own
// IsArray and keys.
void VisualizeRTESet::PrintDictionary(const ID_Data& record, VisualizeData& out) { Printer(out).run(record, false); }

void VisualizeRTESet::PrintArray(const ID_Data& record, VisualizeData& out) { Printer(out).run(record, true); }
