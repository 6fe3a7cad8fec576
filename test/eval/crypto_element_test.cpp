// The element model, its binary and text forms, the text parser and the scheme table.
#include "eval/crypto_element.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "eval/crypto_scheme_sodium.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/inspecting_allocator.h"

namespace {

using Handle = tarvo::Handle<CryptoElement>;
using String = tarvo::basic_string<char>;
using Bytes = tarvo::basic_string<unsigned char>;

std::string str(const String& s) { return s.isEmpty() ? std::string() : std::string(s.raw_data(), s.length().v()); }
String text(const std::string& s) { return String(s, tarvo::allocator()); }
Bytes bytes(const std::string& s) { return Bytes(s, tarvo::allocator()); }
bool logHas(const std::string& t) { return logText().find(t) != std::string::npos; }
bool failed() { return FlagStack::instance().m_errorPending; }

CryptoSchemeBase& scheme() { return *CryptoSchemeBase::Default(); }

// An element of kind with its data bytes set to (i * 13 + kind * 29) mod 256.
Handle patterned(CE_Kind kind, uint32_t size = 100) {
  // ENCRYPTED_DATA takes its size from the caller; for the other kinds size is ignored and length
  // 0 asks Construct for the kind's own size. The element is used at once, so construction has to
  // succeed here.
  CryptoElement* e = kind == CE_Kind::ENCRYPTED_DATA ? scheme().ConstructVariable(kind, size)
                                                     : scheme().Construct(kind, 0);
  // The kind shifts the pattern, so byte 0 is 29 for PUBKEY_SIGN (1) and 58 for SECKEY_SIGN (2).
  for (uint32_t i = 0; i < e->dataSize(); ++i) e->data()[i] = uint8_t(i * 13 + int(kind) * 29);
  return Handle(e);
}

std::string hexOf(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string t;
  for (size_t i = 0; i < n; ++i) {
    t += kDigits[p[i] >> 4];
    t += kDigits[p[i] & 15];
  }
  return t;
}
std::string binaryHex(const CryptoElement& e) {
  // representAsBinary gets a bare pointer and no length, so the buffer must already hold
  // binaryRepresentationLength() bytes.
  std::string out(e.binaryRepresentationLength(), '\0');
  e.representAsBinary(reinterpret_cast<unsigned char*>(out.data()));
  return hexOf(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

// A counted allocator on the heap, held for the test's scope.
struct Inspector {
  InspectingAllocator* a = new InspectingAllocator();
  // Stays below a: members are initialised in declaration order, and handle is built from the
  // pointer in a.
  tarvo::allocator handle{a};
  InspectingAllocator* operator->() { return a; }
};

class CryptoElementTest : public ErrorStateTest {};

TEST_F(CryptoElementTest, KindNames) {
  EXPECT_EQ(CE_KindFromString(bytes("SIGNATURE")), CE_Kind::SIGNATURE);
  EXPECT_EQ(CE_KindFromString(bytes("ENCRYPTED_DATA")), CE_Kind::ENCRYPTED_DATA);
  // The match is exact, so another case, a leading space or one extra letter gives INVALID, and so
  // does the word "INVALID" itself.
  for (const char* other : {"signature", " SIGNATURE", "", "INVALID", "SIGNATURES"})
    EXPECT_EQ(CE_KindFromString(bytes(other)), CE_Kind::INVALID) << other;
  for (int k = 1; k <= 6; ++k)
    EXPECT_EQ(CE_KindFromString(bytes(CE_KindToString(CE_Kind(k)))), CE_Kind(k));
  // 0 and 7 lie just outside the kinds 1 to 6; -1 covers a negative value, which a check of the
  // upper bound alone would let through.
  EXPECT_STREQ(CE_KindToString(CE_Kind(0)), "INVALID");
  EXPECT_STREQ(CE_KindToString(CE_Kind(7)), "INVALID");
  EXPECT_STREQ(CE_KindToString(CE_Kind(-1)), "INVALID");
}

TEST_F(CryptoElementTest, ValidateNamesExpectedAndActualKindAndScheme) {
  Handle key = patterned(CE_Kind::SECKEY_SIGN);
  key->validate(CE_Kind::SECKEY_SIGN, key->scheme());
  EXPECT_FALSE(failed());
  EXPECT_EQ(logText(), "");
  // The key has kind 2 and kind 4 is asked for. The message gives the expected value first and the
  // actual one after "has"; the scheme ids are printed although they agree.
  key->validate(CE_Kind::SECKEY_ENCRYPT, key->scheme());
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::ExceptionError));
  EXPECT_TRUE(logHas("EXCEPTION_ERROR: Invalid crypto element for type 4 (has 2) scheme id 1(has 1)\n")) << logText();
}

TEST_F(CryptoElementTest, EqualityAndOrder) {
  Handle signKey = patterned(CE_Kind::PUBKEY_SIGN);
  Handle boxKey(scheme().Construct(CE_Kind::PUBKEY_ENCRYPT, 0));
  // With the same 32 data bytes on both sides the kind has to decide: PUBKEY_SIGN is 1 and
  // PUBKEY_ENCRYPT is 3, so signKey sorts first.
  std::memcpy(boxKey->data(), signKey->data(), 32);
  EXPECT_FALSE(CryptoElement::equals(*signKey, *boxKey));
  EXPECT_TRUE(CryptoElement::less(*signKey, *boxKey));
  EXPECT_FALSE(CryptoElement::less(*boxKey, *signKey));

  Handle shortData = patterned(CE_Kind::ENCRYPTED_DATA, 100);
  // The pattern depends on index and kind alone, so this element begins with the same 100 bytes as
  // shortData. What differs is the length, and the shorter one sorts first.
  Handle longData = patterned(CE_Kind::ENCRYPTED_DATA, 104);
  Handle sameData = patterned(CE_Kind::ENCRYPTED_DATA, 100);
  EXPECT_FALSE(CryptoElement::equals(*shortData, *longData));
  EXPECT_TRUE(CryptoElement::less(*shortData, *longData));
  EXPECT_FALSE(CryptoElement::less(*longData, *shortData));
  EXPECT_TRUE(CryptoElement::equals(*shortData, *sameData));
  EXPECT_FALSE(CryptoElement::less(*shortData, *sameData));
  EXPECT_FALSE(CryptoElement::less(*sameData, *shortData));
  // Bytes compare unsigned: 0x80 after 0x7F.
  sameData->data()[0] = 0x80;
  shortData->data()[0] = 0x7F;
  // As signed chars the two first bytes would be -128 and 127 and the order would flip. They
  // differ at index 0, so the equal bytes behind them do not matter.
  EXPECT_TRUE(CryptoElement::less(*shortData, *sameData));
  EXPECT_TRUE(CryptoElement::equals(*signKey, *signKey));
  EXPECT_FALSE(CryptoElement::less(*signKey, *signKey));
}

TEST_F(CryptoElementTest, DataIsZeroFilledAndWipedBeforeItsBlockGoesBack) {
  // Declared outside the inner scope, so that its records can still be read after the handles in
  // there have let go.
  Inspector inspector;
  void* block = nullptr;
  uint32_t offset = 0;
  {
    AllocatorScope scope(inspector.a);
    for (CE_Kind kind : {CE_Kind::SECKEY_SIGN, CE_Kind::SECKEY_ENCRYPT, CE_Kind::SIGNATURE}) {
      Handle e(scheme().Construct(kind, 0));
      const std::string fresh(reinterpret_cast<const char*>(e->data()), e->dataSize());
      EXPECT_EQ(fresh, std::string(e->dataSize(), '\0'));
    }
    // Filled with the pattern rather than left fresh: a new element is zero anyway, and zeros
    // found after the release would then prove nothing.
    Handle key = patterned(CE_Kind::SECKEY_SIGN);
    // dynamic_cast to void* gives the start of the complete object, the address the allocator
    // knows the block by; a pointer to a base part may differ from it. The 76 data bytes follow
    // the object in the same block, from objectSize() on.
    block = dynamic_cast<void*>(key.get());
    offset = key->objectSize();
    EXPECT_EQ(inspector->sizeOf(block), offset + 76u);
  }
  const std::string freed = inspector->freedBytes(block);
  ASSERT_EQ(freed.size(), offset + 76u);
  EXPECT_EQ(freed.substr(offset), std::string(76, '\0'));
  EXPECT_TRUE(inspector->m_live.empty());
}

TEST_F(CryptoElementTest, AnElementGoesBackToItsOwnAllocatorAfterTheStackChanged) {
  Inspector first, second;
  Handle key;
  {
    AllocatorScope scope(first.a);
    key = patterned(CE_Kind::PUBKEY_ENCRYPT);
  }
  void* block = dynamic_cast<void*>(key.get());
  {
    // second is the current allocator when the last reference goes. The block must still return to
    // first, which handed it out, and second must see no release.
    AllocatorScope scope(second.a);
    key = nullptr;
  }
  EXPECT_FALSE(first->freedBytes(block).empty());
  EXPECT_TRUE(first->m_live.empty());
  EXPECT_TRUE(second->m_freed.empty());
}

TEST_F(CryptoElementTest, ConstructRows) {
  // Length 0 stands for the kind's fixed size, so it and an explicit 32 give the same element.
  for (unsigned length : {0u, 32u}) {
    Handle e(scheme().Construct(CE_Kind::PUBKEY_SIGN, length));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->dataSize(), 32u);
    EXPECT_EQ(e->kind(), CE_Kind::PUBKEY_SIGN);
    EXPECT_EQ(e->schemeId(), 1);
  }
  struct Row {
    int kind;
    unsigned length;
    bool variable;
    const char* message;
  };
  const Row rows[] = {
      {1, 33, false, "EVAL_ERROR: Invalid length for PUBKEY_SIGN: 33\n"},
      {5, 75, false, "EVAL_ERROR: Invalid length for signature: 75\n"},
      {4, 76, false, "EVAL_ERROR: Invalid length for SECKEY_ENCRYPT: 76\n"},
      {6, 100, false, "EVAL_ERROR: Cryptographic element of type 6 is not implemented\n"},
      {0, 0, false, "EVAL_ERROR: Cryptographic element of type 0 is not implemented\n"},
      {7, 0, false, "EVAL_ERROR: Cryptographic element of type 7 is not implemented\n"},
      {1, 32, true, "EVAL_ERROR: Cryptographic element of type 1 is not implemented or is not a variable-size type\n"},
      {6, 4294967288u, true, "EVAL_ERROR: Invalid length for ENCRYPTED_DATA: 4294967288\n"},
  };
  // The log is cleared per row because the whole text is compared, which also shows that one
  // refusal logs one message. The last row's length is 2^32 - 8: with the 8-byte header of the
  // binary form added, a 32-bit sum would wrap to 0.
  for (const Row& r : rows) {
    clearErrorState();
    CryptoElement* e = r.variable ? scheme().ConstructVariable(CE_Kind(r.kind), r.length)
                                  : scheme().Construct(CE_Kind(r.kind), r.length);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(logText(), r.message);
  }
  clearErrorState();
  // Zero data bytes are legal for the variable-size kind; its binary form is then the 8-byte
  // header alone.
  Handle empty(scheme().ConstructVariable(CE_Kind::ENCRYPTED_DATA, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dataSize(), 0u);
  EXPECT_EQ(empty->binaryRepresentationLength(), 8u);
}

TEST_F(CryptoElementTest, AFailedAllocationNamesTheKind) {
  Inspector refusing;
  // With no allocation allowed, both construct calls must return null and log a note naming the
  // kind, not touch a missing block.
  refusing->m_allowed = 0;
  AllocatorScope scope(refusing.a);
  EXPECT_EQ(scheme().Construct(CE_Kind::SECKEY_SIGN, 0), nullptr);
  EXPECT_TRUE(logHas("note: CryptoScheme_Sodium_X1::Construct: Out of memory (SECKEY_SIGN)")) << logText();
  clearErrorState();
  EXPECT_EQ(scheme().ConstructVariable(CE_Kind::ENCRYPTED_DATA, 10), nullptr);
  EXPECT_TRUE(logHas("Out of memory (ENCRYPTED_DATA)")) << logText();
}

TEST_F(CryptoElementTest, BinaryAndTextForms) {
  struct Row {
    CE_Kind kind;
    const char* header;
    uint32_t binary, text;
  };
  const Row rows[] = {
      {CE_Kind::PUBKEY_SIGN, "2B01010020000000", 40, 97},     {CE_Kind::SECKEY_SIGN, "2B0201004C000000", 84, 185},
      {CE_Kind::PUBKEY_ENCRYPT, "2B03010020000000", 40, 100}, {CE_Kind::SECKEY_ENCRYPT, "2B0401002C000000", 52, 124},
      {CE_Kind::SIGNATURE, "2B0501004C000000", 84, 183},      {CE_Kind::ENCRYPTED_DATA, "2B06010064000000", 108, 236},
  };
  for (const Row& r : rows) {
    Handle e = patterned(r.kind);
    const std::string binary = binaryHex(*e);
    EXPECT_EQ(e->binaryRepresentationLength(), r.binary);
    // The first 16 digits are the 8-byte header: 2B, the kind, the scheme id in two bytes and the
    // data size in four, low byte first. For SECKEY_SIGN, 2B 02 0100 4C000000 reads as kind 2,
    // scheme 1, 76 bytes.
    EXPECT_EQ(binary.substr(0, 16), r.header);
    EXPECT_EQ(binary.substr(16), hexOf(e->data(), e->dataSize()));
    const std::string permissive = str(e->VisualizePermissive());
    const std::string prefix = std::string("|SX1-") + CE_KindToString(r.kind) + "|";
    EXPECT_EQ(permissive, prefix + binary);
    // For PUBKEY_SIGN the prefix "|SX1-PUBKEY_SIGN|" has 17 characters and the 40 binary bytes
    // give 80 digits, 97 in total.
    EXPECT_EQ(permissive.size(), r.text);
    EXPECT_EQ(str(e->humanReadablePrefix()), prefix.substr(1, prefix.size() - 2));
    const std::string shown = str(e->Visualize());
    // Visualize replaces both secret key kinds with a fixed text, while VisualizePermissive prints
    // their bytes. Other kinds look the same in both.
    if (r.kind == CE_Kind::SECKEY_SIGN)
      EXPECT_EQ(shown, "##signing_PRIVATE_KEY_HIDDEN##");
    else if (r.kind == CE_Kind::SECKEY_ENCRYPT)
      EXPECT_EQ(shown, "##encryption_PRIVATE_KEY_HIDDEN##");
    else
      EXPECT_EQ(shown, permissive);
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoElementTest, ParseRoundTrips) {
  // Stops at 5: ParseString refuses kind 6, as ParseRefusals shows.
  for (int k = 1; k <= 5; ++k) {
    Handle e = patterned(CE_Kind(k));
    const std::string binary = binaryHex(*e);
    std::string lower = binary;
    for (char& c : lower) c = char(std::tolower(c));
    // Bare digits parse in either case. With a prefix the digits must be upper case, so no
    // lower-case prefixed form is in this list.
    for (const std::string& form : {str(e->VisualizePermissive()), binary, lower}) {
      Handle back(scheme().ParseString(text(form)));
      ASSERT_TRUE(back) << form << "\n" << logText();
      EXPECT_TRUE(CryptoElement::equals(*back, *e)) << form;
      EXPECT_EQ(back->scheme(), e->scheme());
    }
  }
  EXPECT_FALSE(failed()) << logText();
}

TEST_F(CryptoElementTest, ParseRefusals) {
  Handle key = patterned(CE_Kind::PUBKEY_SIGN);
  const std::string binary = binaryHex(*key);
  const std::string permissive = str(key->VisualizePermissive());
  std::string lowerDigits = permissive;
  // Starts at 17, behind "|SX1-PUBKEY_SIGN|", so the prefix stays intact and the digits alone are
  // at fault.
  for (size_t i = 17; i < lowerDigits.size(); ++i) lowerDigits[i] = char(std::tolower(lowerDigits[i]));
  std::string wrongName = permissive;
  // Position 5 is just behind "|SX1-" and both names have 11 characters, so the text keeps its
  // length and only the name is wrong.
  wrongName.replace(5, 11, "PUBKEY_SIGX");
  Handle encrypted = patterned(CE_Kind::ENCRYPTED_DATA);

  struct Row {
    std::string input;
    std::string message;
  };
  const Row rows[] = {
      {"", "Failed to parse string into a crypto element -- too short"},
      {"|", "Failed to parse string into a crypto element -- too short"},
      {"|SX1-PUBKEY_SIGN|", "Failed to parse string into a crypto element -- too short"},
      {"2B01010", "Failed to parse string into a crypto element -- too short"},
      {"2B010100", "Hex string too short"},
      {"2B0101002", "Hex string missing data"},
      {"XB01010020000000", "Invalid character in hex string"},
      {"2X01010020000000", "Invalid character in hex string (second half)"},
      {"2A" + binary.substr(2), "Invalid prefix in crypto element string"},
      {"2B00" + binary.substr(4), "Invalid prefix in crypto element string"},
      {"2B07" + binary.substr(4), "Invalid prefix in crypto element string"},
      {"2B010200" + binary.substr(8), "Invalid prefix in crypto element string"},
      {binary.substr(0, binary.size() - 1), "Invalid length in prefix in crypto element string"},
      {binary.substr(0, binary.size() - 2), "Invalid length in prefix in crypto element string"},
      {binary + "A", "hex string truncated during parsing, remaning 1 characters from position 64"},
      // A header alone declaring no data: no key is built from nothing.
      {"2B01010000000000", "Invalid length in prefix in crypto element string"},
      {"2B01010020000000", "Invalid length in prefix in crypto element string"},
      {lowerDigits, "Invalid human readable prefix in crypto element string."},
      {wrongName, "Invalid human readable prefix in crypto element string."},
      {"x" + permissive, "Invalid human readable prefix in crypto element string."},
      {"|" + permissive, "Invalid human readable prefix in crypto element string."},
      {"##signing_PRIVATE_KEY_HIDDEN##", "Invalid character in hex string"},
      {str(encrypted->VisualizePermissive()), "Cryptographic element of type 6 is not implemented"},
      {binary.substr(0, 16) + "G" + binary.substr(17), "Invalid character in hex string"},
  };
  // The rows fail at different depths. Seven digits are too short to start on, eight pass that
  // check but cannot fill the 16-digit header, then come marker, kind, scheme and size. For binary
  // + "A" the position 64 counts data digits behind the header: 80 - 16. The hidden key text
  // cannot be read back, as '#' is no hex digit.
  for (const Row& r : rows) {
    clearErrorState();
    EXPECT_EQ(scheme().ParseString(text(r.input)), nullptr) << r.input;
    EXPECT_TRUE(logHas("EVAL_ERROR: " + r.message)) << r.input << "\n" << logText();
  }
}

TEST_F(CryptoElementTest, ParseFailuresWipeAndReturnTheElementTheyBuilt) {
  Inspector inspector;
  const std::string digits = binaryHex(*patterned(CE_Kind::SECKEY_SIGN));
  std::string prefixed = "|SX1-SECKEY_SIGN|" + digits;
  // One lower-case digit in the key: it parses, then fails the comparison.
  const size_t letter = prefixed.find_first_of("ABCDEF", 33);
  prefixed[letter] = char(std::tolower(prefixed[letter]));
  // Built before the scope opens, so that this text's own buffer is not among the blocks the
  // inspector records.
  const String input = text(prefixed);
  {
    AllocatorScope scope(inspector.a);
    EXPECT_EQ(scheme().ParseString(input), nullptr);
  }
  EXPECT_TRUE(logHas("Invalid human readable prefix")) << logText();
  EXPECT_TRUE(inspector->m_live.empty());
  // Nothing handed back to the allocator still holds the key's digits or bytes.
  const std::string keyDigits = digits.substr(16, 40);
  for (const InspectingAllocator::Freed& f : inspector->m_freed) EXPECT_EQ(f.bytes.find(keyDigits), std::string::npos);
}

TEST_F(CryptoElementTest, SchemeTable) {
  tarvo::Handle<CryptoSchemeBase> one = CryptoSchemeBase::getSchemeByID(1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one.get(), CryptoSchemeBase::Default().get());
  EXPECT_EQ(one.get(), CryptoSchemeBase::getSchemeByID(1).get());
  EXPECT_EQ(one->schemeId(), 1);
  EXPECT_EQ(str(one->humanReadableTag()), "SX1");
  EXPECT_NE(dynamic_cast<CryptoScheme_Sodium_X1*>(one.get()), nullptr);
  for (unsigned id : {0u, 2u, 65535u}) {
    clearErrorState();
    EXPECT_FALSE(CryptoSchemeBase::getSchemeByID(static_cast<unsigned short>(id)));
    // The expected text holds the source position, so moving the code in crypto_element changes
    // it; the same goes for the 127 below.
    EXPECT_EQ(logText(), "eval/crypto_element:130: EXCEPTION_ERROR: CryptoScheme ID " + std::to_string(id) + " is not valid\n");
  }
  clearErrorState();
  // An error that is already pending makes the lookup of the valid id 1 come back empty too, with
  // a barrier note in the log.
  ErrorStack::instance().signalError<CAssertFailed>("t", 1, "pending");
  EXPECT_FALSE(CryptoSchemeBase::getSchemeByID(1));
  EXPECT_TRUE(logHas("eval/crypto_element:127 note: Error barrier was hit")) << logText();
}

}  // namespace
