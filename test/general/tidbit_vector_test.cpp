/*
 * Checks key codes, which are windows over byte buffers: each byte holds four base-4 digits,
 * highest bits first, and a read past the end of the window or the buffer gives 4. Most inputs
 * come from code(), and digits() and windowOf() turn results into text that can be compared. Fixed
 * examples come first, then ownership and allocation counts, huge window lengths, random windows
 * against an independent digit-list model, and a sweep over single-digit differences. Where a
 * zero-byte allocation is refused midway, the error state is cleared before the next checks.
 */
#include "general/tidbit_vector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "general/containers/tarvo_ostream_memory.h"
#include "support/counted_allocator_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A key code over its own copy of the bytes (owned, like a stored key code).
TidbitVector code(const Bytes& bytes) {
  // The first object only points at the caller's bytes, which may be a temporary, so getOriginal()
  // has to give the result bytes of its own before the return. Made this way, a code holds two
  // allocator blocks, record and bytes, which the allocator test below counts.
  TidbitVector borrowed(bytes.data(), bytes.size());
  return borrowed.getOriginal();
}
TidbitVector code(const std::string& text) { return code(Bytes(text.begin(), text.end())); }

// Positions count from the start of the buffer, not of the window, so a caller can deliberately
// read below the window's start or past its end.
std::string digits(const TidbitVector& v, uint64_t from, uint64_t to) {
  std::string text;
  for (uint64_t p = from; p < to; ++p) text.push_back(char('0' + v.getTidbit(p)));
  return text;
}

std::string windowOf(const TidbitVector& v) {
  return "[" + std::to_string(v.start()) + "," + std::to_string(v.end()) + ")";
}

using TidbitVectorTest = CountedAllocatorTest;

TEST_F(TidbitVectorTest, DigitsEqualityAndWindowsTable) {
  {
    // 0xB4 is 10 11 01 00 in bit pairs, so digits 2310; 0x0F gives 0033. The ninth read, at
    // position 8, is past the end and gives 4.
    TidbitVector k = code(Bytes{0xB4, 0x0F});
    EXPECT_EQ(digits(k, 0, 9), "231000334");
    EXPECT_EQ(k.length(), 8u);
  }
  {
    Bytes two{0xB4, 0x0F};
    TidbitVector w = TidbitVector(two.data(), 2).getOriginal();
    // The window is [2,12) but the buffer ends at digit 8, so positions 8 to 11 read 4 although
    // they lie inside the window.
    TidbitVector window = w.window(2, 10);
    EXPECT_EQ(digits(window, 0, 14), "23100033444444");  // below the start: the digits found there
    EXPECT_EQ(window.getTidbit(1'000'000), 4);
  }
  // Equality: windows and digits, not records.
  TidbitVector a = code("ab"), b = code("ab");
  EXPECT_TRUE(a == b);
  // The digits agree wherever both windows reach; [1,8) against [0,8) is unequal because the
  // windows differ.
  EXPECT_FALSE(a.window(1, 7) == b);
  EXPECT_FALSE(a.window(1, 7) == a.window(0, 7));
  EXPECT_TRUE(a.window(1, 7) == b.window(1, 7));
  // A null code is not equal to an empty window that has a buffer, though neither holds a digit.
  EXPECT_FALSE(TidbitVector() == a.window(0, 0));
  EXPECT_TRUE(TidbitVector() == TidbitVector());
  EXPECT_TRUE(a.window(4, 0) == b.window(4, 0));
  // A window reaching past one buffer compares 4s there.
  EXPECT_FALSE(code("a").window(0, 8) == code("ab").window(0, 8));
  EXPECT_TRUE(code("a").window(0, 8) == code("a").window(0, 8));
  // The whole key from a leaf's zero-length window.
  EXPECT_TRUE(a.window(5, 0).getOriginal() == code("ab"));
  // Whole key codes compare as bytes: a difference in any byte, at every length around the
  // word sizes, and only one digit of it.
  for (size_t n = 1; n <= 20; ++n) {
    const Bytes same(n, 0x5A);
    ASSERT_TRUE(code(same) == code(same)) << n;
    for (size_t at = 0; at < n; ++at) {
      // 0x01 changes the low bit of a byte's last digit and 0x80 the high bit of its first, so
      // both ends of each byte are covered.
      for (uint8_t flip : {0x01, 0x80}) {
        Bytes other = same;
        other[at] ^= flip;
        EXPECT_FALSE(code(same) == code(other)) << n << " " << at;
      }
    }
  }
}

TEST_F(TidbitVectorTest, OperationsOnTheDocumentedKeys) {
  const TidbitVector k61 = code(Bytes{0x61}), k6162 = code(Bytes{0x61, 0x62}), k6178 = code(Bytes{0x61, 0x78});
  const TidbitVector k616263 = code(Bytes{0x61, 0x62, 0x63}), k6163 = code(Bytes{0x61, 0x63});
  // The four digits of 0x61 agree with the longer key, so the earlier end decides: a prefix sorts
  // first.
  EXPECT_TRUE(k61.Less(k6162));
  EXPECT_FALSE(k61.Greater(k6162));
  EXPECT_TRUE(k6162.Greater(k61));
  EXPECT_FALSE(k6162.Less(k61));
  EXPECT_FALSE(k61.Less(code(Bytes{0x61})));
  EXPECT_FALSE(k61.Greater(code(Bytes{0x61})));
  // 0x62 is 1202 and 0x78 is 1320, so the keys part at digit 5, where 3 is greater than 2. The
  // getCommon results ending at 5 below come from the same digit.
  EXPECT_FALSE(k6178.Less(k6162));
  EXPECT_TRUE(k6178.Greater(k6162));

  EXPECT_TRUE(k6162.window(4, 4).Matches(k616263));
  EXPECT_FALSE(k6162.window(4, 4).Matches(k6163));
  EXPECT_FALSE(k6162.Matches(k61));
  EXPECT_TRUE(k6162.Matches(k6162.window(0, 4)));  // one record: matches unread
  // A zero-length window has no digits to compare, so it matches even a null code.
  EXPECT_TRUE(k6162.window(3, 0).Matches(TidbitVector()));

  EXPECT_EQ(windowOf(TidbitVector::getCommon(0, k6162, k6178)), "[0,5)");
  // The common part is a window over the first argument's record, not a new buffer.
  EXPECT_EQ(TidbitVector::getCommon(0, k6162, k6178).impl(), k6162.impl());
  EXPECT_EQ(windowOf(TidbitVector::getCommon(4, k6162, k6178)), "[4,5)");
  EXPECT_EQ(windowOf(TidbitVector::getCommon(0, k61, k6162)), "[0,4)");

  TidbitVector rest;
  TidbitVector common = k616263.window(0, 10).getCommonAndRemainder(k6178, rest);
  EXPECT_EQ(windowOf(common) + windowOf(rest), "[0,5)[5,10)");
  EXPECT_EQ(rest.impl(), k616263.impl());
  // 0x63 and 0x64 first differ at digit 10, just where the window ends, so everything is common
  // and the remainder is the empty window [10,10).
  common = k616263.window(0, 10).getCommonAndRemainder(code(Bytes{0x61, 0x62, 0x64}), rest);
  EXPECT_EQ(windowOf(common) + windowOf(rest), "[0,10)[10,10)");

  // The merged window takes the parent's start and the sum of both lengths, 4 + 6 + 6 = 16, but
  // stays over the child's buffer, because the parent's buffer has other digits after the shared
  // part.
  TidbitVector merged = k616263.window(10, 6).mergeWithParent(k6178.window(4, 6));
  EXPECT_EQ(windowOf(merged), "[4,16)");
  EXPECT_EQ(merged.impl(), k616263.impl());

  const TidbitVector ones = code(Bytes{0xFF, 0xFF, 0xFF});
  // Six digits need two bytes; the second keeps its first two digits and has the other four bits
  // zeroed, giving 0xF0. With eight digits, below, the last byte is full and nothing is zeroed.
  TidbitVector cut = ones.window(0, 6).forceTruncate();
  ASSERT_EQ(cut.bufferBytes(), 2u);
  EXPECT_EQ(cut.bufferData()[0], 0xFF);
  EXPECT_EQ(cut.bufferData()[1], 0xF0);
  EXPECT_EQ(windowOf(cut), "[0,6)");
  cut = ones.window(0, 8).forceTruncate();
  EXPECT_EQ(cut.bufferBytes(), 2u);
  EXPECT_EQ(cut.bufferData()[1], 0xFF);
  EXPECT_FALSE(ErrorStack::instance().hasError());
  cut = ones.window(0, 0).forceTruncate();
  EXPECT_FALSE(cut.hasBuffer());
  EXPECT_NE(logText().find("Attempted to create zero-length array of blocks"), std::string::npos);
  clearErrorState();

  // This operator orders whole buffers by their bytes and ignores the windows, unlike Less and
  // Greater. A null code comes before one with a buffer.
  EXPECT_TRUE(TidbitVector() < k61);
  EXPECT_FALSE(k61 < TidbitVector());
  EXPECT_FALSE(k61 < k61.window(0, 3));
  EXPECT_FALSE(k61.window(0, 3) < k61);
  EXPECT_TRUE(k61 < code(Bytes{0x61, 0x00}));
}

TEST_F(TidbitVectorTest, SharingMakesBorrowedBytesOwnedInPlace) {
  char bytes[2] = {'a', 'b'};
  TidbitVector borrowed(bytes, 2);
  EXPECT_EQ(alloc->liveCount(), 1);  // the record only
  const TidbitVector_IMPL* record = borrowed.impl();
  EXPECT_FALSE(record->m_owned);
  {
    // Copying changes the shared record itself: it gets its own bytes, the second live block, so
    // the borrowed object also stops depending on the caller's array. The write of 'z' below shows
    // this for both.
    TidbitVector copy(borrowed);
    EXPECT_EQ(copy.impl(), record);
    EXPECT_TRUE(record->m_owned);
    EXPECT_EQ(record->m_refCount, 2);
    EXPECT_EQ(alloc->liveCount(), 2);
    bytes[0] = 'z';
    EXPECT_TRUE(copy == code("ab"));
    EXPECT_TRUE(borrowed == code("ab"));
  }
  TidbitVector other = code("xy");
  const TidbitVector& itself = other;
  other = itself;  // self-assignment changes nothing
  EXPECT_TRUE(other == code("xy"));
  TidbitVector same = other.window(0, 4);
  same = other;  // over the same record: kept alive
  EXPECT_TRUE(same == code("xy"));
}

// A lookup key's code allocates nothing; whatever shares it gets bytes of its own, which
// outlive both the borrowed object and the caller's bytes.
TEST_F(TidbitVectorTest, BorrowedKeyCodesAllocateNothingAndShareByCopy) {
  char bytes[2] = {'a', 'b'};
  TidbitVector copy, window;
  {
    const BorrowedKeyCode borrowed(bytes, 2);
    EXPECT_EQ(alloc->liveCount(), 0);
    EXPECT_TRUE(borrowed.code() == code("ab"));
    copy = borrowed.code();
    window = borrowed.code().window(4, 2);
    EXPECT_NE(copy.impl(), borrowed.code().impl());
    EXPECT_NE(window.impl(), copy.impl());
    EXPECT_EQ(alloc->liveCount(), 2);  // one block each, record and bytes together
  }
  bytes[0] = 'z';
  EXPECT_TRUE(copy == code("ab"));
  EXPECT_EQ(window.getTidbit(4), code("ab").getTidbit(4));
  // The buffer has a digit at position 6, but the window [4,6) ends there, so the read gives 4.
  EXPECT_EQ(window.getTidbit(6), 4);
  copy = TidbitVector();
  window = TidbitVector();
  EXPECT_EQ(alloc->liveCount(), 0);
  // An owned copy is one block; of no bytes, the allocator's refusal.
  {
    const TidbitVector owned = TidbitVector::copyOf(bytes, 2);
    EXPECT_EQ(alloc->liveCount(), 1);
    EXPECT_TRUE(owned.impl()->m_owned);
    EXPECT_EQ(owned.length(), 8u);
  }
  EXPECT_FALSE(TidbitVector::copyOf(bytes, 0).hasBuffer());
  EXPECT_NE(logText().find("Attempted to create zero-length array of blocks"), std::string::npos);
  clearErrorState();
  EXPECT_EQ(alloc->liveCount(), 0);
}

TEST_F(TidbitVectorTest, ReleasingABorrowedRecordLeavesTheBytes) {
  char bytes[1] = {'q'};
  { TidbitVector borrowed(bytes, 1); }
  EXPECT_EQ(alloc->liveCount(), 0);
  EXPECT_EQ(bytes[0], 'q');
  // Making an empty borrowed buffer owned asks for zero bytes.
  TidbitVector empty(bytes, 0);
  // The copy still shares a record, so hasBuffer() holds, but the refused allocation leaves its
  // data pointer null. Code that reads the bytes can't rely on hasBuffer() alone.
  TidbitVector copy(empty);
  EXPECT_TRUE(copy.hasBuffer());
  EXPECT_EQ(copy.bufferData(), nullptr);
  EXPECT_NE(logText().find("Attempted to create zero-length array of blocks"), std::string::npos);
}

TEST_F(TidbitVectorTest, RecordsGoBackToTheirOwnAllocator) {
  InspectingAllocator* other = new InspectingAllocator;
  tarvo::allocator otherHandle(other);
  TidbitVector k;
  {
    AllocatorScope inner(other);
    k = code("abc");
  }
  // The record and its bytes are both still live after the scope has ended. Releasing them must
  // reach the allocator they came from, not the one current at that time.
  EXPECT_EQ(other->liveCount(), 2);
  k = TidbitVector();
  EXPECT_EQ(other->liveCount(), 0);
}

TEST_F(TidbitVectorTest, HostileWindowsDoNotWalkBeyondTheirBuffers) {
  // Only eight digits exist behind these windows. A comparison that stepped to the window's end
  // would need nearly 2^64 reads, so it has to stop once both buffers are used up.
  TidbitVector a = code("ab").window(0, UINT64_MAX - 3);
  TidbitVector b = code("ab").window(0, UINT64_MAX - 3);
  EXPECT_EQ(a.end(), UINT64_MAX - 3);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a.Matches(b));
  EXPECT_FALSE(a.Less(b));
  // 5 + UINT64_MAX would wrap to 4, before the start; the end is held at UINT64_MAX instead.
  EXPECT_EQ(code("ab").window(5, UINT64_MAX).end(), UINT64_MAX);
}

// Windows against a plain digit-list model.
struct Model {
  std::vector<int> digits;  // of the whole buffer
  uint64_t start, length;
  // Positions below the start are not cut off: they give the buffer's digit, as getTidbit() does.
  int at(uint64_t p) const { return p >= start + length || p >= digits.size() ? 4 : digits[p]; }
};

// Splits each byte from its top bit pair down, so 0xB4 becomes 2, 3, 1, 0.
Model modelOf(const Bytes& bytes, uint64_t start, uint64_t length) {
  Model m{{}, start, length};
  for (uint8_t b : bytes)
    for (int i = 0; i < 4; ++i) m.digits.push_back((b >> (6 - 2 * i)) & 3);
  return m;
}

TEST_F(TidbitVectorTest, SevenWindowOperationsAgainstADigitListModel) {
  // The constant seed makes each run produce the same rounds, so a round number reported by a
  // failure can be reproduced.
  std::mt19937_64 random(15);
  auto randomBytes = [&](size_t n) {
    Bytes b(n);
    // A small alphabet makes long common runs likely.
    for (auto& x : b) x = uint8_t(random() % 3 == 0 ? random() : 0x61 + random() % 2);
    return b;
  };
  for (int round = 0; round < 4000; ++round) {
    const Bytes xb = randomBytes(random() % 7), yb = random() % 4 == 0 ? xb : randomBytes(random() % 7);
    auto window = [&](const Bytes& b) {
      // Starts go up to two digits past the buffer and ends up to four past it: for one byte, n is
      // 7, the start is 0 to 6 and the end at most 8. Windows wholly or partly outside their
      // buffers are thus included.
      const uint64_t n = 4 * b.size() + 3;
      const uint64_t s = random() % n;
      return std::pair<uint64_t, uint64_t>(s, random() % (n - s + 2));
    };
    const auto [xs, xl] = window(xb);
    const auto [ys, yl] = window(yb);
    const Model mx = modelOf(xb, xs, xl), my = modelOf(yb, ys, yl);
    const TidbitVector x = TidbitVector(xb.data(), xb.size()).getOriginal().window(xs, xl);
    const TidbitVector y = TidbitVector(yb.data(), yb.size()).getOriginal().window(ys, yl);
    if (xb.empty() || yb.empty()) {
      clearErrorState();  // zero-length buffers refuse to be owned; the windows still read 4
    }
    const uint64_t xe = xs + xl, ye = ys + yl;
    SCOPED_TRACE(round);

    // Less and Greater.
    {
      int decided = 0;
      // The walk begins at x's start, whatever y's start is, and stops at the nearer end. If no
      // digit decides, the window that ends first is the lesser.
      for (uint64_t p = xs; p < std::min(xe, ye) && decided == 0; ++p) {
        const int t = mx.at(p), o = my.at(p);
        if (t < o) decided = -1;
        if (t > o) decided = 1;
      }
      EXPECT_EQ(x.Less(y), decided == -1 || (decided == 0 && xe < ye));
      EXPECT_EQ(x.Greater(y), decided == 1 || (decided == 0 && ye < xe));
    }
    // Matches (distinct records here unless the bytes were reused).
    {
      bool matches = true;
      for (uint64_t p = xs; p < xe; ++p)
        if (mx.at(p) != my.at(p)) matches = false;
      // Codes over one record match without their digits being read, so the model's answer applies
      // only to distinct records.
      if (x.impl() != y.impl()) {
        EXPECT_EQ(x.Matches(y), matches);
      }
    }
    // getCommon from x's start.
    {
      // No length limit is needed: a 4 on x's side ends the run, and a 4 on y's side differs from
      // any real digit.
      uint64_t n = 0;
      while (mx.at(xs + n) != 4 && mx.at(xs + n) == my.at(xs + n)) ++n;
      const TidbitVector c = TidbitVector::getCommon(xs, x, y);
      EXPECT_EQ(c.start(), xs);
      EXPECT_EQ(c.length(), n);
    }
    // getCommonAndRemainder.
    {
      // Here 4s do count as equal, so the run can go on past both buffers and is bounded only by
      // x's length.
      uint64_t n = 0;
      while (n < xl && mx.at(xs + n) == my.at(xs + n)) ++n;
      TidbitVector rest;
      const TidbitVector c = x.getCommonAndRemainder(y, rest);
      EXPECT_EQ(c.start(), xs);
      EXPECT_EQ(c.length(), n);
      EXPECT_EQ(rest.start(), xs + n);
      EXPECT_EQ(rest.length(), xl - n);
    }
    // mergeWithParent: y as the parent window.
    {
      const TidbitVector m = x.mergeWithParent(y);
      EXPECT_EQ(m.start(), ys);
      EXPECT_EQ(m.length(), yl + xl);
    }
    // forceTruncate: same digits up to the end, zeros after it in the last byte.
    if (xe > 0 && xe <= 4 * xb.size()) {
      const TidbitVector t = x.forceTruncate();
      // Rounds up to whole bytes: an end at digit 5 needs (5 + 3) / 4 = 2 bytes.
      ASSERT_EQ(t.bufferBytes(), (xe + 3) / 4);
      for (uint64_t p = 0; p < 4 * t.bufferBytes(); ++p) {
        const int want = p < xe ? mx.digits[p] : 0;
        // Reads through a window widened to whole bytes, since the padding digits after xe would
        // otherwise read as 4 instead of their stored 0.
        ASSERT_EQ(t.window(0, 4 * t.bufferBytes()).getTidbit(p), want) << p;
      }
    }
    // operator<: byte order of the buffers.
    if (x.impl() != y.impl()) {
      EXPECT_EQ(x < y, xb < yb);
    }
    clearErrorState();
  }
}

TEST_F(TidbitVectorTest, LongBuffersDifferAtTheirFirstDifferingDigitFromEveryStart) {
  // Whole words are compared at once: one digit changed at every position, either of its
  // bits, read from every start, across word and byte boundaries and the ragged tail.
  for (size_t n : {1, 7, 8, 9, 16, 17, 33}) {
    Bytes xb(n);
    for (size_t i = 0; i < n; ++i) xb[i] = uint8_t(0x5A + 37 * i);
    const TidbitVector x = code(xb);
    const uint64_t e = 4 * n;
    for (uint64_t diff = 0; diff < e; ++diff) {
      Bytes yb = xb;
      // Flips one bit of digit diff: the high bit of its pair for even positions, the low bit for
      // odd ones. For diff 5 that is byte 1 with mask 1 << 4, or 0x10.
      yb[diff >> 2] ^= uint8_t((diff % 2 == 0 ? 2 : 1) << (6 - 2 * (diff & 3)));
      const TidbitVector y = code(yb);
      for (uint64_t from = 0; from <= e; ++from) {
        TidbitVector rest;
        const TidbitVector common = x.window(from, e - from).getCommonAndRemainder(y, rest);
        // A start at or before the changed digit stops there; a start after it never sees the
        // change and runs to the end e.
        ASSERT_EQ(common.end(), from <= diff ? diff : e) << n << " " << diff << " " << from;
      }
    }
  }
}

TEST_F(TidbitVectorTest, TraceTexts) {
  // 'A' is 0x41, digits 1001, so the window [1,3) shows 00, and Visualize puts one p in front for
  // the one digit skipped.
  TidbitVector k = code("A").window(1, 2);
  EXPECT_STREQ(k.TraceData().c_str(), "00");
  EXPECT_STREQ(k.Visualize().c_str(), "p00");
  EXPECT_STREQ(TidbitVector().Visualize().c_str(), "**NIL**");
  // Digits 2 and 3 are 0 and 1; the window's last two positions are past the buffer and print as
  // 4.
  EXPECT_STREQ(code("A").window(2, 4).TraceData().c_str(), "0144");
  tarvo::ostream_memory<char> out(handle);
  k.Trace(out, 5, tarvo::basic_string<char>());
  EXPECT_EQ(std::string(out.str(handle).c_str()), "_____|pmm\n|    |o00\n");
}

}  // namespace
