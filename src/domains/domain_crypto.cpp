/*
 * Implements the domain whose values each hold one counted handle to a crypto element. Creating,
 * copying and destroying a value go through makeRecord and dropRecord, while comparing, rendering
 * and key-coding first borrow the element through held and then leave the work to it. An empty
 * record yields a neutral result (false, empty text or empty key code) with an error pending, so
 * callers must check the flag before trusting an answer.
 */
#include "domains/domain_crypto.h"
#include "domains/domain_record.h"

#include <sodium.h>

#include <cstring>
#include <new>

namespace {

constexpr const char* kFile = "domain_crypto";

// Position labels passed to the error stack's notes; they are set by hand, so moving code does not
// change them.
enum Line : int {
  kLineCreate = 44,
  kLineKeyCode = 57,
  kLineKeyCodeAllocation = 64,
  kLineSerialize = 91,
};

CrData& recordOf(RTElement& value) { return value.record<CrData>(); }

// The element of a value, or null after the empty-record error.
const CryptoElement* held(const RTElement& value) {
  // The pointer is borrowed from the value's own handle, so it must not outlive that value.
  const CryptoElement* element = D_Crypto::element(value).get();
  if (element == nullptr) [[unlikely]]
    domain_crypto_detail::emptyRecord();
  return element;
}

// Key codes of the fixed kinds are built on the stack; larger ones in a scratch block.
constexpr uint32_t kStackKeyCode = 2 + 8 + 76;

}  // namespace

void domain_crypto_detail::emptyRecord() {
  // The first error is kept: two empty operands in one comparison signal only once.
  if (FlagStack::instance().m_errorPending) return;
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Internal error: Detected NULL crypto element");
}

tarvo::basic_string<char> D_Crypto::Visualize(const RTElement& value, bool) {
  const CryptoElement* element = held(value);
  if (element == nullptr) return tarvo::basic_string<char>();
  return element->Visualize();
}

void D_Crypto::initData(RTElement& value) {
  makeRecord<CrData>(value);
}

void D_Crypto::emplaceData(const RTElement& source, RTElement& target) {
  // The target's block is zeroed before the copy is made, so it must hold no live record and must
  // not be the source itself.
  makeRecord<CrData>(target, source.record<CrData>());
}

void D_Crypto::destroyData(RTElement& value) {
  dropRecord<CrData>(value);
}

bool D_Crypto::Equals(const RTElement& a, const RTElement& b) {
  const CryptoElement* x = held(a);
  const CryptoElement* y = held(b);
  return x != nullptr && y != nullptr && CryptoElement::equals(*x, *y);
}

bool D_Crypto::Less(const RTElement& a, const RTElement& b) {
  const CryptoElement* x = held(a);
  const CryptoElement* y = held(b);
  return x != nullptr && y != nullptr && CryptoElement::less(*x, *y);
}

TidbitVector D_Crypto::getKeyCode(const RTElement& value) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineKeyCode)) return TidbitVector();
  const CryptoElement* element = held(value);
  if (element == nullptr) return TidbitVector();
  const uint64_t size = 2 + uint64_t(element->binaryRepresentationLength());
  uint8_t stack[kStackKeyCode];
  uint8_t* bytes = stack;
  tarvo::allocator current;
  // A binary form of 84 bytes gives size 86 and stays on the stack; 85 bytes or more take a block
  // from the allocator.
  if (size > sizeof stack) {
    bytes = static_cast<uint8_t*>(current->allocate_super(size));
    if (bytes == nullptr) {
      ErrorStack::instance().addNote_force(kFile, kLineKeyCodeAllocation,
                                           "Allocation failed when generating string hash-code");
      return TidbitVector();
    }
  }
  const uint32_t number = static_cast<uint32_t>(id());
  bytes[0] = static_cast<uint8_t>(number);
  bytes[1] = static_cast<uint8_t>(number >> 8);
  element->representAsBinary(bytes + 2);
  // A failure here is not returned at once, so the wipe and release below still run.
  TidbitVector code = ownedKeyCode(bytes, size, kFile, kLineKeyCodeAllocation,
                                   "Allocation failed when generating string hash-code");
  // The scratch copy may hold a secret key.
  sodium_memzero(bytes, size);
  if (bytes != stack) current->deallocate_super(bytes);
  return code;
}

RTElement D_Crypto::create(const tarvo::Handle<CryptoElement>& element) {
  FlagStack::FlagStackGuard scope;
  if (domainBarrier(kFile, kLineCreate)) return RTElement();
  RTElement result(instance());
  if (!element) [[unlikely]]
    domain_crypto_detail::emptyRecord();
  else
    recordOf(result).m_element = element;
  return result;
}

void D_Crypto::serializeBarrier() { ErrorStack::barrierHit(kFile, kLineSerialize); }
