#pragma once
// HashCode: a 32-byte digest with the metadata that says how it was made, the names of the
// hash types, the process-wide default hash type and the three fixed hash codes.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "general/hash_type.h"
#include "general/serialization/s_version_number.h"

class CallContext;
class RTElement;

// A 32-byte digest, in the byte order in which its algorithm outputs it.
using HashDigest = std::array<uint8_t, 32>;

// "CNST", "S256" or "BL2B". A number above 2 signals the assertion failure "Internal error:
// HashType out of bounds." and returns "".
const char* hashTypeToString(HashType type);
// The inverse, exact names only (case matters), of a STRING's text. Anything else signals the
// evaluation error "Unrecognized hash type: " and the name as ShownValue::identifier shows it,
// and returns the invalid type 255.
HashType hashTypeFromString(std::string_view text);

// The hash type used where no metadata says otherwise. BL2B at load; only the built-in
// function that sets it changes it.
class DefaultHashType {
 public:
  static HashType& instance() {
    static constinit HashType type = HashType::BL2B;
    return type;
  }
};

namespace hash_code_detail {

// A digest from hexadecimal text at compile time; the fixed codes are constants, so no
// other start-up code can see them unbuilt.
consteval HashDigest digestFromHex(const char (&text)[65]) {
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    throw "not a hex digit";
  };
  HashDigest digest{};
  for (int i = 0; i < 32; ++i) digest[i] = uint8_t(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  return digest;
}

// The digests of the fixed hash codes. Each is the SHA-256 of the ASCII text
// "tarvo fixed hash code " followed by the code's name (for example
// "tarvo fixed hash code NullIndicator0"), chosen once so that no plausible content hashes
// to them. They are part of every stored hash: never change them.
inline constexpr HashDigest kNullIndicator0 =
    digestFromHex("21f3fc33756046c3e3939df17d3f87081065916bae2afc1360bac2a127f194bf");
inline constexpr HashDigest kMissingHash0 =
    digestFromHex("9fd7b6bfcf8bed3b62495320cd487d7027ebafaccb834aef470b300d9ab466f6");
inline constexpr HashDigest kDefaultSeed0 =
    digestFromHex("1a5088329debf6fcd8c25030ec81da4e04d8acc1dd62fd2dfa177c8655616b17");

}  // namespace hash_code_detail

class HashCode {
 public:
  static constexpr size_t kDigestSize = 32;

  struct Metadata {
    HashType m_hashType;
    VersionNumber m_hashShapeVersion;

    // The type given, shape version 1.0.
    constexpr explicit Metadata(HashType type = HashType::CNST) : m_hashType(type), m_hashShapeVersion{1, 0} {}
    constexpr Metadata(HashType type, VersionNumber version) : m_hashType(type), m_hashShapeVersion(version) {}

    friend constexpr bool operator==(const Metadata&, const Metadata&) = default;

    // Metadata given by a program value (domains/hash_metadata.cpp): "hash_type" (absent:
    // the default type) and "hash_shape_version" (absent: 1.0; an INTEGER major; or a
    // dictionary with "maj" and optional "min"), looked up by the value's own reduction.
    // Version numbers outside 0 to 65535 are refused, not truncated. On failure the default
    // type with version 1.0, the error pending.
    static Metadata constuctFromRTElement(CallContext& call, const RTElement& m);

    // The stream description, writer (const) and reader (mutable) only: the hashing stream
    // never carries metadata. Defined in crypto_hash_stream.h.
    template <typename S>
    void doStream(S& streamer) const;
    template <typename S>
    void doStream(S& streamer);
  };

  // The missing hash: what a hash that has not been computed holds.
  constexpr HashCode() : m_digest(hash_code_detail::kMissingHash0), m_metadata(HashType::CNST) {}
  constexpr HashCode(const HashDigest& digest, const Metadata& metadata) : m_digest(digest), m_metadata(metadata) {}
  // From hexadecimal text, first digit of a pair the high half, either case. The digest
  // starts as zeros. With allowShort, fewer than 64 digits fill the leading bytes and a
  // trailing odd digit is ignored; without it short text fails. Evaluation errors: "Hex
  // string too short", "Hex string missing data", "Invalid character in hex string",
  // "Invalid character in hex string (second half)", and for more than 64 digits the codec's
  // "hex string truncated during parsing, remaning N characters from position P" (the text
  // is never quoted). The bytes parsed before a failure stay in the digest.
  HashCode(std::string_view text, const Metadata& metadata, bool allowShort);

  // The fixed codes: metadata CNST, version 1.0, digests above.
  // NullIndicator0 stands for an absent object or an empty Merkle slot in hashed content;
  // MissingHash0 for a hash not computed and for the failure of a function returning a hash;
  // DefaultSeed0 is the series identifier of a packet created without a series name.
  static const HashCode NullIndicator0;
  static const HashCode MissingHash0;
  static const HashCode DefaultSeed0;

  constexpr const HashDigest& digest() const { return m_digest; }
  HashDigest& digest() { return m_digest; }
  const uint8_t* data() const { return m_digest.data(); }
  constexpr const Metadata& metadata() const { return m_metadata; }
  Metadata& metadata() { return m_metadata; }
  HashType getHashType() const { return m_metadata.m_hashType; }

  // Hashes this digest, then other's, with this code's type (the default type when this is
  // CNST); metadata is not fed. Not commutative. The result has the chosen type and version
  // 1.0; on failure (e.g. the default type is CNST: "Invalid hash type.") the missing hash.
  HashCode operator+(const HashCode& other) const;

  // The stream description: writer and hasher (const), reader (mutable). Defined in
  // crypto_hash_stream.h.
  template <typename S>
  void doStream(S& streamer) const;
  template <typename S>
  void doStream(S& streamer);

  // Hash codes are ordered and equal by their digests alone, as unsigned bytes from the
  // first: codes with equal digests are one key whatever their metadata.
  friend bool operator<(const HashCode& a, const HashCode& b) {
    return std::memcmp(a.m_digest.data(), b.m_digest.data(), kDigestSize) < 0;
  }
  friend bool operator==(const HashCode& a, const HashCode& b) {
    return std::memcmp(a.m_digest.data(), b.m_digest.data(), kDigestSize) == 0;
  }

 private:
  HashDigest m_digest;
  Metadata m_metadata;
};

inline constexpr HashCode HashCode::NullIndicator0{hash_code_detail::kNullIndicator0, Metadata(HashType::CNST)};
inline constexpr HashCode HashCode::MissingHash0{hash_code_detail::kMissingHash0, Metadata(HashType::CNST)};
inline constexpr HashCode HashCode::DefaultSeed0{hash_code_detail::kDefaultSeed0, Metadata(HashType::CNST)};
