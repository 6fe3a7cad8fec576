#pragma once
// The two smallest codecs of the binary stream format: the varnum (an unsigned number of
// one to nine bytes, with the none byte 0x8F) and the item-type byte after each keyword.
//
// They work on any byte stream with write(const unsigned char*, n) / read(unsigned char*, n)
// and good(). Each operation returns false when an error is pending on entry or when it
// fails; failures are assertion failures. On failure the reader's output is left unchanged.

#include <cstdint>
#include <type_traits>

#include "general/error_stack.h"

namespace s_binary_data_detail {

[[gnu::cold, gnu::noinline]] inline bool fail(const char* message) {
  ErrorStack::instance().signalError<CAssertFailed>("s_binary_data", 66, message);
  return false;
}

template <typename Out>
bool putByte(Out& out, uint8_t byte) {
  out.write(&byte, 1);
  return out.good() || fail("Stream failure");
}

template <typename In>
bool getByte(In& in, uint8_t& byte) {
  in.read(&byte, 1);
  return in.good() || fail("Stream failure");
}

}  // namespace s_binary_data_detail

constexpr uint8_t kVarnumNone = 0x8F;

// Writes v in its shortest form: 0-15 as one byte; otherwise a lead byte with the size
// class (1, 2, 4 or 8 value bytes) and either the top nibble or a full form.
template <typename T, typename Out>
bool save_varnum(Out& out, T v) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) >= 2, "varnums are 16, 32 or 64 bits");
  namespace d = s_binary_data_detail;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(44, false);
  const uint64_t value = v;
  unsigned c = value > 0xFF;
  if constexpr (sizeof(T) >= 4) c += value > 0xFFFF;
  if constexpr (sizeof(T) >= 8) c += value > 0xFFFFFFFFull;
  const unsigned n = 1u << c;
  const unsigned top = unsigned(value >> (8 * (n - 1))) & 0xFF;
  unsigned count;  // value bytes that follow the lead byte
  if (top < 16) {
    if (n == 1) return d::putByte(out, uint8_t(value));
    if (!d::putByte(out, uint8_t(0x80 | c << 4 | top))) return false;
    count = n - 1;
  } else {
    if (!d::putByte(out, uint8_t(0xC0 | c << 4))) return false;
    count = n;
  }
  for (unsigned i = 0; i < count; ++i)
    if (!d::putByte(out, uint8_t(value >> (8 * i)))) return false;
  return true;
}

template <typename Out>
bool save_varnum_none(Out& out) {
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(68, false);
  return s_binary_data_detail::putByte(out, kVarnumNone);
}

// Reads any form the table of the format allows, including forms the writer never makes
// (literal bytes 0x10-0x7F, nibble form 0x80-0x8E, longer encodings than needed).
template <typename T, typename In>
bool load_varnum(In& in, T& result, T none) {
  static_assert(std::is_unsigned_v<T> && sizeof(T) >= 2, "varnums are 16, 32 or 64 bits");
  namespace d = s_binary_data_detail;
  FlagStack::FlagStackGuard scope;
  TARVO_BARRIER(79, false);
  uint8_t b = 0;
  if (!d::getByte(in, b)) return false;
  if (b == kVarnumNone) {
    result = none;
    return true;
  }
  if (b < 0x80) {
    result = T(b);
    return true;
  }
  const unsigned n = 1u << ((b >> 4) & 3);
  const unsigned nibble = b & 0x0F;
  const bool full = (b & 0x40) != 0;
  if (full && nibble != 0) return d::fail("Non-zero bits not allowed here");
  if (n > sizeof(T)) return d::fail("Value too long for this type");
  const unsigned count = full ? n : n - 1;
  uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) {
    uint8_t byte = 0;
    if (!d::getByte(in, byte)) return false;
    value |= uint64_t(byte) << (8 * i);
  }
  if (!full) value |= uint64_t(nibble) << (8 * (n - 1));
  result = T(value);
  return true;
}

class StreamType {
 public:
  enum Kind : uint8_t {
    FIXED1 = 1,
    FIXED2 = 2,
    FIXED4 = 3,
    FIXED8 = 4,
    VARNUM = 5,
    CSTRING = 6,
    BINARY = 7,
    OBJECT = 8,
  };
  static constexpr uint8_t kLast = OBJECT;

  template <typename Out>
  static bool write(Out& out, Kind kind) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(124, false);
    if (uint8_t(kind) > kLast) return invalid("Invalid type-id being written into the stream: ", kind);
    return s_binary_data_detail::putByte(out, kind);
  }

  template <typename In>
  static bool read(In& in, Kind& kind) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(132, false);
    uint8_t b = 0;
    if (!s_binary_data_detail::getByte(in, b)) return false;
    if (b > kLast) return invalid("Invalid type-id retrieved from stream: ", b);
    kind = Kind(b);
    return true;
  }

  template <typename In>
  static bool confirm(In& in, Kind expected) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(143, false);
    uint8_t b = 0;
    if (!s_binary_data_detail::getByte(in, b)) return false;
    if (b != expected) {
      ErrorStack::instance().signalError<CAssertFailed>("s_binary_data", 150,
                                                        "Confirmation failed for field type: ", int(b), "!=",
                                                        int(expected));
      return false;
    }
    return true;
  }

 private:
  // The offending byte is written in decimal, like every 8-bit message part: a raw
  // character could be a control byte or a NUL that cuts the log line.
  [[gnu::cold, gnu::noinline]] static bool invalid(const char* message, uint8_t byte) {
    ErrorStack::instance().signalError<CAssertFailed>("s_binary_data", 128, message, byte);
    return false;
  }
};

// An integer or enumeration of 1, 2, 4 or 8 bytes as a fixed-width item: the item type of
// its width (FIXED1, FIXED2, FIXED4, FIXED8), then its bytes, least significant first. An
// enumeration goes as its underlying integer. Success is reported through the error state.
template <typename T>
class FixedLengthIntegerAdaptor {
  static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "integers and enumerations only");
  static constexpr unsigned kWidth = sizeof(T);
  static_assert(kWidth == 1 || kWidth == 2 || kWidth == 4 || kWidth == 8, "1, 2, 4 or 8 bytes");
  using Bits = std::conditional_t<kWidth == 1, uint8_t,
                                  std::conditional_t<kWidth == 2, uint16_t,
                                                     std::conditional_t<kWidth == 4, uint32_t, uint64_t>>>;

 public:
  static constexpr StreamType::Kind kKind = kWidth == 1   ? StreamType::FIXED1
                                            : kWidth == 2 ? StreamType::FIXED2
                                            : kWidth == 4 ? StreamType::FIXED4
                                                          : StreamType::FIXED8;

  // The type byte, then the value's bytes. Bytes written before a "Stream failure" stay.
  template <typename Out>
  static void write(Out& out, T value) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(186);
    StreamType::write(out, kKind);
    TARVO_BARRIER(188);
    const Bits bits = static_cast<Bits>(value);
    for (unsigned i = 0; i < kWidth; ++i)
      if (!s_binary_data_detail::putByte(out, uint8_t(bits >> (8 * i)))) return;
  }

  // With confirmType, first the type byte, which must be the one of T's width; then the
  // value's bytes. value is 0 after any failure, never a partly assembled number; while an
  // error is pending on entry it is left as it was.
  template <typename In>
  static void read(In& in, T& value, bool confirmType) {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(200);
    value = static_cast<T>(0);
    if (confirmType) {
      StreamType::confirm(in, kKind);
      TARVO_BARRIER(204);
    }
    Bits bits = 0;
    for (unsigned i = 0; i < kWidth; ++i) {
      uint8_t byte = 0;
      if (!s_binary_data_detail::getByte(in, byte)) return;
      bits = Bits(bits | Bits(Bits(byte) << (8 * i)));
    }
    value = static_cast<T>(bits);
  }
};
