/*
 * Maps hash types to names and back, parses hexadecimal text into a digest, and hashes two digests
 * into one. Both name functions share one table, in which a name's position is its type's number.
 * Failures are signalled on the error stack while a fallback value or a partly filled digest comes
 * back, so the result alone doesn't tell a caller that the call succeeded.
 */
#include "general/crypto_hash.h"

#include <iterator>

#include "general/error_stack.h"
#include "general/hash_calculator.h"
#include "general/shown_value.h"

namespace {

constexpr const char* kFile = "crypto_hash";
constexpr int kLineTypeOutOfBounds = 41;

// Reordering these entries would change both directions of the conversion; the bounds test and the
// search take their limit from the table's size.
constexpr const char* kTypeNames[] = {"CNST", "S256", "BL2B"};

[[gnu::cold, gnu::noinline]] void refuseTypeName(std::string_view text) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "Unrecognized hash type: ",
                                                 ShownValue::identifier(text.data(), text.size()));
}

// The hex text failures, all evaluation errors.
[[gnu::cold, gnu::noinline]] void refuseHex(const char* message) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, message);
}
// As the hex codec says it: the rest by its size and place, never quoted.
[[gnu::cold, gnu::noinline]] void refuseHexRest(size_t rest, size_t position) {
  ErrorStack::instance().signalError<CEvalError>(kFile, 0, "hex string truncated during parsing, remaning ",
                                                 static_cast<unsigned long>(rest), " characters from position ",
                                                 static_cast<unsigned long>(position));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* hashTypeToString(HashType type) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(44, "");
  const unsigned number = static_cast<unsigned>(type);
  // The invalid type 255 that hashTypeFromString returns on failure ends here, since 255 >= 3.
  if (number >= std::size(kTypeNames)) [[unlikely]] {
    ErrorStack::instance().signalError<CAssertFailed>(kFile, kLineTypeOutOfBounds,
                                                      "Internal error: HashType out of bounds.");
    return "";
  }
  return kTypeNames[number];
}

HashType hashTypeFromString(std::string_view text) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(56, HashType(255));
  for (unsigned i = 0; i < std::size(kTypeNames); ++i)
    if (text == kTypeNames[i]) return HashType(i);
  refuseTypeName(text);
  return HashType(255);
}

HashCode::HashCode(std::string_view text, const Metadata& metadata, bool allowShort)
    : m_digest{}, m_metadata(metadata) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(66);
  size_t at = 0;
  for (size_t i = 0; i < kDigestSize; ++i, at += 2) {
    // Cannot wrap: at is 2 * i here and advances only after both digits of a pair were found
    // present.
    const size_t left = text.size() - at;
    if (left == 0) {
      if (!allowShort) refuseHex("Hex string too short");
      return;
    }
    // The first digit is judged before the end of the pair, as the codec does.
    const int high = hexDigit(text[at]);
    // A lone "g" fails here even with allowShort; only a valid lone digit reaches the length test
    // below.
    if (high < 0) {
      refuseHex("Invalid character in hex string");
      return;
    }
    if (left == 1) {
      if (!allowShort) refuseHex("Hex string missing data");
      return;
    }
    const int low = hexDigit(text[at + 1]);
    if (low < 0) {
      refuseHex("Invalid character in hex string (second half)");
      return;
    }
    // Written only once both digits are valid, so a failed pair leaves its byte zero. "a7" gives
    // 10 << 4 | 7 = 167.
    m_digest[i] = uint8_t(high << 4 | low);
  }
  // Reached only after 32 full pairs, with at = 64: 70 digits report 6 characters from position
  // 64, and the digest is already filled.
  if (at < text.size()) refuseHexRest(text.size() - at, at);
}

HashCode HashCode::operator+(const HashCode& other) const {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(96, MissingHash0);
  // The default is read at each call, so the same CNST operands can give another result after it
  // changes.
  const HashType type = getHashType() == HashType::CNST ? DefaultHashType::instance() : getHashType();
  HashCalculator calculator(type);
  TARVO_BARRIER(99, MissingHash0);
  calculator.addMessage(m_digest);
  calculator.addMessage(other.m_digest);
  const HashCode& result = calculator.finalize();
  TARVO_BARRIER(103, MissingHash0);
  return result;
}
