#include "general/tidbit_vector.h"

#include "general/copy_rate.h"
#include "general/run_budget.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

// ---- buffer records --------------------------------------------------------------------

TidbitVector_IMPL* TidbitVector_IMPL::make(uint8_t* data, uint64_t length, bool owned,
                                           tarvo::IAllocatorBase* dataAllocator) {
  tarvo::IAllocatorBase* allocator = tarvo::AllocatorStack::instance().current();
  TidbitVector_IMPL* record = allocator->allocate_and_construct<TidbitVector_IMPL>(1);
  if (record == nullptr) return nullptr;
  record->m_data = data;
  record->m_length = length;
  record->m_owned = owned;
  record->m_recordAllocator = allocator;
  record->m_dataAllocator = dataAllocator;
  return record;
}

void TidbitVector_IMPL::ensureOwnership() {
  if (m_owned) return;
  tarvo::IAllocatorBase* allocator = tarvo::AllocatorStack::instance().current();
  uint8_t* copy = nullptr;
  // A zero length is refused by the allocator: "Attempted to create zero-length array of blocks".
  if (run_budget::chargeMoved(2 * m_length) && run_budget::chargeSteps(copy_rate::pageSteps(m_length, m_length))) [[likely]]
    copy = allocator->allocate<uint8_t>(m_length);
  if (copy != nullptr) std::memcpy(copy, m_data, m_length);
  m_data = copy;
  m_owned = true;
  m_dataAllocator = copy ? allocator : nullptr;
}

TidbitVector_IMPL* TidbitVector_IMPL::shareBorrowed() {
  if (m_recordAllocator != nullptr) {
    ensureOwnership();
    return this;
  }
  // A BorrowedKeyCode's record stays borrowed: the sharer gets a copy of its own, handed
  // over uncounted.
  TidbitVector copy = TidbitVector::copyOf(m_data, m_length);
  TidbitVector_IMPL* record = copy.m_impl;
  if (record == nullptr) return nullptr;
  copy.m_impl = nullptr;
  --record->m_refCount;
  return record;
}

void TidbitVector_IMPL::release() {
  // A BorrowedKeyCode's record: nothing of it was allocated.
  if (m_recordAllocator == nullptr) return;
  if (m_owned && m_data != nullptr && m_dataAllocator != nullptr) m_dataAllocator->deallocate_super(m_data);
  tarvo::IAllocatorBase* allocator = m_recordAllocator;
  void* block = reinterpret_cast<char*>(this) - m_blockOffset;
  this->~TidbitVector_IMPL();
  allocator->deallocate_super(block);
}

constinit thread_local KeyCodeRoom* KeyCodeRoom::t_current = nullptr;

// ---- construction and sharing ------------------------------------------------------------

TidbitVector::TidbitVector(const uint8_t* p, uint64_t count) : m_impl(nullptr), m_start(0), m_length(0) {
  m_impl = TidbitVector_IMPL::make(const_cast<uint8_t*>(p), count, false, nullptr);
  if (m_impl == nullptr) return;
  m_impl->m_refCount = 1;
  m_length = 4 * count;
}

TidbitVector TidbitVector::makeOwned(uint64_t count, uint8_t*& data) {
  data = nullptr;
  if (TidbitVector_IMPL* placed = KeyCodeRoom::take(count)) {
    data = placed->m_data;
    return TidbitVector(placed, 0, 4 * count, true);
  }
  tarvo::IAllocatorBase* allocator = tarvo::AllocatorStack::instance().current();
  // The caller's copy into the block, and the block's fresh pages, which cost about as much.
  if (!run_budget::chargeMoved(2 * count) || !run_budget::chargeSteps(copy_rate::pageSteps(count, count))) [[unlikely]]
    return TidbitVector();
  void* block = allocator->allocate_super(sizeof(TidbitVector_IMPL) + count);
  if (block == nullptr) [[unlikely]]
    return TidbitVector();
  TidbitVector_IMPL* record = ::new (block) TidbitVector_IMPL();
  record->m_data = reinterpret_cast<uint8_t*>(record + 1);
  record->m_length = count;
  record->m_owned = true;
  record->m_recordAllocator = allocator;
  data = record->m_data;
  return TidbitVector(record, 0, 4 * count, false);
}

TidbitVector TidbitVector::copyOf(const uint8_t* p, uint64_t count) {
  if (count == 0) {
    // The allocator's own refusal, as making an empty borrowed buffer owned gives.
    (void)tarvo::AllocatorStack::instance().current()->allocate<uint8_t>(0);
    return TidbitVector();
  }
  uint8_t* data = nullptr;
  TidbitVector code = makeOwned(count, data);
  if (data != nullptr) std::memcpy(data, p, count);
  return code;
}

TidbitVector& TidbitVector::operator=(const TidbitVector& other) {
  if (this == &other) return *this;
  m_start = other.m_start;
  m_length = other.m_length;
  TidbitVector_IMPL* previous = m_impl;
  // The reference is taken before the old one goes, so assigning over a shared record keeps it.
  m_impl = other.m_impl ? other.m_impl->share() : nullptr;
  if (previous) previous->detach();
  return *this;
}


// ---- comparisons ---------------------------------------------------------------------------

namespace {

// The first digit position from `from` on where the bytes x and y differ, reading bytes
// below `stop` only; UINT64_MAX when none does. Digits run from each byte's top bits, so the
// first set bit of a byte-swapped word's difference names the digit.
uint64_t firstDifferingDigit(const uint8_t* x, const uint8_t* y, uint64_t from, uint64_t stop) {
  uint64_t at = from >> 2;
  // The digits of the first byte before `from` do not count.
  uint64_t keep = ~uint64_t(0) >> (2 * (from & 3));
  for (; at + 8 <= stop; at += 8, keep = ~uint64_t(0)) {
    uint64_t u, v;
    std::memcpy(&u, x + at, 8);
    std::memcpy(&v, y + at, 8);
    const uint64_t d = __builtin_bswap64(u ^ v) & keep;
    if (d != 0) return 4 * at + (std::countl_zero(d) >> 1);
  }
  for (keep >>= 56; at < stop; ++at, keep = 0xFF) {
    const auto d = static_cast<uint8_t>((x[at] ^ y[at]) & keep);
    if (d != 0) return 4 * at + (std::countl_zero(d) >> 1);
  }
  return UINT64_MAX;
}

}  // namespace

uint64_t TidbitVector::firstDifferenceIn(const TidbitVector& a, const TidbitVector& b, uint64_t from, uint64_t to) {
  // Past both real-digit ends both sides read 4: nothing can differ there.
  const uint64_t aEnd = a.digitEnd(), bEnd = b.digitEnd();
  const uint64_t last = std::min(to, std::max(aEnd, bEnd));
  // Where both sides have real digits, whole words at a time; the bytes up to the one
  // holding digit fast - 1 lie inside both buffers.
  const uint64_t fast = std::min({last, aEnd, bEnd});
  uint64_t p = from;
  if (p < fast) {
    const uint64_t q = firstDifferingDigit(a.m_impl->m_data, b.m_impl->m_data, p, (fast + 3) >> 2);
    if (q < fast) return q;
    p = fast;
  }
  for (; p < last; ++p)
    if (a.getTidbit(p) != b.getTidbit(p)) return p;
  return to;
}

bool TidbitVector::equalDigits(const TidbitVector& other) const {
  const uint64_t e = end();
  return firstDifference(*this, other, m_start, e) == e;
}

bool TidbitVector::Less(const TidbitVector& other) const {
  const uint64_t thisEnd = end(), otherEnd = other.end();
  const uint64_t limit = std::min(thisEnd, otherEnd);
  const uint64_t p = firstDifference(*this, other, m_start, limit);
  if (p < limit) return rawDigit(p) < other.rawDigit(p);
  return thisEnd < otherEnd;
}

bool TidbitVector::Greater(const TidbitVector& other) const {
  const uint64_t thisEnd = end(), otherEnd = other.end();
  const uint64_t limit = std::min(thisEnd, otherEnd);
  const uint64_t p = firstDifference(*this, other, m_start, limit);
  if (p < limit) return rawDigit(p) > other.rawDigit(p);
  return otherEnd < thisEnd;
}

bool TidbitVector::Matches(const TidbitVector& other) const {
  if (m_impl == other.m_impl) return true;
  const uint64_t e = end();
  return firstDifference(*this, other, m_start, e) == e;
}

TidbitVector TidbitVector::getCommon(uint64_t start, const TidbitVector& a, const TidbitVector& b) {
  // The run stops at a's first 4, so a 4 on both sides never extends it.
  const uint64_t stop = a.digitEnd();
  const uint64_t p = start < stop ? firstDifference(a, b, start, stop) : start;
  return a.window(start, p - start);
}

TidbitVector TidbitVector::getCommonAndRemainder(const TidbitVector& other, TidbitVector& remainder) const {
  const uint64_t e = end();
  const uint64_t n = firstDifference(*this, other, m_start, e) - m_start;
  remainder = window(m_start + n, m_length - n);
  return window(m_start, n);
}

TidbitVector TidbitVector::mergeWithParent(const TidbitVector& parent) const {
  return window(parent.m_start, parent.m_length + m_length);
}

TidbitVector TidbitVector::forceTruncate() const {
  const uint64_t e = end();
  const uint64_t bytes = e / 4 + ((e & 3) != 0 ? 1 : 0);
  tarvo::IAllocatorBase* allocator = tarvo::AllocatorStack::instance().current();
  uint8_t* data = allocator->allocate<uint8_t>(bytes);
  if (data == nullptr) return TidbitVector(nullptr, m_start, m_length, false);
  // A window reaching past its buffer keeps zeros there.
  const uint64_t available = std::min(bytes, bufferBytes());
  if (available > 0) std::memcpy(data, m_impl->m_data, available);
  if (available < bytes) std::memset(data + available, 0, bytes - available);
  static constexpr uint8_t kKeep[4] = {0xFF, 0xC0, 0xF0, 0xFC};
  data[bytes - 1] &= kKeep[e & 3];
  TidbitVector_IMPL* record = TidbitVector_IMPL::make(data, bytes, true, allocator);
  if (record == nullptr) {
    allocator->deallocate_super(data);
    return TidbitVector(nullptr, m_start, m_length, false);
  }
  return TidbitVector(record, m_start, m_length, false);
}

bool TidbitVector::operator<(const TidbitVector& other) const {
  if (m_impl == other.m_impl) return false;
  if (m_impl == nullptr) return true;
  if (other.m_impl == nullptr) return false;
  const uint64_t n = std::min(m_impl->m_length, other.m_impl->m_length);
  if (n > 0) {
    const int c = std::memcmp(m_impl->m_data, other.m_impl->m_data, n);
    if (c != 0) return c < 0;
  }
  return m_impl->m_length < other.m_impl->m_length;
}

// ---- traces --------------------------------------------------------------------------------

namespace {

tarvo::basic_string<char> toText(const std::string& text) {
  return tarvo::basic_string<char>(text, tarvo::allocator());
}

void fill(std::string& line, char c, int column, size_t indent) {
  if (column > static_cast<int>(indent)) line.append(static_cast<size_t>(column) - indent, c);
}

std::string traceData(const TidbitVector& v) {
  if (!v.hasBuffer()) return "**NIL**";
  std::string text;
  text.reserve(v.length());
  for (uint64_t p = v.start(); p < v.end(); ++p) text.push_back(char('0' + v.getTidbit(p)));
  return text;
}

}  // namespace

tarvo::basic_string<char> TidbitVector::TraceData() const { return toText(traceData(*this)); }

tarvo::basic_string<char> TidbitVector::Visualize() const {
  return toText(std::string(m_start, 'p') + traceData(*this));
}

void TidbitVector::Trace(tarvo::basic_ostream<char, tarvo::int_e<unsigned int>>& out, int column,
                         const tarvo::basic_string<char>& indent) const {
  const std::string first(indent.raw_data() ? indent.raw_data() : "", indent.length().v());
  const std::string deeper = first.empty() ? "|" : first + "  |";
  std::string line = first;
  fill(line, '_', column, first.size());
  line += "|" + std::string(m_start, 'p') + std::string(m_length, 'm') + "\n";
  line += deeper;
  fill(line, ' ', column, deeper.size());
  line += "|" + std::string(m_start, 'o') + traceData(*this) + "\n";
  out.write_padded(line.data(), tarvo::int_e<unsigned int>(static_cast<unsigned int>(line.size())));
}
