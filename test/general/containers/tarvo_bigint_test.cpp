// Big integers: the byte form in both directions, checked against GMP's own hex text
// conversion, and the memory that carries their secrets.
#include "general/containers/tarvo_bigint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/error_state.h"
#include "support/recording_allocator.h"

namespace {

using tarvo::bigint;
using Bytes = std::vector<unsigned char>;

bigint fromBytes(const Bytes& b) { return bigint(b.data(), b.size()); }

Bytes exported(const bigint& value) {
  tarvo::secure_buffer out = value.toSecureBuffer();
  return Bytes(out.data(), out.data() + out.size());
}

std::string decimal(const bigint& value) {
  // With a null buffer GMP allocates the text through its current memory functions, so it must be
  // given back through the matching free function, with the size GMP uses for it: the length plus
  // the terminator.
  char* text = mpz_get_str(nullptr, 10, value.get());
  std::string result(text);
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(text, std::strlen(text) + 1);
  return result;
}

// The independent conversion: hex text through GMP's string functions.
std::string hexOf(const Bytes& b) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : b) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// Gives the shortest form, which an export must produce: {00, 01, 00} becomes {01, 00}, and a run
// of zeros becomes empty.
Bytes withoutLeadingZeros(const Bytes& b) {
  size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  return Bytes(b.begin() + i, b.end());
}

using BigintTest = ErrorStateTest;

using Binary = tarvo::basic_string<unsigned char>;

// Empty input takes the default constructor, so the vector's possibly null data pointer is not
// passed on.
Binary binary(const Bytes& b) {
  return b.empty() ? Binary() : Binary(b.data(), tarvo::int_e<unsigned int>(unsigned(b.size())), tarvo::allocator());
}
Bytes bytesOf(const Binary& s) {
  return s.isEmpty() ? Bytes() : Bytes(s.raw_data(), s.raw_data() + s.length().v());
}

struct Vector {
  Bytes in;
  const char* value;
  Bytes out;
};

TEST_F(BigintTest, KnownVectors) {
  // Nine bytes starting with 0x01 are 2^64, one more than a 64-bit word can hold. A set top bit,
  // as in 0x80 or 0xFF, must not gain a leading sign byte on export. Zero exports as no bytes,
  // whatever the input length.
  const Vector cases[] = {
      {{0x00, 0x00, 0x12, 0x34}, "4660", {0x12, 0x34}},
      {{0xFF}, "255", {0xFF}},
      {{0x01, 0, 0, 0, 0, 0, 0, 0, 0}, "18446744073709551616", {0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, "9223372036854775808", {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {{0x01}, "1", {0x01}},
      {{0x01, 0x00}, "256", {0x01, 0x00}},
      {{}, "0", {}},
      {{0x00, 0x00}, "0", {}},
  };
  for (const Vector& c : cases) {
    SCOPED_TRACE(c.value);
    bigint v = fromBytes(c.in);
    EXPECT_EQ(decimal(v), c.value);
    EXPECT_EQ(exported(v), c.out);
    EXPECT_EQ(v.byteLength(), c.out.size());
    // The byte-string forms agree with the raw ones.
    EXPECT_EQ(decimal(bigint(binary(c.in))), c.value);
    EXPECT_EQ(bytesOf(v.toBinary()), c.out);
  }
  EXPECT_TRUE(LogAccumulator::current().empty());
}

TEST_F(BigintTest, NegativeValueGivesTheBytesOfItsMagnitude) {
  bigint v;
  mpz_set_si(v.get(), -4660);
  EXPECT_EQ(exported(v), (Bytes{0x12, 0x34}));
}

TEST_F(BigintTest, BytesConvertedWhileAnErrorIsPendingGiveZero) {
  ErrorStack::instance().signalError<CEvalError>("x.cpp", 1, "earlier failure");
  const std::string before = logText();
  // The pending error makes the conversion yield zero instead of 0x1234. It adds no line to the
  // log and leaves the earlier error in place for the caller.
  bigint v = fromBytes({0x12, 0x34});
  EXPECT_EQ(mpz_sgn(v.get()), 0);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError));
  EXPECT_EQ(logText(), before);
}

TEST_F(BigintTest, ExportIntoACallersBuffer) {
  // The leading zero is dropped, so the value needs three bytes: a size of 2 fails and a size of 3
  // just fits. The fourth byte keeps its 0xEE to show that nothing is written past the reported
  // length.
  bigint v = fromBytes({0x00, 0x01, 0x02, 0x03});
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  // Too small: an evaluation error, nothing written.
  EXPECT_EQ(v.toBinary(out, 2), 0u);
  EXPECT_EQ(logText(), "EVAL_ERROR: Buffer too small for the bytes of a big integer\n");
  EXPECT_EQ(out[0], 0xEE);
  clearErrorState();
  ASSERT_EQ(v.toBinary(out, 3), 3u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x01, 0x02, 0x03, 0xEE}));
  // Zero writes nothing and needs no buffer.
  EXPECT_EQ(bigint().toBinary(nullptr, 0), 0u);
  EXPECT_TRUE(LogAccumulator::current().empty());
}

TEST_F(BigintTest, RoundTripsAgainstHexTextForLengthsUpTo600) {
  std::mt19937_64 random(20240611);
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(random());
    return b;
  };
  for (size_t length = 0; length <= 600; ++length) {
    std::vector<Bytes> inputs;
    inputs.push_back(randomBytes(length));
    Bytes padded = randomBytes(length);  // leading zeros
    // Between one and nine leading zeros, capped at the length: length 20 gets 1 + 20 % 9 = 3, and
    // length 0 gets none.
    for (size_t i = 0; i < std::min<size_t>(length, 1 + length % 9); ++i) padded[i] = 0;
    inputs.push_back(padded);
    if (length > 0) {
      Bytes power(length, 0);  // 2^(8(length-1))
      power[0] = 1;
      inputs.push_back(power);
      inputs.push_back(Bytes(length, 0xFF));  // 2^(8 length) - 1
    }
    for (const Bytes& in : inputs) {
      SCOPED_TRACE(hexOf(in));
      bigint v = fromBytes(in);
      mpz_t expected;
      // GMP does not parse an empty string as a number, so empty input is compared with the zero
      // that mpz_init gives.
      if (in.empty())
        mpz_init(expected);
      else
        ASSERT_EQ(mpz_init_set_str(expected, hexOf(in).c_str(), 16), 0);
      EXPECT_EQ(mpz_cmp(v.get(), expected), 0);
      mpz_clear(expected);

      const Bytes shortest = withoutLeadingZeros(in);
      ASSERT_EQ(exported(v), shortest);
      // One byte larger than needed, so the returned count has to come from the value and not from
      // the buffer size. The bytes must also start at the front, with no padding.
      Bytes out(shortest.size() + 1, 0xEE);
      ASSERT_EQ(v.toBinary(out.data(), out.size()), shortest.size());
      EXPECT_TRUE(std::equal(shortest.begin(), shortest.end(), out.begin()));
    }
  }
  EXPECT_TRUE(LogAccumulator::current().empty());
}

TEST_F(BigintTest, CopiesAreIndependent) {
  bigint a = fromBytes({0x01, 0x02});
  bigint b(a);
  bigint c;
  c = a;
  // This changes a in place from 258 to 259. Copies that shared its limbs would change with it.
  mpz_add_ui(a.get(), a.get(), 1);
  EXPECT_EQ(decimal(a), "259");
  EXPECT_EQ(decimal(b), "258");
  EXPECT_EQ(decimal(c), "258");
  bigint moved(std::move(a));  // copies: the source keeps its value
  EXPECT_EQ(decimal(a), "259");
  EXPECT_EQ(decimal(moved), "259");
}

TEST_F(BigintTest, GmpReleasesThroughTheWipingFunctions) {
  bigint any;
  void* (*allocate)(size_t);
  void* (*reallocate)(void*, size_t, size_t);
  void (*release)(void*, size_t);
  mp_get_memory_functions(&allocate, &reallocate, &release);
  EXPECT_EQ(allocate, &tarvo::__bigint::secureAllocate);
  EXPECT_EQ(reallocate, &tarvo::__bigint::secureReallocate);
  EXPECT_EQ(release, &tarvo::__bigint::secureFree);

  // A reallocation keeps the contents, growing and shrinking.
  auto* block = static_cast<unsigned char*>(allocate(16));
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);
  // GMP's reallocation interface passes the old size as well as the new one, so the calls here
  // must give the size the block currently has.
  block = static_cast<unsigned char*>(reallocate(block, 16, 4096));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i + 1);
  block = static_cast<unsigned char*>(reallocate(block, 4096, 8));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(block[i], i + 1);
  release(block, 8);

  // A value that grows well past its first block survives every reallocation.
  bigint big = fromBytes({0x01});
  // Shifting 1 left by 40000 bits gives a leading 0x01 followed by 40000 / 8 = 5000 zero bytes,
  // hence 5001.
  mpz_mul_2exp(big.get(), big.get(), 40000);
  EXPECT_EQ(big.byteLength(), 5001u);
}

TEST_F(BigintTest, ExportedBytesComeFromTheCurrentAllocatorAndGoBackThere) {
  auto* r = new RecordingAllocator();
  tarvo::allocator held(r);
  tarvo::AllocatorStack::instance().push(held);
  tarvo::secure_buffer bytes = fromBytes({0x07, 0x00, 0x00}).toSecureBuffer();
  // The allocator is popped while the buffer is alive. The release below must still reach r, so
  // the buffer has to go back to the allocator it came from and not to the current one.
  tarvo::AllocatorStack::instance().pop();
  // Only the three exported bytes are requested from r; the integer's own limbs go through GMP's
  // memory functions and do not appear here.
  EXPECT_EQ(r->m_requests, (std::vector<uint64_t>{3}));
  EXPECT_EQ(r->liveCount(), 1);

  tarvo::secure_buffer moved(std::move(bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes.data(), nullptr);
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved.data()[0], 0x07);
  moved.release();
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(r->liveCount(), 0);
  // The secret went back as zeros.
  ASSERT_EQ(r->m_returnedBytes.size(), 1u);
  EXPECT_EQ(r->m_returnedBytes[0], std::string(3, '\0'));

  // Zero has no bytes and takes no block.
  EXPECT_TRUE(bigint().toSecureBuffer().empty());
  EXPECT_EQ(r->totalCount(), 1u);
}

TEST_F(BigintTest, HeapFailureGivesAnEmptyBufferAndTheAllocatorsError) {
  auto* r = new RecordingAllocator();
  r->m_refuse = true;
  tarvo::allocator held(r);
  tarvo::AllocatorStack::instance().push(held);
  tarvo::secure_buffer bytes;
  {
    FlagStack::FlagStackGuard scope;
    // The flag has to be read inside the guard, while bytes is declared outside it so that the
    // empty result can be checked later.
    bytes = fromBytes({0x01, 0x02}).toSecureBuffer();
    EXPECT_TRUE(FlagStack::instance().top());
  }
  tarvo::AllocatorStack::instance().pop();
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(logText(), "EVAL_ERROR: Recording allocator refused 2 bytes\n");
}

TEST_F(BigintTest, ByteStringWindowsAndNegativeValues) {
  // A window on a larger buffer reads only its own bytes.
  Binary wide = binary({0xAA, 0x12, 0x34, 0xBB});
  // Offset 1 and length 2 select 12 34 out of the four bytes, which is 4660.
  EXPECT_EQ(decimal(bigint(Binary(wide, tarvo::int_e<unsigned int>(1u), tarvo::int_e<unsigned int>(2u), false))), "4660");
  bigint negative(binary({0x12, 0x34}));
  mpz_neg(negative.get(), negative.get());
  EXPECT_EQ(bytesOf(negative.toBinary()), (Bytes{0x12, 0x34}));
  EXPECT_EQ(logText(), "");
}

TEST_F(BigintTest, ByteStringWhileAnErrorIsPendingGivesZero) {
  FlagStack::FlagStackGuard scope;
  ErrorStack::instance().signalError<CEvalError>("test", 1, "pending");
  // The byte-string constructor follows the same rule as the raw one: with an error pending it
  // yields zero and does not clear the error.
  bigint v(binary({0x12, 0x34}));
  EXPECT_EQ(decimal(v), "0");
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::EvalError)) << "still pending";
}

TEST_F(BigintTest, ByteStringPassesThroughAWipedBuffer) {
  auto* r = new RecordingAllocator();
  tarvo::allocator held(r);
  tarvo::AllocatorStack::instance().push(held);
  {
    // The carrier is returned within this call, while the string's own buffer stays live until the
    // block ends. That is why one returned block is seen here and liveCount is checked only after
    // the block.
    Binary bytes = fromBytes({0x07, 0x00, 0x5A}).toBinary();
    EXPECT_EQ(bytesOf(bytes), (Bytes{0x07, 0x00, 0x5A}));
    // The carrier came back as zeros; only the string's own buffer holds the bytes.
    ASSERT_EQ(r->m_returnedBytes.size(), 1u);
    EXPECT_EQ(r->m_returnedBytes[0], std::string(3, '\0'));
  }
  tarvo::AllocatorStack::instance().pop();
  EXPECT_EQ(r->liveCount(), 0);
}

}  // namespace
