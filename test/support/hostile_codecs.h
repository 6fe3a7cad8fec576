/*
 * Builds a table of small evaluation trees, each handing one built-in an argument that is very
 * large, deeply shared or costly to transform. The helpers make the argument values, and an
 * entry's function wraps them as constants in a call node under an endless loop. The caller gets
 * only names and function pointers, so the big inputs come into being when an entry's function is
 * called, not when the table is made. Entries labelled as caught put an error-ignoring node around
 * the call, which keeps the loop going after a refusal; the rest call the built-in bare.
 */
#pragma once
// Test support: the codec, text, JSON, time and pattern built-ins at their extremes, each
// called in an open scan until the budget ends it. Appended to hostile::programs().
// A call that is refused signals an error: the scan catches it and calls again, as a
// program probing for the refusal would.

#include <string>
#include <vector>

#include "support/hostile_basics.h"

namespace hostile {

// With an ASCII fill every character takes one byte, so n is both the byte length and the number
// of code points. A fill of 0x80 or above, repeated, would not be valid UTF-8.
inline RTElement utf8(size_t n, char fill = 'a') {
  return Create::NewUTF8(tarvo::utf8_string(tree::text(std::string(n, fill))));
}

inline RTElement integer(long long n) { return Create::NewInteger(n); }

// A dictionary of n entries, keys 0 .. n - 1.
inline RTElement numbered(long long n) {
  // The flag is true here, where the keys are integers, and false for the dictionary with a text
  // key further down; keep flag and key type together.
  RTElement d = Create::NewImmutableDictionary(true);
  // The result has to be assigned back, since the grown dictionary is the return value. Each value
  // equals its key: n = 3 gives 0:0, 1:1, 2:2, and n = 0 leaves the dictionary empty.
  for (long long i = 0; i < n; ++i) d = D_ImmutableDictionary::immutableAdd(d, Create::NewInteger(i), Create::NewInteger(i));
  return d;
}

// Program::make is a plain function pointer, so the lambdas may capture nothing, and they take a
// Packet they do not use. The arguments are built once per make call and sit in the tree as
// constants, so repeating the call does not rebuild them. A built-in name must be spelled exactly:
// builtin() answers an unknown one with an empty RTElement and no message.
inline std::vector<Program> codecsPrograms() {
  // 16 * 1,048,576 = 16,777,216. It must stay constexpr, because the lambdas read it without
  // capturing it.
  constexpr size_t k16 = size_t(16) << 20;
  return {
      {"_to_json of a 100,000-entry dictionary", [](Packet&) { return scanOfCall("_to_json", {numbered(100000)}); }},
      {"_to_json of a dictionary holding a 16 MiB text",
       [](Packet&) {
         // One entry only: the size is all in a single value, where the entry above spreads it
         // over many keys.
         return scanOfCall("_to_json", {D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(true),
                                                                            integer(0), text(k16))});
       }},
      {"_to_json of a chain of 64 [x, x]", [](Packet&) { return scanOfCall("_to_json", {sharedChain(64, integer(1))}); }},
      {"_from_json of 16 MiB of blanks", [](Packet&) { return scanOfCall("_from_json", {text(k16, ' ')}); }},
      {"_from_json of a 16 MiB array",
       [](Packet&) {
         // The loop writes 8,388,608 ones, the first as one byte and the others as two with their
         // comma. That is 16,777,215 bytes, and the brackets make it k16 + 1. A k16 of 6 would
         // give [1,1,1], seven bytes.
         std::string json = "[";
         for (size_t i = 0; i < k16 / 2; ++i) json += i == 0 ? "1" : ",1";
         json += "]";
         return scanOfCall("_from_json", {Create::NewString(tree::text(json))});
       }},
      {"_to_json of a 16 MiB key, limits raised",
       [](Packet&) {
         // The limits set by rawLimits() are 2^40 each, far above the 2^24 characters of this key,
         // so the key length does not exceed the limit given for it.
         return scanOfCall("_to_json_with_limits",
                           {rawLimits(), D_ImmutableDictionary::immutableAdd(Create::NewImmutableDictionary(false),
                                                                             text(k16), integer(1))});
       }},
      {"_from_json of a 16 MiB text, limits raised",
       [](Packet&) {
         // A single string inside an array: two characters before it and two after, k16 + 4 in
         // all.
         return scanOfCall("_from_json_with_limits", {rawLimits(), Create::NewString(tree::text("[\"" + std::string(k16, 'a') + "\"]"))});
       }},
      {"caught _reg_match of a 1 MiB pattern", [](Packet&) { return caughtScanOfCall("_reg_match", {text(1 << 20), text(8)}); }},
      {"caught _reg_match over a 16 MiB text", [](Packet&) { return caughtScanOfCall("_reg_match", {text(1), text(k16)}); }},
      {"caught _base58check_encode of 16 MiB", [](Packet&) { return caughtScanOfCall("_base58check_encode", {bytes(k16)}); }},
      {"caught _base58check_decode of 16 MiB", [](Packet&) { return caughtScanOfCall("_base58check_decode", {text(k16, 'z')}); }},
      {"caught _base58_encode of 16 MiB", [](Packet&) { return caughtScanOfCall("_base58_encode", {bytes(k16)}); }},
      {"caught _base58_decode of 16 MiB", [](Packet&) { return caughtScanOfCall("_base58_decode", {text(k16, 'z')}); }},
      {"caught _binary_to_base58 of 16 MiB", [](Packet&) { return caughtScanOfCall("_binary_to_base58", {bytes(k16)}); }},
      {"caught _binary_from_base58 of 16 MiB", [](Packet&) { return caughtScanOfCall("_binary_from_base58", {text(k16, 'z')}); }},
      {"_safe_binary_from_base58 of 16 MiB", [](Packet&) { return scanOfCall("_safe_binary_from_base58", {text(k16, 'z')}); }},
      {"_is_base58 of 16 MiB", [](Packet&) { return scanOfCall("_is_base58", {text(k16, 'z')}); }},
      {"caught _bech32_decode of a 16 MiB text", [](Packet&) { return caughtScanOfCall("_bech32_decode", {text(k16, 'q')}); }},
      {"caught _bech32m_decode of a 16 MiB text", [](Packet&) { return caughtScanOfCall("_bech32m_decode", {text(k16, 'q')}); }},
      {"caught _bech32_encode of 16 MiB", [](Packet&) { return caughtScanOfCall("_bech32_encode", {text(2, 'a'), bytes(k16)}); }},
      {"caught _bech32m_encode of a 16 MiB part",
       [](Packet&) { return caughtScanOfCall("_bech32m_encode", {text(k16, 'a'), bytes(1)}); }},
      {"_hex_string_from_binary of 16 MiB", [](Packet&) { return scanOfCall("_hex_string_from_binary", {bytes(k16)}); }},
      {"_hex_string_to_binary of 16 MiB", [](Packet&) { return scanOfCall("_hex_string_to_binary", {text(k16, '0')}); }},
      {"_string_to_binary of 16 MiB", [](Packet&) { return scanOfCall("_string_to_binary", {text(k16)}); }},
      {"_binary_as_ascii_string of 16 MiB",
       [](Packet&) {
         // The only zero byte is the last one, so a search for a zero from the front has to pass
         // over all the other 16,777,215 bytes. bytes() cannot make this, as it repeats one fill
         // value.
         std::string s(k16, 'a');
         s.back() = '\0';
         // The length is passed explicitly, so the final zero counts as part of the data.
         return scanOfCall("_binary_as_ascii_string",
                           {Create::NewBinary(tarvo::basic_string<unsigned char>(
                               reinterpret_cast<const unsigned char*>(s.data()),
                               tarvo::int_e<unsigned int>(static_cast<unsigned>(s.size())), tarvo::allocator()))});
       }},
      {"caught _binary_to_hash_code of 16 MiB", [](Packet&) { return caughtScanOfCall("_binary_to_hash_code", {bytes(k16)}); }},
      {"caught _binary_to_number of 16 MiB", [](Packet&) { return caughtScanOfCall("_binary_to_number", {bytes(k16)}); }},
      {"_binary_slice of 16 MiB", [](Packet&) { return scanOfCall("_binary_slice", {bytes(k16), integer(0), integer(k16)}); }},
      {"_binlen of 16 MiB", [](Packet&) { return scanOfCall("_binlen", {bytes(k16)}); }},
      {"caught _examine_binary of 16 MiB", [](Packet&) { return caughtScanOfCall("_examine_binary", {text(k16, '0')}); }},
      {"_str of a 16 MiB text", [](Packet&) { return scanOfCall("_str", {text(k16)}); }},
      {"_str_is_number of 16 MiB digits", [](Packet&) { return scanOfCall("_str_is_number", {text(k16, '1')}); }},
      {"caught _str_to_number of 16 MiB", [](Packet&) { return caughtScanOfCall("_str_to_number", {text(k16, '0')}); }},
      {"_substr of 16 MiB", [](Packet&) { return scanOfCall("_substr", {text(k16), integer(0), integer(-1)}); }},
      {"_str_find of 16 MiB in 16 MiB", [](Packet&) { return scanOfCall("_str_find", {text(k16), text(k16 - 1, 'a'), integer(0)}); }},
      {"_str_left of 16 MiB", [](Packet&) { return scanOfCall("_str_left", {text(k16), integer(k16)}); }},
      {"_str_right of 16 MiB", [](Packet&) { return scanOfCall("_str_right", {text(k16), integer(k16)}); }},
      {"_str_trim of 16 MiB of blanks", [](Packet&) { return scanOfCall("_str_trim", {text(k16, ' ')}); }},
      {"_str_split of 16 MiB", [](Packet&) { return scanOfCall("_str_split", {text(1, ','), text(k16)}); }},
      {"_strlen of 16 MiB", [](Packet&) { return scanOfCall("_strlen", {text(k16)}); }},
      {"_utf8_from_str of 16 MiB", [](Packet&) { return scanOfCall("_utf8_from_str", {text(k16)}); }},
      {"_utf8_from_binary of 16 MiB", [](Packet&) { return scanOfCall("_utf8_from_binary", {bytes(k16, 'a')}); }},
      {"_utf8_to_str of 16 MiB", [](Packet&) { return scanOfCall("_utf8_to_str", {utf8(k16)}); }},
      {"_utf8_to_binary of 16 MiB", [](Packet&) { return scanOfCall("_utf8_to_binary", {utf8(k16)}); }},
      {"_utf8_find of 8 MiB in 16 MiB",
       [](Packet&) { return scanOfCall("_utf8_find", {utf8(k16), utf8(k16 / 2, 'b'), integer(0)}); }},
      {"_utf8_to_lower of 16 MiB", [](Packet&) { return scanOfCall("_utf8_to_lower", {utf8(k16, 'A')}); }},
      {"_utf8_to_upper of 16 MiB", [](Packet&) { return scanOfCall("_utf8_to_upper", {utf8(k16)}); }},
      {"_utf8_length of 16 MiB", [](Packet&) { return scanOfCall("_utf8_length", {utf8(k16)}); }},
      {"_utf8_substring of 16 MiB", [](Packet&) { return scanOfCall("_utf8_substring", {utf8(k16), integer(1), integer(k16 - 2)}); }},
      {"_utf8_normalize of 16 MiB of Hangul syllables",
       [](Packet&) {
         // Each syllable is three bytes, so 5,592,405 of them fill the text to one byte short of
         // 16 MiB. Decomposed, each becomes three jamo of three bytes, so an intermediate form is
         // three times the input.
         std::string s;
         for (size_t i = 0; i < k16 / 3; ++i) s += "\xEA\xB0\x81";  // U+AC01: three jamo composed again
         return scanOfCall("_utf8_normalize", {Create::NewUTF8(tarvo::utf8_string(tree::text(s)))});
       }},
      {"_utf8_normalize of a letter and 8 MiB of marks",
       [](Packet&) {
         // After the one letter no base character breaks the run, so all 4,194,304 marks must be
         // ordered together. Class 220 goes before 230, yet the pairs arrive the other way round:
         // two pairs need 3 neighbour swaps, and n pairs need n(n + 1)/2, about 2.2 trillion for
         // the 2,097,152 here.
         std::string s = "a";
         for (size_t i = 0; i < (k16 / 2) / 4; ++i) s += "\xCC\x81\xCC\xA3";  // U+0301 (230), U+0323 (220)
         return scanOfCall("_utf8_normalize", {Create::NewUTF8(tarvo::utf8_string(tree::text(s)))});
       }},
      {"_eth_seed_from_mnemonic of 16 MiB of U+FDFA",
       [](Packet&) {
         // The growth is the point: three bytes become 15 two-byte letters and 3 spaces, 33 bytes.
         // The 5,592,405 characters therefore expand to about 184.5 million bytes.
         std::string s;
         for (size_t i = 0; i < k16 / 3; ++i) s += "\xEF\xB7\xBA";  // eighteen code points in NFKD
         return scanOfCall("_eth_seed_from_mnemonic", {Create::NewString(tree::text(s))});
       }},
      {"caught _parse_time of 16 MiB", [](Packet&) { return caughtScanOfCall("_parse_time", {text(k16, '1')}); }},
      {"caught _rlp_encode of 16 MiB", [](Packet&) { return caughtScanOfCall("_rlp_encode", {bytes(k16)}); }},
      {"caught _rlp_decode of a 16 MiB item",
       [](Packet&) {
         // 0xBB: a string whose length follows in four bytes.
         std::string rlp = std::string("\xBB\x01\x00\x00\x00", 5) + std::string(k16, '\x01');
         // The four length bytes 01 00 00 00 read as 16,777,216, which is k16, so the item ends
         // exactly where the data does. Changing k16 means changing that header too. Its zero
         // bytes are why the header string is built with an explicit count of 5.
         return caughtScanOfCall("_rlp_decode", {Create::NewBinary(tarvo::basic_string<unsigned char>(
                                                    reinterpret_cast<const unsigned char*>(rlp.data()),
                                                    tarvo::int_e<unsigned int>(static_cast<unsigned>(rlp.size())),
                                                    tarvo::allocator()))});
       }},
  };
}

}  // namespace hostile
