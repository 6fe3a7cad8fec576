#include "general/serialization/s_annotations.h"

#include <cstring>
#include <utility>

#include "general/containers/tarvo_ostream_memory.h"
#include "general/hex.h"
#include "general/run_budget.h"

namespace {

using String = AnnotationHolder::String;
using Size = tarvo::int_e<unsigned int>;

// text alone, or prefix followed by text, on the current allocator.
String prefixed(const String& prefix, const String& text) {
  if (prefix.isEmpty()) return text;
  return prefix.concat(text, tarvo::allocator());
}

String literal(const char* text) { return String(text, Size(std::strlen(text)), tarvo::allocator()); }

// A run pays for each entry recorded: made, then rendered with its prefixes, it costs about
// what an entry of a dictionary does.
bool chargeEntry() { return run_budget::chargeEntriesMade(1); }

}  // namespace

String AnnotationHolder::shownHex(const unsigned char* bytes, unsigned long length) {
  // The first write of a value ends the line's first kLineCapacity characters; each later
  // one rewrites the reserve at its end (kLineReserve, the fixed stream's own, in
  // tarvo_ostream_fixed.h), so the line keeps the head, the last write and what the one
  // before it left past the last.
  constexpr uint64_t kHead = kLineCapacity, kTail = 2 * kLineReserve;
  const uint64_t digits = 2 * uint64_t(length);
  if (digits <= kHead + kTail + kLineReserve) return HexPrint(bytes, length);
  // Even, as both ends are whole bytes: the digits left out are a multiple of the reserve.
  const uint64_t tail = kTail + (digits - kHead - kTail) % kLineReserve;
  const String head = HexPrint(bytes, kHead / 2);
  TARVO_BARRIER(34, String());
  const String end = HexPrint(bytes + length - tail / 2, tail / 2);
  TARVO_BARRIER(36, String());
  return head.concat(end, tarvo::allocator());
}

// ---- Item --------------------------------------------------------------------------------

AnnotationHolder::Item::Item() : m_items(tarvo::AllocateNotInitialize{}, Size(0u)), m_lines(tarvo::AllocateNotInitialize{}, Size(0u)) {}

void AnnotationHolder::Item::appendLine(const Line& line) {
  FlagStack::FlagStackGuard scope;
  if (!chargeEntry()) return;
  const char* text = line.data();
  String entry(text, Size(std::strlen(text)), tarvo::allocator());
  TARVO_BARRIER(31);
  m_items.push_back(TItem{std::move(entry), nullptr});
  TARVO_BARRIER(33);
}

void AnnotationHolder::Item::addLine(const String& text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(38);
  if (!chargeEntry()) return;
  String entry = literal("|").concat(text, tarvo::allocator());
  TARVO_BARRIER(40);
  m_items.push_back(TItem{std::move(entry), nullptr});
  TARVO_BARRIER(42);
}

void AnnotationHolder::Item::finalize(String prefix, bool nested) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(47);
  if (m_name.isNotEmpty()) {
    m_lines.push_back(literal("|--").concat(m_name, tarvo::allocator()));
    TARVO_BARRIER(50);
  }
  const unsigned n = m_items.size().v();
  if (n == 0) return;
  // Inside a nested item, every entry after its first nested level gets a separator line.
  bool afterLevel = false;
  const String separator = nested ? prefixed(prefix, literal("|")) : String();
  TARVO_BARRIER(57);
  for (unsigned i = 0; i < n; ++i) {
    const TItem& entry = m_items.at(Size(i));
    TARVO_BARRIER(60);
    if (nested && afterLevel) {
      m_lines.push_back(separator);
      TARVO_BARRIER(63);
    }
    if (!entry.m_child) {
      m_lines.push_back(nested ? prefixed(prefix, entry.m_text) : entry.m_text);
      TARVO_BARRIER(67);
      continue;
    }
    Item& child = *entry.m_child;
    child.finalize(literal(i + 1 == n ? "   " : "|  "), true);
    TARVO_BARRIER(72);
    const unsigned lines = child.m_lines.size().v();
    for (unsigned k = 0; k < lines; ++k) {
      const String& line = child.m_lines.at(Size(k));
      TARVO_BARRIER(76);
      m_lines.push_back(nested ? prefixed(prefix, line) : line);
      TARVO_BARRIER(78);
    }
    afterLevel = true;
  }
  // Releases the children; only the lines remain.
  while (m_items.size().v() > 0) m_items.pop_back();
  TARVO_BARRIER(84);
}

// ---- AnnotationHolder ----------------------------------------------------------------------

bool AnnotationHolder::enableAnnotations(int32_t request) {
  if (request == 0) s_enabled = false;
  if (request == 1) s_enabled = true;
  return s_enabled;
}

AnnotationHolder::AnnotationHolder() : m_stack(tarvo::AllocateNotInitialize{}, Size(0u)), m_enabled(s_enabled) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(97);
  if (!m_enabled) return;
  Item* root = tarvo::allocator()->allocate_and_construct<Item>(1);
  TARVO_BARRIER(100);
  m_stack.push_back(tarvo::Handle<Item>(root));
  TARVO_BARRIER(102);
}

AnnotationHolder::Item* AnnotationHolder::current() const { return m_stack.last().get(); }

void AnnotationHolder::pushEnabled(const String& name, bool flat) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(109);
  if (!chargeEntry()) return;
  Item* parent = current();
  TARVO_BARRIER(111);
  tarvo::Handle<Item> child(tarvo::allocator()->allocate_and_construct<Item>(1));
  TARVO_BARRIER(113);
  parent->m_items.push_back(Item::TItem{String(), child});
  TARVO_BARRIER(115);
  m_stack.push_back(child);
  TARVO_BARRIER(117);
  child->m_name = flat ? literal("{{").concat(name, tarvo::allocator()) : name;
  TARVO_BARRIER(119);
}

void AnnotationHolder::popEnabled(bool flat) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(124);
  if (flat) {
    Item* item = current();
    TARVO_BARRIER(127);
    item->addLine(literal("}}"));
    TARVO_BARRIER(129);
  }
  m_stack.pop_back();
  TARVO_BARRIER(132);
}

void AnnotationHolder::appendToNameEnabled(const String& text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(137);
  Item* item = current();
  TARVO_BARRIER(139);
  if (item->m_items.size().v() == 0) return;
  const Item::TItem& last = item->m_items.last();
  if (!last.m_child) return;
  String name = last.m_child->m_name.concat("==", tarvo::allocator());
  TARVO_BARRIER(144);
  name = name.concat(text, tarvo::allocator());
  TARVO_BARRIER(146);
  last.m_child->m_name = std::move(name);
}

String AnnotationHolder::get() const {
  if (!m_enabled) return String();
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(153, String());
  Item* root = m_stack.at(Size(0u)).get();
  TARVO_BARRIER(155, String());
  root->finalize(String(), false);
  TARVO_BARRIER(157, String());
  tarvo::ostream_memory<char> text{tarvo::allocator()};
  TARVO_BARRIER(159, String());
  const unsigned n = root->m_lines.size().v();
  for (unsigned i = 0; i < n; ++i) {
    text << root->m_lines.at(Size(i));
    text.put('\n');
    TARVO_BARRIER(164, String());
  }
  String result = text.str(tarvo::allocator());
  TARVO_BARRIER(167, String());
  return result;
}
