#include "general/containers/tarvo_bigint.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "general/containers/tarvo_integer_impl.h"
#include "general/run_budget.h"

namespace tarvo {

namespace {
// The charge GMP's blocks are reported to; none outside one.
bigint_charge* g_open = nullptr;
}  // namespace

bigint_charge::bigint_charge() : m_outer(g_open) {
  if (m_outer == nullptr) g_open = this;
}

bigint_charge::~bigint_charge() {
  if (g_open == this) g_open = nullptr;
  // A refusal nobody asked about still ends the run with its own error.
  if (m_outer == nullptr) paid();
  run_budget::releaseHeld(m_charged, m_mark);
}

bool bigint_charge::reserve(uint64_t bytes) {
  if (m_outer != nullptr) return m_outer->reserve(bytes);
  uint32_t mark = 0;
  if (!run_budget::chargeHeld(bytes, mark)) return false;
  if (mark != 0) {
    m_mark = mark;
    m_charged += bytes;
  }
  return true;
}

bool bigint_charge::paid() {
  if (m_outer != nullptr) return m_outer->paid();
  if (!m_unpaid) return true;
  if (m_signal) {
    m_signal = false;
    run_budget::signalMemoryLimit();
  }
  return false;
}

void bigint_charge::took(uint64_t bytes) {
  m_held += static_cast<int64_t>(bytes);
  if (m_held <= 0) return;
  const uint64_t held = static_cast<uint64_t>(m_held);
  if (held > m_peak) m_peak = held;
  if (held <= m_charged || m_unpaid) return;
  EvaluationLimits& limits = EvaluationLimits::instance();
  const uint32_t mark = limits.runMark();
  if (mark == 0) return;
  // No error is signalled inside GMP: the refusal ends the run, and paid() reports it.
  const uint64_t more = held - m_charged;
  if (!limits.chargeMemory(more)) {
    // The run's memory error, signalled once per run, is this refusal's unless it is out
    // already; paid() signals it, outside GMP.
    m_unpaid = true;
    m_signal = !limits.memoryExhausted();
    limits.noteMemoryExhausted();
    return;
  }
  m_mark = mark;
  m_charged += more;
}

void bigint_charge::gave(uint64_t bytes) { m_held -= static_cast<int64_t>(bytes); }

namespace __bigint {

[[noreturn, gnu::cold]] static void outOfMemory() {
  // GMP has no failure path for its allocations; its own default aborts as well.
  std::fputs("bigint: out of memory\n", stderr);
  std::abort();
}

void* secureAllocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) outOfMemory();
  if (g_open != nullptr) g_open->took(size);
  return block;
}

void* secureReallocate(void* block, size_t oldSize, size_t newSize) {
  void* moved = secureAllocate(newSize);
  std::memcpy(moved, block, std::min(oldSize, newSize));
  secureFree(block, oldSize);
  return moved;
}

void secureFree(void* block, size_t size) {
  sodium_memzero(block, size);
  std::free(block);
  if (g_open != nullptr) g_open->gave(size);
}

}  // namespace __bigint

namespace {

// Installed once, before the first GMP integer of the engine exists. Blocks that GMP took
// earlier came from malloc too, so the two sets of functions can release each other's.
void installSecureMemory() {
  static const bool installed = [] {
    mp_set_memory_functions(&__bigint::secureAllocate, &__bigint::secureReallocate, &__bigint::secureFree);
    return true;
  }();
  (void)installed;
}

}  // namespace

bigint::bigint() {
  installSecureMemory();
  mpz_init(m_value);
}

bigint::bigint(const bigint& other) {
  installSecureMemory();
  mpz_init_set(m_value, other.m_value);
}

bigint& bigint::operator=(const bigint& other) {
  mpz_set(m_value, other.m_value);
  return *this;
}

bigint::bigint(const unsigned char* bytes, size_t length) {
  installSecureMemory();
  mpz_init(m_value);
  if (FlagStack::instance().m_errorPending) [[unlikely]] {
    ErrorStack::barrierHit("tarvo_bigint", 75);
    return;
  }
  if (length > 0) mpz_import(m_value, length, 1, 1, 1, 0, bytes);
}

bigint::bigint(const basic_string<unsigned char>& bytes)
    : bigint(bytes.isEmpty() ? nullptr : bytes.raw_data(), bytes.isEmpty() ? 0 : size_t(bytes.length().v())) {}

bigint::~bigint() { mpz_clear(m_value); }

size_t bigint::byteLength() const {
  if (mpz_sgn(m_value) == 0) return 0;
  return (mpz_sizeinbase(m_value, 2) + 7) / 8;
}

size_t bigint::toBinary(unsigned char* out, size_t capacity) const {
  size_t length = byteLength();
  if (length > capacity) [[unlikely]] {
    ErrorStack::instance().signalError<CEvalError>("tarvo_bigint", 91,
                                                   "Buffer too small for the bytes of a big integer");
    return 0;
  }
  // A null destination would make GMP allocate one; zero has no bytes to write.
  if (length == 0) return 0;
  size_t written = 0;
  mpz_export(out, &written, 1, 1, 1, 0, m_value);
  return written;
}

secure_buffer bigint::toSecureBuffer() const {
  FlagStack::FlagStackGuard scope;
  size_t length = byteLength();
  if (length == 0) return secure_buffer();
  int_e<uint32_t> size(static_cast<uint64_t>(length));
  TARVO_CHECK(110, secure_buffer());
  secure_buffer bytes(size.v());
  TARVO_CHECK(112, secure_buffer());
  mpz_export(bytes.data(), nullptr, 1, 1, 1, 0, m_value);
  return bytes;
}

basic_string<unsigned char> bigint::toBinary() const {
  FlagStack::FlagStackGuard scope;
  secure_buffer bytes = toSecureBuffer();
  TARVO_CHECK(120, basic_string<unsigned char>());
  if (bytes.empty()) return basic_string<unsigned char>();
  return basic_string<unsigned char>(bytes.data(), int_e<unsigned int>(bytes.size()), allocator());
}

}  // namespace tarvo
