/*
 * Implements the byte-string domain: building, comparing, rendering, indexing, iterating and
 * slicing values whose record is one byte string. Slicing by an iterable goes through the
 * BinarySlice policy, which either comes back to the range slice here or gathers single bytes into
 * a new buffer. Failures are reported on the error stack and leave a placeholder result, so
 * callers tell a failure from a real NIL, 0 or empty string by the pending-error flag.
 */
#include "domains/binary.h"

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

namespace {

constexpr const char* kFile = "binary";

// The note lines of this domain's barriers.
enum Line : int {
  kLineDoStream = 31,
  kLineSerialize = 96,
  kLineCreateBytes = 118,
  kLineCreateRaw = 126,
  kLineCBin = 137,
  kLineLength = 147,
  kLineConcat = 156,
  kLineRangeSlice = 164,
  kLineKeyCode = 171,
  kLineKeyCodeAllocation = 178,
  kLineReduction = 190,
  kLineReductionArgument = 194,
  kLineIBegin = 206,
  kLineIBeginStart = 212,
  kLineSlice = 240,
  kLineSliceNext = 281,
  kLineSliceValue = 293,
  kLineSliceKey = 295,
};

inline bool barrier(int line) { return domainBarrier(kFile, line); }

using Bytes = D_Binary::Bytes;
using SizeT = tarvo::int_e<unsigned int>;

[[gnu::cold, gnu::noinline]] void notBinary() {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Not a binary object");
}
[[gnu::cold, gnu::noinline]] void refuse(const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, message);
}

bool isBinary(const RTElement& value) { return value.matchDomain(D_Binary::instance()); }

// A cursor over the iterator's own copy of the bytes: a position and a finished mark.
template <bool Reverse>
class B_Iterator final : public DomainIterable::Iterator {
 public:
  // The range test uses the 64-bit start, before the cast to 32 bits can drop anything. A start of
  // -1, as for a reverse walk over an empty string, or one at or past the length gives an iterator
  // that is finished from the outset, not an error.
  B_Iterator(const Bytes& bytes, int64_t start)
      : m_bytes(bytes),
        m_position(static_cast<uint32_t>(start)),
        m_finished(start < 0 || start >= static_cast<int64_t>(bytes.length().v())) {}

  bool more(CallContext&, const RTElement&) const override { return !m_finished; }
  void next(CallContext&, const RTElement&) override {
    if (m_finished) return refuse("Cannot move finished iterator");
    if constexpr (Reverse) {
      // Zero is tested before stepping down because the position is unsigned and would wrap to
      // 4294967295.
      if (m_position == 0)
        m_finished = true;
      else
        --m_position;
    } else {
      // With 3 bytes, position 1 moves to 2, and at 2 the test 3 < 3 fails, so the mark is set and
      // the position stays at 2. While unfinished the position is below a 32-bit length, so adding
      // 1 cannot wrap.
      if (m_position + 1 < m_bytes.length().v())
        ++m_position;
      else
        m_finished = true;
    }
  }
  RTElement reducer(CallContext&, const RTElement&) const override {
    return D_Integers::create(static_cast<long>(m_position));
  }
  RTElement product(CallContext&, const RTElement&) const override {
    if (m_finished) {
      refuse("Cannot read finished iterator");
      return D_Integers::create(0L);
    }
    return D_Integers::create(static_cast<long>(m_bytes.raw_data()[m_position]));
  }

 private:
  // Held by value, so the bytes stay available even if the element that was iterated goes away
  // first.
  Bytes m_bytes;
  uint32_t m_position;
  bool m_finished;
};

// The slicing policy: a sequence range is a view; taken bytes go into one new buffer.
class BinarySlice {
 public:
  explicit BinarySlice(const RTElement& value) : m_value(value), m_taken(tarvo::allocator()) {}
  int64_t length() const { return D_Binary::length(m_value).v(); }
  RTElement empty() const { return D_Binary::create(Bytes()); }
  RTElement range(int64_t from, int64_t count) const {
    // The casts keep the low 32 bits, so from and count must already be non-negative and within
    // that range; cutting at the end is left to the static slice.
    return D_Binary::slice(m_value, SizeT(static_cast<unsigned int>(from)), SizeT(static_cast<unsigned int>(count)));
  }
  // Appends one byte without checking position, which the caller must keep within 0..length-1.
  // False means an error is pending and the walk should stop.
  bool take(int64_t position) {
    m_taken.put(m_value.record<B_Data>().m_bytes.raw_data()[position]);
    return !FlagStack::instance().m_errorPending;
  }
  RTElement finish() const {
    const Bytes bytes = m_taken.str(tarvo::allocator());
    if (FlagStack::instance().m_errorPending) return RTElement();
    return D_Binary::create(bytes);
  }

 private:
  const RTElement& m_value;
  tarvo::ostream_memory<unsigned char> m_taken;
};

constexpr slicing::Texts kSliceTexts = {
    kFile,
    "Invalid int-sequence slice over binary",
    "Binary slices must have integer indices, but found ",
    "Binary slices must have integer values, but found ",
    "Invalid binary slice",
    "Slices for binary must be continuously indexed by an integer value starting with zero, but got index ",
    "Invalid slice (binary finished)",
    "Invalid slice (binary finished)",
    kLineSlice,
    kLineSliceNext,
    kLineSliceValue,
    kLineSliceKey,
};

}  // namespace

void B_Data::barrierHit() { ErrorStack::barrierHit(kFile, kLineDoStream); }

// ---- record --------------------------------------------------------------------------------

void D_Binary::initData(RTElement& value) {
  makeRecord<B_Data>(value);
}

void D_Binary::emplaceData(const RTElement& source, RTElement& target) {
  makeRecord<B_Data>(target, source.record<B_Data>());
}

void D_Binary::destroyData(RTElement& value) {
  dropRecord<B_Data>(value);
}

// ---- comparison, key code, rendering -----------------------------------------------------

bool D_Binary::Equals(const RTElement& a, const RTElement& b) {
  // The lengths are put to textComparisonPaid first; if it says no, the bytes are not compared and
  // the answer is false. Less does the same, so false from both does not prove anything about the
  // bytes.
  return textComparisonPaid(bytesOf(a).length().v(), bytesOf(b).length().v()) && bytesOf(a).compare(bytesOf(b)) == 0;
}
bool D_Binary::Less(const RTElement& a, const RTElement& b) {
  return textComparisonPaid(bytesOf(a).length().v(), bytesOf(b).length().v()) && bytesOf(a).compare(bytesOf(b)) < 0;
}

TidbitVector D_Binary::getKeyCode(const RTElement& value) {
  // No scope of its own: only the allocation can fail, and it reports without one.
  if (barrier(kLineKeyCode)) return TidbitVector();
  return prefixedKeyCode(static_cast<uint32_t>(id()), bytesOf(value), kFile, kLineKeyCodeAllocation,
                         "Allocation failed when generating string hash-code");
}

tarvo::basic_string<char> D_Binary::Visualize(const RTElement& value, bool) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const Bytes& b = bytesOf(value);
  const uint64_t n = b.length().v();
  tarvo::basic_string<char> text;
  // 2 + 2n fits: n < 2^32 - 1, and a text beyond 32 bits is refused by the checked size.
  const SizeT size = SizeT(2u) + SizeT(2u) * b.length();
  if (FlagStack::instance().m_errorPending) return {};
  char* p = text.reserve_for_length(size, tarvo::allocator());
  if (p == nullptr) return {};
  p[0] = '0';
  p[1] = 'x';
  const unsigned char* q = b.raw_data();
  for (uint64_t i = 0; i < n; ++i) {
    // High half first: byte 0xAF at i = 0 writes A at p[2] (175 >> 4 = 10) and F at p[3] (175 & 15
    // = 15). For n = 2 the last write is p[5], which fills the size of 6 exactly.
    p[2 + 2 * i] = kDigits[q[i] >> 4];
    p[3 + 2 * i] = kDigits[q[i] & 15];
  }
  return text;
}

// ---- creation and access -------------------------------------------------------------------

RTElement D_Binary::create(const Bytes& bytes) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateBytes)) return RTElement();
  RTElement result(instance());
  result.record<B_Data>().m_bytes = bytes;
  return result;
}

RTElement D_Binary::create(const unsigned char* bytes, tarvo::int_e<unsigned int> count) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCreateRaw)) return RTElement();
  if (count.v() == 0) return create(Bytes());
  const Bytes copy(bytes, count, tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return RTElement();
  return create(copy);
}

D_Binary::Bytes D_Binary::c_bin(const RTElement& value) const {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineCBin)) return Bytes();
  if (!isBinary(value)) [[unlikely]] {
    notBinary();
    return Bytes();
  }
  return bytesOf(value);
}

tarvo::int_e<unsigned int> D_Binary::length(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineLength)) return SizeT(0u);
  if (!isBinary(value)) [[unlikely]] {
    notBinary();
    return SizeT(0u);
  }
  return bytesOf(value).length();
}

RTElement D_Binary::Concat(const RTElement& a, const RTElement& b) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineConcat)) return RTElement();
  // The records are read directly, so both arguments must be BINARY by the time they get here. A
  // failed join is caught by the flag test below, not by looking at the string.
  const Bytes joined = bytesOf(a).concat(bytesOf(b), tarvo::allocator());
  if (FlagStack::instance().m_errorPending) return RTElement();
  return Create::NewBinary(joined);
}

RTElement D_Binary::slice(const RTElement& value, tarvo::int_e<unsigned int> from, tarvo::int_e<unsigned int> count) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineRangeSlice)) return RTElement();
  if (!isBinary(value)) [[unlikely]] {
    notBinary();
    return RTElement();
  }
  const Bytes& b = bytesOf(value);
  const SizeT rest = b.length() - from;  // from > length: the checked subtraction's report, 0
  // The smaller of the two: with 5 bytes, from 3 and count 10, rest is 2 and the view covers bytes
  // 3 and 4.
  const SizeT n = count < rest ? count : rest;
  const Bytes view(b, from, n, false);
  RTElement result(instance());
  // There is no flag test before this: after a boundary error the result is still a BINARY value,
  // with the error left pending.
  result.record<B_Data>().m_bytes = view;
  return result;
}

// ---- indexing, iteration, slicing ----------------------------------------------------------

void D_Binary::evaluateReduction(CallContext& call) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineReduction)) return;
  // A copy rather than a reference, so the buffer stays held while the argument is popped and
  // read.
  const Bytes b = bytesOf(call.producer());
  const int64_t i = call.popArgument().getInteger();
  if (barrier(kLineReductionArgument)) return;
  // The index is compared in 64 bits, so 4294967296 is out of range instead of wrapping to 0. With
  // 3 bytes, 2 gives a byte while 3 and -1 give NIL without an error.
  if (i < 0 || i >= static_cast<int64_t>(b.length().v())) {
    call.setResult(RTElement());
    return;
  }
  call.setResult(D_Integers::create(static_cast<long>(b.raw_data()[i])));
}

void* D_Binary::IBegin(CallContext& call, bool reverse, bool fromKey, const RTElement& start) {
  FlagStack::FlagStackGuard scope;
  if (barrier(kLineIBegin)) return nullptr;
  const Bytes& b = bytesOf(call.producer());
  // Widened before subtracting, so an empty string gives -1 and hence a finished reverse iterator,
  // where unsigned arithmetic would give a huge position.
  int64_t first = reverse ? static_cast<int64_t>(b.length().v()) - 1 : 0;
  // A given start replaces the default for both directions. It is not range-checked here; the
  // iterator's constructor does that.
  if (fromKey) {
    first = start.getInteger();
    if (barrier(kLineIBeginStart)) return nullptr;
  }
  if (reverse) return makeIterator<B_Iterator<true>>(b, first);
  return makeIterator<B_Iterator<false>>(b, first);
}

RTElement D_Binary::slice(EvalContext& context, const RTElement& value, const RTElement& by, bool soft) {
  BinarySlice policy(value);
  return slicing::slice(kSliceTexts, policy, context, by, soft);
}

void D_Binary::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }

// ---- factory entry -------------------------------------------------------------------------

namespace Create {

RTElement NewBinary(const tarvo::basic_string<unsigned char>& bytes) {
  return entry(kLineNewBinary, [&] { return D_Binary::create(bytes); });
}

}  // namespace Create
