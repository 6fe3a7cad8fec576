/*
 * Carries out the operations of STRING values, whose record is one view on a shared byte buffer.
 * Failures travel through FlagStack's pending error rather than through return values, so an empty
 * result only means something together with that flag. Concatenation, indexing, iteration and
 * slicing build their bytes first and then pass through D_Strings::create, which wraps them as a
 * value. IBegin sets up an S_Iterator that keeps its own view, while slicing lends a short-lived
 * StringSlice policy and a table of messages to the general slicing code.
 */
#include "domains/strings.h"

#include "domains/domain_record.h"

#include <cstring>
#include <new>

#include "domains/creators.h"
#include "domains/creators_impl.h"
#include "domains/integers.h"
#include "domains/slicing.h"
#include "domains/text_bytes.h"
#include "eval/call_context.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "general/containers/tarvo_short_copy.h"
#include "general/key_code_shares.h"
#include "general/string_literal.h"

namespace {

constexpr const char* kFile = "strings";

// The note lines of this domain's barriers.
enum Line : int {
  kLineConcat = 78,
  kLineReduction = 88,
  kLineDoStream = 89,
  kLineReductionArgument = 92,
  kLineIBegin = 101,
  kLineIBeginForward = 110,
  kLineIBeginReverse = 121,
  kLineSerialize = 136,
  kLineCreateChars = 143,
  kLineCreateString = 151,
  kLineKeyCode = 170,
  kLineKeyCodeAllocation = 176,
  kLineSlice = 200,
  kLineSliceNext = 237,
  kLineSliceValue = 251,
  kLineSliceKey = 253,
};

// True tells the caller to leave at once with an empty result; line is one of the note numbers
// above, not the position in the source.
inline bool barrier(int line) { return domainBarrier(kFile, line); }

using String = tarvo::basic_string<char>;
using SizeT = tarvo::int_e<unsigned int>;

// Widened to a signed 64-bit number so that comparing it with a negative index works; against an
// unsigned length, -1 would turn into a huge position.
int64_t lengthOf(const String& s) { return static_cast<int64_t>(s.length().v()); }

// A STRING over a new buffer holding the byte at i of s.
RTElement oneByte(const String& s, int64_t i) {
  // There is no range check here: the caller must have made sure that 0 <= i < length.
  const char c = s.raw_data()[i];
  return D_Strings::create(String(&c, SizeT(1u), tarvo::allocator()));
}

// Positions are 64-bit so that any start key is held exactly.
class S_Iterator final : public DomainIterable::Iterator {
 public:
  // end is exclusive in the direction of travel: for "abc" a forward run gets end 3 and step 1, a
  // reverse run end -1 and step -1.
  S_Iterator(const String& s, int64_t end, int64_t position, int64_t step)
      : m_str(s), m_end(end), m_position(position), m_step(step) {}

  bool more(CallContext&, const RTElement&) const override {
    // A step of 0 yields nothing instead of looping forever. With "abc" reversed, positions 2, 1
    // and 0 pass the test and -1 ends the run.
    return m_step > 0 ? m_position < m_end : (m_step < 0 && m_position > m_end);
  }
  void next(CallContext&, const RTElement&) override { m_position += m_step; }
  RTElement reducer(CallContext&, const RTElement&) const override { return D_Integers::create(m_position); }
  // A position outside the string fails the checked conversion (below 0) or the substring's
  // boundary check, as for a forward start below 0 or a reverse start at or past the end.
  RTElement product(CallContext&, const RTElement&) const override {
    FlagStack::FlagStackGuard scope;
    const SizeT position(m_position);
    // Tested before the substring is taken, because after a failed conversion position does not
    // hold the wanted index.
    if (FlagStack::instance().m_errorPending) return RTElement();
    String one(m_str, position, SizeT(1u), false);
    if (FlagStack::instance().m_errorPending) return RTElement();
    return D_Strings::create(one);
  }

 private:
  // A view of its own, so the iterator does not depend on the producer value staying in place.
  String m_str;
  int64_t m_end;
  int64_t m_position;
  int64_t m_step;
};

// The slicing policy: sequence ranges and taken bytes are copied into one new buffer.
class StringSlice {
 public:
  // Only a reference to s is kept, so the policy must not outlive the value being sliced.
  explicit StringSlice(const String& s) : m_str(s), m_taken(tarvo::allocator()) {}
  int64_t length() const { return lengthOf(m_str); }
  RTElement empty() const { return D_Strings::create(String()); }
  // from and count must lie within the string, since the pointer arithmetic checks nothing. A
  // count within the length also fits the cast, as lengths are 32-bit.
  RTElement range(int64_t from, int64_t count) const {
    const String copy(m_str.raw_data() + from, SizeT(static_cast<unsigned int>(count)), tarvo::allocator());
    if (FlagStack::instance().m_errorPending) return RTElement();
    return D_Strings::create(copy);
  }
  // Appends one byte for slices that are not a plain range; false means the append left an error
  // pending and the slice must stop. The position must already be checked.
  bool take(int64_t position) {
    m_taken.put(m_str.raw_data()[position]);
    return !FlagStack::instance().m_errorPending;
  }
  RTElement finish() const {
    const String bytes = m_taken.str(tarvo::allocator());
    if (FlagStack::instance().m_errorPending) return RTElement();
    return D_Strings::create(bytes);
  }

 private:
  const String& m_str;
  tarvo::ostream_memory<char> m_taken;
};

// The entries are matched by position with the fields of slicing::Texts, so their order must
// follow that struct.
constexpr slicing::Texts kSliceTexts = {
    kFile,
    "Invalid int-sequence slice",
    "String slices must have integer indices, but found ",
    "String slices must have integer values, but found ",
    "Invalid string slice",
    "Slices for string must be continuously indexed by an integer value starting with zero, but got index ",
    "Invalid string slice (string finished)",
    "Invalid string slice",
    kLineSlice,
    kLineSliceNext,
    kLineSliceValue,
    kLineSliceKey,
};

}  // namespace

void S_Data::barrierHit() { ErrorStack::barrierHit(kFile, kLineDoStream); }

// ---- record --------------------------------------------------------------------------------

void D_Strings::initData(RTElement& value) {
  makeRecord<S_Data>(value);
}

// The target gets a record built from the source's view, so both values share one buffer and no
// bytes are copied.
void D_Strings::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<S_Data>(target, source.record<S_Data>());
}

void D_Strings::destroyData(RTElement& value) {
  dropRecord<S_Data>(value);
}

// ---- comparison, key code, rendering -----------------------------------------------------

bool D_Strings::Equals(const RTElement& a, const RTElement& b) {
  // The charge for the shorter length comes before any byte is read: lengths 3 and 1000 cost 3. If
  // it is refused the answer is false with an error pending, so false alone does not prove that
  // the texts differ.
  return textComparisonPaid(a_str(a).length().v(), a_str(b).length().v()) && a_str(a).compare(a_str(b)) == 0;
}

// char is signed here: the string's own order is the signed byte order.
bool D_Strings::Less(const RTElement& a, const RTElement& b) {
  // After a refused charge both Less(a, b) and Less(b, a) are false, which looks like equality
  // unless the pending error is tested.
  return textComparisonPaid(a_str(a).length().v(), a_str(b).length().v()) && a_str(a).compare(a_str(b)) < 0;
}

size_t D_Strings::writeKeyCode(const RTElement& value, uint8_t* out, size_t room) const {
  const String& s = a_str(value);
  const uint64_t n = s.length().v();
  // The length was widened to 64 bits first, so adding 3 cannot wrap. "abc" needs 6 bytes: two for
  // the number, three for the text and the closing 0.
  if (n + 3 > room) return 0;
  const uint32_t number = static_cast<uint32_t>(id()) & 0xFFFF;
  tarvo::copyShort(out + 2, s.raw_data(), n);
  out[n + 2] = 0;
  // The word load below reads 8 bytes of the text, so shorter texts must take the other branch.
  if (n >= 8) {
    // The number and the first six bytes as one word, stored last: the builder compares the
    // code a word at a time right away, and a load that several stores make up waits for
    // them to reach the cache.
    uint64_t first;
    std::memcpy(&first, s.raw_data(), 8);
    // The shift makes room for the number in the low 16 bits and drops the last two bytes loaded.
    // For "abcdefgh" the word becomes 05 00 and "abcdef", while "gh" stays at out[8] and out[9]
    // where copyShort put it.
    first = number | first << 16;
    std::memcpy(out, &first, 8);
  } else {
    out[0] = static_cast<uint8_t>(number);
    out[1] = static_cast<uint8_t>(number >> 8);
  }
  return n + 3;
}

TidbitVector D_Strings::getKeyCode(const RTElement& value) {
  // No scope of its own: only the allocation can fail, and it reports without one.
  if (barrier(kLineKeyCode)) return TidbitVector();
  const String& s = a_str(value);
  const uint64_t n = s.length().v() + 3;
  // The buffer with the window's start and length names the exact bytes, so different windows on
  // one buffer are kept apart. This relies on strings being immutable.
  return KeyCodeShares::shared(id(), s.bufferObject(), s.windowStart().v(), s.length().v(), [&] {
    // The size asked for is also the room given to writeKeyCode, whose fit test keeps it from
    // writing past the end.
    return ownedKeyCode(
        n, [&](uint8_t* bytes) { writeKeyCode(value, bytes, n); }, kFile, kLineKeyCodeAllocation,
        "Allocation failed when generating string hash-code");
  });
}

tarvo::basic_string<char> D_Strings::Visualize(const RTElement& value, bool asCode) {
  if (asCode) return formatStringForCode(a_str(value));
  return a_str(value);
}

// ---- creation and concatenation ------------------------------------------------------------

RTElement D_Strings::create(const tarvo::basic_string<char>& text) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateString)) return RTElement();
  RTElement result(instance());
  // Assigning the view shares text's buffer; no bytes are copied.
  result.record<S_Data>().m_str = text;
  return result;
}

RTElement D_Strings::create(const char* text) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateChars)) return RTElement();
  const SizeT length = String::strlen(text);
  // The length must not be used for the copy if measuring it left an error pending.
  if (FlagStack::instance().m_errorPending) return RTElement();
  const String copy(text, length, tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return RTElement();
  // The value is made only after the copy succeeded, so a failure gives NIL and never a STRING
  // without its text.
  RTElement result(instance());
  result.record<S_Data>().m_str = copy;
  return result;
}

RTElement D_Strings::Concat(const RTElement& a, const RTElement& b) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineConcat)) return RTElement();
  const String joined = a_str(a).concat(a_str(b), tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return RTElement();
  // create shares the buffer of joined, so the bytes are not copied a second time.
  return create(joined);
}

// ---- indexing, iteration, slicing ----------------------------------------------------------

void D_Strings::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineReduction)) return;
  // Copying the view holds a share of the buffer throughout the call, whatever happens to the
  // call's values below.
  const String s = a_str(call.producer());
  const int64_t i = call.popArgument().getInteger();
  // Must come before the range test: if the argument was not an integer, i means nothing and the
  // error has to win over a NIL result.
  if (barrier(kLineReductionArgument)) return;
  // For "abc", 0 to 2 select a byte, while -1 and 3 give NIL.
  if (i < 0 || i >= lengthOf(s)) {
    call.setResult(RTElement());
    return;
  }
  const RTElement one = oneByte(s, i);
  if (FlagStack::instance().m_errorPending) return;
  call.setResult(one);
}

void* D_Strings::IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineIBegin)) return nullptr;
  const String& s = a_str(call.producer());
  const int64_t n = lengthOf(s);
  // For an empty string this gives -1 in reverse and 0 forward, each equal to the end passed
  // below, so the iteration stops before its first element.
  int64_t first = reverse ? n - 1 : 0;
  if (fromKey) {
    // The start key is not clamped. On "abc", a forward start of 5 yields nothing, whereas a
    // reverse start of 5 passes more() and then fails in product().
    first = start.getInteger();
    if (barrier(reverse ? kLineIBeginReverse : kLineIBeginForward)) return nullptr;
  }
  return makeIterator<S_Iterator>(s, reverse ? int64_t(-1) : n, first, reverse ? int64_t(-1) : int64_t(1));
}

RTElement D_Strings::slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft) {
  // The policy refers to the string inside value and lives only for this call.
  StringSlice policy(a_str(value));
  return slicing::slice(kSliceTexts, policy, context, by, soft);
}

void D_Strings::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

// ---- factory entries ---------------------------------------------------------------------

namespace Create {

// The lambda captures by reference, which holds because entry runs it before returning its result.
RTElement NewString(const tarvo::basic_string<char>& text) {
  return entry(kLineNewString, [&] { return D_Strings::create(text); });
}

RTElement NewString(const char* text) {
  return entry(kLineNewStringFromChars, [&] { return D_Strings::create(text); });
}

}  // namespace Create
