/*
 * Lets a test call a built-in like a function: the fixture packs the arguments into a vector,
 * names the primitive by collection and index, and reduces one CallContext over the packet and
 * context that all calls of a test share. Errors come back as a pending flag and as log text, so
 * failed() and logged() are read after the call. The free helpers carry bytes between hexadecimal
 * text, std::string and RTElement, which keeps expected values plain strings.
 */
#pragma once
// Test support for the digest and encoding built-ins: calls by (collection, index), and
// values from and to hexadecimal text.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "domains/binary.h"
#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/packet.h"
#include "support/error_state.h"

class CryptoCall : public ErrorStateTest {
 protected:
  // Must stay above context, which is constructed from it: members are built in the order of
  // declaration.
  Packet packet;
  EvalContext context{packet, true};

  RTElement call(int collection, int index, std::initializer_list<RTElement> arguments) {
    return call(collection, index, arguments.begin(), arguments.end());
  }
  RTElement call(int collection, int index, const std::vector<RTElement>& arguments) {
    return call(collection, index, arguments.data(), arguments.data() + arguments.size());
  }
  RTElement call(int collection, int index, const RTElement* first, const RTElement* last) {
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement* a = first; a != last; ++a) v.push_back(RTElement(*a));
    CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
    FlagStack::FlagStackGuard scope;
    return c.solveReduction();
  }
  bool failed() const { return FlagStack::instance().m_errorPending; }
  // Whether the log holds text.
  static bool logged(const std::string& text) { return logText().find(text) != std::string::npos; }
};

// Takes two digits per byte, so "0400" gives the bytes 04 and 00. An odd last digit is dropped,
// and std::stoi throws on a pair such as "zz".
inline std::string fromHexText(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string toHexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a signed byte of 0x80 or more would give a negative index into
  // kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline RTElement Bin(const std::string& bytes) {
  return Create::NewBinary(tarvo::basic_string<unsigned char>(
      reinterpret_cast<const unsigned char*>(bytes.data()), tarvo::int_e<unsigned int>(static_cast<unsigned int>(bytes.size())),
      tarvo::allocator()));
}
inline RTElement BinHex(const std::string& hex) { return Bin(fromHexText(hex)); }
inline RTElement Str(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }

inline std::string bytesOfValue(const RTElement& v) {
  const tarvo::basic_string<unsigned char> b = v.getBinary();
  return std::string(reinterpret_cast<const char*>(b.raw_data()), b.length().v());
}
inline std::string hexOfValue(const RTElement& v) { return toHexText(bytesOfValue(v)); }
inline std::string textOfValue(const RTElement& v) {
  const tarvo::basic_string<char> s = v.getString();
  return std::string(s.raw_data() == nullptr ? "" : s.raw_data(), s.length().v());
}

// An array of the items under the keys 0, 1, 2, ...
inline RTElement Array(std::initializer_list<RTElement> items) {
  RTElement array = Create::NewImmutableDictionary(true);
  int key = 0;
  // immutableAdd hands back the extended dictionary, so its result has to be assigned for the next
  // item to build on it.
  for (const RTElement& item : items) array = D_ImmutableDictionary::immutableAdd(array, Create::NewInteger(key++), item);
  return array;
}
