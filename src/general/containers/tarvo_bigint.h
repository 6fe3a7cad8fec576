#pragma once
// tarvo::bigint: an arbitrary-precision integer, the owner of one GMP integer.
//
// Byte form: an unsigned big-endian number, most significant byte first, no sign. RSA and
// Shamir sharing carry secrets in these values, so every block GMP releases or outgrows is
// overwritten with zeros first (memory functions installed with the first bigint), and the
// exported bytes travel in a secure_buffer.

#include <gmp.h>

#include <cstddef>
#include <cstdint>

#include "general/containers/tarvo_secure_buffer.h"
#include "general/containers/tarvo_string_impl.h"

namespace tarvo {

class bigint {
 public:
  // Zero.
  bigint();
  bigint(const bigint& other);
  bigint& operator=(const bigint& other);
  // No move: moving copies and leaves the source as it was.

  // The unsigned big-endian value of the length bytes at bytes; leading zero bytes have no
  // effect and no bytes give zero. bytes may be null when length is 0. Reports nothing;
  // while an error is pending the value is zero and the error stays pending.
  bigint(const unsigned char* bytes, size_t length);
  ~bigint();

  mpz_ptr get() { return m_value; }
  mpz_srcptr get() const { return m_value; }

  // Length of the shortest byte form of the magnitude: 0 for zero, else no leading zero byte.
  size_t byteLength() const;

  // Writes the shortest byte form of the magnitude (a negative value gives the bytes of its
  // absolute value) to out and returns its length, byteLength(). When capacity is smaller,
  // signals an evaluation error, writes nothing and returns 0. out may be null for zero.
  size_t toBinary(unsigned char* out, size_t capacity) const;

  // The shortest byte form of the magnitude in a new buffer on the current allocator;
  // empty for zero. Empty after an evaluation error: a form of 2^32 bytes or more (the
  // checked conversion to 32 bits) or heap exhaustion.
  secure_buffer toSecureBuffer() const;

  // The byte-string forms of the RSA, Shamir and curve functions. From bytes: as the
  // constructor above, over the string's bytes; never fails.
  explicit bigint(const basic_string<unsigned char>& bytes);
  // The shortest byte form of the magnitude as a byte string on the current allocator
  // (empty for zero, a negative value gives its absolute value). The bytes pass through a
  // buffer that is overwritten with zeros before it is released; the string's own buffer
  // is not (strings are returned to their allocator as they are). Empty after an
  // evaluation error: a form of 2^32 bytes or more, or heap exhaustion.
  basic_string<unsigned char> toBinary() const;

 private:
  mpz_t m_value;
};

// GMP's memory charged to the run in progress while one is open (one at a time: an inner one
// lets the outer count). GMP has no failure path for an allocation, so what it will take is
// paid up front, as the caller measured it (reserve), before GMP is called; every byte GMP
// holds beyond the reserve is charged as it takes it, and all of it is given back at the close.
// A block the run cannot pay is given all the same, but the run has ended there: paid() is then
// false and signals the memory error, for the caller to stop at before anything else. Blocks
// made before the charge opened and released in it count for nothing. Free outside a run.
class bigint_charge {
 public:
  bigint_charge();
  ~bigint_charge();
  bigint_charge(const bigint_charge&) = delete;
  bigint_charge& operator=(const bigint_charge&) = delete;

  // bytes more paid up front; false, the memory error signalled, when the run cannot hold them.
  bool reserve(uint64_t bytes);
  // Whether the run paid for every block GMP has taken so far; false (the memory error
  // signalled if none is pending) once one went unpaid.
  bool paid();
  // The most GMP has held at once since the charge opened, in bytes.
  uint64_t peak() const { return m_peak; }

  // The allocation functions' report: bytes taken (more) or given back.
  void took(uint64_t bytes);
  void gave(uint64_t bytes);

 private:
  bigint_charge* m_outer;
  uint64_t m_charged = 0;  // reserve and what was charged beyond it
  int64_t m_held = 0;      // GMP's blocks made since the open, less those released
  uint64_t m_peak = 0;
  uint32_t m_mark = 0;
  bool m_unpaid = false;
  bool m_signal = false;
};

namespace __bigint {
// GMP's memory functions while bigints exist: malloc and free, with every block overwritten
// with zeros before it is released or left behind by a reallocation; each block reported to
// the open bigint_charge.
void* secureAllocate(size_t size);
void* secureReallocate(void* block, size_t oldSize, size_t newSize);
void secureFree(void* block, size_t size);
}  // namespace __bigint

}  // namespace tarvo
