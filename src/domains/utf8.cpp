/*
 * Implements the UTF8 domain on a record of type tarvo::utf8_string, with positions counted in
 * code points. The entry points for creation, access, indexing and iteration open a flag scope,
 * then test for an error already pending and return a neutral result if there is one. Indexing,
 * range slices and concatenation build a new text, test for failure and wrap it through create,
 * while iteration keeps its position in UTF8_Iterator. Operator slicing hands a UTF8Slice policy
 * to the shared slicing code, which returns through create too. Equality and order pay for their
 * work first and normalise only after that.
 */
#include "domains/utf8.h"
#include "domains/domain_record.h"

#include <cstring>
#include <new>
#include <optional>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "domains/integers.h"
#include "domains/slicing.h"
#include "eval/call_context.h"
#include "general/containers/tarvo_heap_array_impl.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "domains/text_bytes.h"
#include "eval/value_in_message.h"
#include "general/run_budget.h"

namespace {

constexpr const char* kFile = "utf8";

// The note lines of this domain's barriers.
enum Line : int {
  // These values are labels passed on with a note and take no part in control flow. Renumbering
  // one changes the location that is reported, so they need not follow the code when it moves.
  kLineSerialize = 41,
  kLineConcat = 62,
  kLineReduction = 69,
  kLineReductionArgument = 73,
  kLineIBegin = 82,
  kLineIBeginStart = 93,
  kLineCreate = 117,
  kLineLength = 125,
  kLineRangeSlice = 135,
  kLineKeyCode = 151,
  kLineKeyCodeAllocation = 159,
  kLineSlice = 182,
  kLineSliceNext = 217,
  kLineSliceValue = 232,
  kLineSliceKey = 234,
  kLineGetUTF8 = 281,
};

inline bool barrier(int line) { return domainBarrier(kFile, line); }

using Text = tarvo::utf8_string;
using SizeT = tarvo::int_e<unsigned int>;

[[gnu::cold, gnu::noinline]] void notUTF8() {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Not a UTF-8 string");
}

[[gnu::cold, gnu::noinline]] void wrongDomain(const RTElement& value) {
  const ShownValue rendering = shownInMessage(value);
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "getUTF8() - requires a UTF-8 domain, but have ",
                                                 domainNameOf(value), " instead (", rendering, ")");
}

// getUTF8, length and the static slice ask this before textOf, which reads the record without a
// domain test of its own.
bool isUTF8(const RTElement& value) { return value.matchDomain(D_UTF8::instance()); }

// The signed byte order of the NFC forms; false with the error pending when one of them
// cannot be made.
// Normalising decodes, maps and composes each byte: about four copies of it, paid before.
constexpr uint64_t kNormalizeWorkPerByte = 4;

// A failure also returns 0, which would read as equality, so callers must look at ok before the
// order.
int compareNormalized(const Text& a, const Text& b, bool& ok) {
  FlagStack::FlagStackGuard scope;
  const uint64_t unnormalized = (a.isNormalized() ? 0 : a.byte_length().v()) + (b.isNormalized() ? 0 : b.byte_length().v());
  // Only texts not marked normalised are charged: an unmarked one of 100 bytes against a marked
  // one costs 400, and two marked ones cost nothing. The charge comes before normalize so that a
  // run that cannot pay does none of the work.
  if (!run_budget::chargeBytes(kNormalizeWorkPerByte * unnormalized)) {
    ok = false;
    return 0;
  }
  const Text x = a.normalize();
  const Text y = b.normalize();
  ok = !FlagStack::instance().m_errorPending;
  return ok ? x.text().compare(y.text()) : 0;
}

template <bool Reverse>
class UTF8_Iterator final : public DomainIterable::Iterator {
 public:
  explicit UTF8_Iterator(const Text& text) : m_walk(text) {}
  // A start outside the text cannot be refused by a return value here; it shows as a pending
  // error, which IBegin tests right after construction.
  UTF8_Iterator(const Text& text, SizeT start) : m_walk(text, start) {}

  // The call and the value are ignored in these methods, since m_walk alone holds the position.
  bool more(CallContext&, const RTElement&) const override { return !m_walk.done(); }
  void next(CallContext&, const RTElement&) override { m_walk.advance(); }
  RTElement reducer(CallContext&, const RTElement&) const override {
    return D_Integers::create(static_cast<long>(m_walk.m_index.v()));
  }
  // After a failure (done, undecodable) a UTF8 holding the empty text, with the error.
  RTElement product(CallContext&, const RTElement&) const override {
    FlagStack::FlagStackGuard scope;
    const Text one = m_walk.get();
    if (FlagStack::instance().m_errorPending) {
      // create answers NIL while an error is pending, so the empty text is put into the record
      // directly and the result keeps the UTF8 domain.
      const Text empty;
      FlagStack::FlagStackGuard inner;
      RTElement result(D_UTF8::instance());
      result.record<Text>() = empty;
      return result;
    }
    return D_UTF8::create(one);
  }

 private:
  tarvo::utf8_string_iterator<Reverse> m_walk;
};

// The slicing policy. A sequence range is a view; the iterated form finds each code point
// through a table of their byte offsets made once, so a slice stays linear in the text.
class UTF8Slice {
 public:
  // The policy keeps references to value and to its record, so value must outlive it;
  // D_UTF8::slice uses it within a single call.
  explicit UTF8Slice(const RTElement& value)
      : m_value(value), m_text(value.record<Text>()), m_taken(tarvo::allocator()) {}
  int64_t length() const { return m_text.length().v(); }
  RTElement empty() const { return D_UTF8::create(Text()); }
  RTElement range(int64_t from, int64_t count) const {
    // The casts narrow without a check, so from and count must already be non-negative and fit 32
    // bits. Whether they lie inside the text is tested by the substring call in D_UTF8::slice.
    return D_UTF8::slice(m_value, SizeT(static_cast<unsigned int>(from)), SizeT(static_cast<unsigned int>(count)));
  }
  bool take(int64_t position) {
    // The table is made on the first take, so a slice answered by range does not pay for it.
    if (!m_offsets && !makeOffsets()) return false;
    // For a text whose code points take 1, 2 and 3 bytes the table is 0, 1, 3, 6, and position 1
    // copies the two bytes from 1 up to 3. Reading position + 1 works for the last code point
    // because the table ends with the byte length.
    const uint32_t begin = m_offsets->at(SizeT(static_cast<unsigned int>(position)));
    const uint32_t end = m_offsets->at(SizeT(static_cast<unsigned int>(position + 1)));
    m_taken.write(m_text.text().raw_data() + begin, SizeT(end - begin));
    // One take adds one code point, so finish can pass this count along with the bytes instead of
    // counting them again. A position taken twice counts twice.
    ++m_count;
    return !FlagStack::instance().m_errorPending;
  }
  RTElement finish() const {
    const Text::text_type bytes = m_taken.str(tarvo::allocator());
    if (FlagStack::instance().m_errorPending) return RTElement();
    return D_UTF8::create(Text(bytes, SizeT(m_count)));
  }

 private:
  // The byte offset of every code point and of the end: count + 1 entries.
  bool makeOffsets() {
    FlagStack::FlagStackGuard scope;
    const uint32_t n = m_text.length().v();
    // The sum is made in the checked SizeT, and the error flag is tested before the entry count is
    // used for the allocation.
    const SizeT entries = SizeT(n) + SizeT(1u);
    if (FlagStack::instance().m_errorPending) return false;
    m_offsets.emplace(tarvo::AllocateNotInitialize{}, entries);
    if (FlagStack::instance().m_errorPending) return false;
    SizeT at(0u);
    for (uint32_t i = 0; i < n; ++i) {
      m_offsets->push_back(at.v());
      at = m_text.next(at);
      if (FlagStack::instance().m_errorPending) return false;
      // Past the last code point next answers npos, which is not an offset; the byte length takes
      // its place.
      if (at.is_npos()) at = m_text.byte_length();
    }
    m_offsets->push_back(m_text.byte_length().v());
    return !FlagStack::instance().m_errorPending;
  }

  const RTElement& m_value;
  const Text& m_text;
  tarvo::ostream_memory<char> m_taken;
  std::optional<tarvo::array<uint32_t, SizeT>> m_offsets;
  uint32_t m_count = 0;
};

// The fields are filled by position, so the order must match slicing::Texts. The "finished"
// message appears twice because it fills two separate fields.
constexpr slicing::Texts kSliceTexts = {
    kFile,
    "Invalid int-sequence slice over UTF-8 string",
    "UTF-8 slices must have integer indices, but found ",
    "UTF-8 slices must have integer values, but found ",
    "Invalid UTF-8 slice",
    "Slices for UTF-8 must be continuously indexed by an integer value starting with zero, but got index ",
    "Invalid slice (UTF-8 finished)",
    "Invalid slice (UTF-8 finished)",
    kLineSlice,
    kLineSliceNext,
    kLineSliceValue,
    kLineSliceKey,
};

}  // namespace

// ---- record --------------------------------------------------------------------------------

void D_UTF8::initData(RTElement& value) {
  makeRecord<Text>(value);
}

void D_UTF8::emplaceData(const RTElement& source, RTElement& target) {
  // textOf reads source as a UTF8 record, so source must already hold one.
  makeRecord<Text>(target, textOf(source));
}

void D_UTF8::destroyData(RTElement& value) {
  dropRecord<Text>(value);
}

// ---- comparison, key code, rendering -----------------------------------------------------

bool D_UTF8::Equals(const RTElement& a, const RTElement& b) {
  const Text& x = textOf(a);
  const Text& y = textOf(b);
  // A false from here means that the run could not pay, not that the texts differ.
  if (!textComparisonPaid(x.byte_length().v(), y.byte_length().v())) return false;
  // NFC is a function of the bytes: equal bytes need no normalising.
  if (x.text().compare(y.text()) == 0) return true;
  // A marked text is its own NFC form, so two marked texts with different bytes cannot be equal.
  // Otherwise they still can: C3 A9 and the unmarked 65 CC 81 both normalise to C3 A9.
  if (x.isNormalized() && y.isNormalized()) return false;
  bool ok;
  const int order = compareNormalized(x, y, ok);
  // Without ok, a failed normalisation would come back as order 0 and count as equal.
  return ok && order == 0;
}

bool D_UTF8::Less(const RTElement& a, const RTElement& b) {
  // There is no shortcut on the stored bytes as in Equals, because the order of unnormalised bytes
  // can differ from that of their NFC forms.
  if (!textComparisonPaid(textOf(a).byte_length().v(), textOf(b).byte_length().v())) return false;
  bool ok;
  const int order = compareNormalized(textOf(a), textOf(b), ok);
  return ok && order < 0;
}

TidbitVector D_UTF8::getKeyCode(const RTElement& value) {
  // No scope of its own: only the allocation can fail, and it reports without one.
  if (barrier(kLineKeyCode)) return TidbitVector();
  return prefixedKeyCode(static_cast<uint32_t>(id()), textOf(value).text(), kFile, kLineKeyCodeAllocation,
                         "Allocation failed when generating string hash-code");
}

tarvo::basic_string<char> D_UTF8::Visualize(const RTElement& value, bool) { return textOf(value).text(); }

// ---- creation and access -------------------------------------------------------------------

RTElement D_UTF8::create(const Text& text) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreate)) return RTElement();
  // The value is made for the domain first, because the assignment below needs a record to write
  // into.
  RTElement result(instance());
  result.record<Text>() = text;
  return result;
}

Text D_UTF8::getUTF8(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineGetUTF8)) return Text();
  if (!isUTF8(value)) [[unlikely]] {
    wrongDomain(value);
    return Text();
  }
  return textOf(value);
}

tarvo::int_e<unsigned int> D_UTF8::length(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineLength)) return SizeT(0u);
  if (!isUTF8(value)) [[unlikely]] {
    notUTF8();
    return SizeT(0u);
  }
  return textOf(value).length();
}

RTElement D_UTF8::slice(const RTElement& value, tarvo::int_e<unsigned int> from, tarvo::int_e<unsigned int> count) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineRangeSlice)) return RTElement();
  if (!isUTF8(value)) [[unlikely]] {
    notUTF8();
    return RTElement();
  }
  // The last argument forbids cutting at the end: from 3 with count 4 in a text of five code
  // points fails instead of giving the last two.
  const Text part = textOf(value).substring(from, count, false);
  // Returning here keeps create from adding a barrier note of its own to the same error.
  if (FlagStack::instance().m_errorPending) return RTElement();
  return create(part);
}

RTElement D_UTF8::Concat(const RTElement& a, const RTElement& b) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineConcat)) return RTElement();
  const Text joined = textOf(a).concat(textOf(b));
  if (FlagStack::instance().m_errorPending) return RTElement();
  return create(joined);
}

// ---- indexing, iteration, slicing ----------------------------------------------------------

void D_UTF8::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineReduction)) return;
  // This is a copy, not a reference into the producer, so it stays valid whatever popArgument and
  // setResult do to the call.
  const Text t = textOf(call.producer());
  const int64_t i = call.popArgument().getInteger();
  // An argument that cannot be read as an integer ends here with the error pending and no result
  // set.
  if (barrier(kLineReductionArgument)) return;
  // Testing the range first makes a bad index answer NIL, where substring would signal an error.
  // With three code points 0 to 2 give text, and -1 and 3 give NIL. It also keeps the narrowing
  // cast below exact.
  if (i < 0 || i >= static_cast<int64_t>(t.length().v())) {
    call.setResult(RTElement());
    return;
  }
  const Text one = t.substring(SizeT(static_cast<unsigned int>(i)), SizeT(1u), false);
  if (FlagStack::instance().m_errorPending) return;
  call.setResult(create(one));
}

// Returns an iterator that is to be released through IDestroy, or nullptr with the error pending.
// The start value is read only when fromKey is set.
void* D_UTF8::IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineIBegin)) return nullptr;
  const Text& t = textOf(call.producer());
  if (!fromKey) {
    if (reverse) return makeIterator<UTF8_Iterator<true>>(t);
    return makeIterator<UTF8_Iterator<false>>(t);
  }
  const int64_t key = start.getInteger();
  if (barrier(kLineIBeginStart)) return nullptr;
  const SizeT first(key);  // a negative or too large key fails the checked conversion
  if (barrier(kLineIBeginStart)) return nullptr;
  // The two iterator types are unrelated pointers to the conditional operator, hence the casts to
  // void*.
  void* iterator = reverse ? static_cast<void*>(makeIterator<UTF8_Iterator<true>>(t, first))
                           : static_cast<void*>(makeIterator<UTF8_Iterator<false>>(t, first));
  if (FlagStack::instance().m_errorPending) {  // the start names no code point
    // The iterator was allocated although its start failed, and the caller gets only nullptr, so
    // it must be released here.
    IDestroy(call, iterator);
    ErrorStack::barrierHit(kFile, kLineIBeginStart);
    return nullptr;
  }
  return iterator;
}

RTElement D_UTF8::slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft) {
  UTF8Slice policy(value);
  return slicing::slice(kSliceTexts, policy, context, by, soft);
}

// Kept out of line for the serialize template in the header, which tests the pending flag itself
// before it calls this.
void D_UTF8::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

// ---- factory entry -------------------------------------------------------------------------

namespace Create {

RTElement NewUTF8(const tarvo::utf8_string& text) {
  return entry(kLineNewUTF8, [&] { return D_UTF8::create(text); });
}

}  // namespace Create
