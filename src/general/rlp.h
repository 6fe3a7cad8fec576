#pragma once
// Ethereum's Recursive Length Prefix as a small tree of counted items: byte strings and
// lists of items. The encoder follows RLP exactly; the decoder reads one item and, unless
// asked to be strict, also takes the non-canonical forms (a single byte below 0x80 behind
// 0x81, a long-form length for 55 bytes or fewer, length bytes with leading zeros).
//
// Hostile input: every length is checked in 64-bit arithmetic against the bytes left before
// anything is read or allocated, and lists nest at most kRLPMaxDepth levels, in the
// decoder, the encoder and every walk of a tree.

#include <cstdint>

#include "general/containers/refcounted.h"
#include "general/containers/tarvo_integer_impl.h"
#include "general/containers/tarvo_string_impl.h"
#include "general/containers/tarvo_vector_impl.h"
#include "general/run_budget.h"

class RTElement;

// The deepest nesting of lists accepted: the outermost list is level 1.
inline constexpr int kRLPMaxDepth = 1024;

class RLP_ItemI : public tarvo::RefCountableDecorator<RLP_ItemI> {
 public:
  using Bytes = tarvo::basic_string<unsigned char>;

  // An item's object and its slot in the list holding it count against the run's memory
  // as the allocator charges their blocks.
  RLP_ItemI() = default;
  RLP_ItemI(const RLP_ItemI&) = delete;
  RLP_ItemI& operator=(const RLP_ItemI&) = delete;

  // The RLP bytes of the item, in one string on the current allocator. Empty after an
  // evaluation error: lists nested deeper than kRLPMaxDepth (a list holding itself
  // included) or an encoding longer than a byte string holds.
  Bytes encode() const;

  virtual bool isList() const = 0;

  // The item as a value: a string as BINARY, a list as an array of its children's values
  // under the INTEGER keys 0, 1, 2, ... NIL after an evaluation error, lists nested deeper
  // than kRLPMaxDepth included, and lists nested deeper than values may be (kMaxValueDepth,
  // domains/value_depth.h, below kRLPMaxDepth). The walk keeps its own stack, so depth costs
  // no native stack.
  RTElement toRTElement() const;

  // n big-endian without leading zero bytes (nothing for 0) into out; returns the count.
  static unsigned encodeNum(uint64_t n, unsigned char out[8]);
  // The prefix of a payload of length bytes, offset 0x80 for strings and 0xC0 for lists,
  // into out; returns the count (1 to 9).
  static unsigned encodeLength(uint64_t length, unsigned char offset, unsigned char out[9]);

 protected:
  friend class RLP_ItemList;
  // The size of the encoding, or false when it is refused (reported).
  virtual bool encodedSize(int depth, uint64_t epoch, uint64_t& size) const = 0;
  // Writes the encoding at out and returns the position after it.
  virtual unsigned char* write(unsigned char* out) const = 0;
  // The bytes of the encoding (sized by the last encodedSize) that write copies whole from
  // strings of at least EvaluationLimits::kBulkBytesPerStep bytes: the rest is written item
  // by item, and pays the per-byte rate.
  virtual uint64_t bulkBytes() const = 0;
};

class RLP_ItemString final : public RLP_ItemI {
 public:
  // A private copy of length bytes. flag changes nothing (callers pass false).
  RLP_ItemString(const unsigned char* bytes, unsigned long length, bool flag);
  // Shares the bytes of a string that is never changed afterwards (a BINARY value's).
  explicit RLP_ItemString(const Bytes& shared);
  bool isList() const override { return false; }
  const Bytes& bytes() const { return m_bytes; }
  uint64_t length() const { return m_length; }

 protected:
  bool encodedSize(int depth, uint64_t epoch, uint64_t& size) const override;
  unsigned char* write(unsigned char* out) const override;
  uint64_t bulkBytes() const override { return m_length >= EvaluationLimits::kBulkBytesPerStep ? m_length : 0; }

 private:
  Bytes m_bytes;
  uint64_t m_length;
};

class RLP_ItemList final : public RLP_ItemI {
 public:
  using Children = tarvo::vector<tarvo::Handle<RLP_ItemI>, tarvo::int_e<unsigned int>, 32>;

  // Empty; children's storage comes with the first push.
  RLP_ItemList() : m_children(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0)) {}
  bool isList() const override { return true; }
  void push(tarvo::Handle<RLP_ItemI> child);
  // The child at index, to read or replace; past the end the vector's bounds error.
  tarvo::Handle<RLP_ItemI>& operator[](unsigned long index);
  const Children& children() const { return m_children; }
  unsigned long size() const { return m_children.size().v(); }

 protected:
  bool encodedSize(int depth, uint64_t epoch, uint64_t& size) const override;
  unsigned char* write(unsigned char* out) const override;
  uint64_t bulkBytes() const override { return m_bulk; }

 private:
  Children m_children;
  // The payload size worked out by the encode() call of m_epoch: a child shared many times
  // is sized once, so a tree whose lists share children costs its distinct lists only.
  mutable uint64_t m_payload = 0;
  // The bytes of it copied whole from long strings (see bulkBytes), counted as the payload.
  mutable uint64_t m_bulk = 0;
  mutable uint64_t m_epoch = 0;
  // The levels of lists from this one down (1 for a list of strings), of the same call: a
  // shared list met again deeper is checked against the bound without a walk.
  mutable int m_height = 0;
};

// A new string or empty list on the current allocator (empty handle after a heap failure).
tarvo::Handle<RLP_ItemI> makeRLPString(const unsigned char* bytes, unsigned long length);
tarvo::Handle<RLP_ItemI> makeRLPString(const RLP_ItemI::Bytes& shared);
tarvo::Handle<RLP_ItemList> makeRLPList();

// The one item at the start of input, adding the bytes of its encoding to counter (which
// callers start at 0); bytes after it are left alone. strict refuses every non-canonical
// form. Failures are evaluation errors "RLPdecode: ..." and give an empty handle.
tarvo::Handle<RLP_ItemI> RLPdecode(const tarvo::basic_string<unsigned char>& input, uint64_t& counter,
                                   bool strict = false);
