// The binary writer and reader cores: exact bytes of the header and an example, the
// writer's limits, reader round trips, the reader's edge cases and limits, the stream
// path, the domain filter hook and reading at the deepest nesting allowed.
//
// Message choices where descriptions of the format disagree (the owning description wins):
// streamingFailed adds no path note; keywords in messages take their bracketed form
// (|Name/code|); an item type byte above 8 is refused by the type-byte read itself
// ("Invalid type-id retrieved from stream: ") before any integer rule applies.
#include "general/serialization/s_core_safebinary.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "general/containers/tarvo_istream_memory.h"
#include "general/containers/tarvo_ostream_memory.h"
#include "eval/external_filter.h"
#include "support/error_state.h"
#include "support/recording_allocator.h"

namespace {

// A keyword alone may fill the word (a 3-byte code and a 5-byte index): evaluated as a
// constant, any shift out of the word fails the build.
constexpr uint64_t wordOfWholeKeyword() {
  uint64_t word = 0;
  return s_core_safebinary_detail::fieldStartWord(0x1000, true, uint64_t(1) << 28, 0, 0, word) == 8 ? word : 0;
}
static_assert(wordOfWholeKeyword() == 0x10000000'E01000D0ull);

using Bytes = std::vector<uint8_t>;
using Pos = tarvo::int_e<unsigned int>;

enum class Triple : uint32_t { A = 0, B = 1, C = 2 };

}  // namespace

template <>
struct StreamEnumLimits<Triple> {
  static constexpr uint64_t kMin = 0;
  static constexpr uint64_t kMax = 2;
};

namespace {

Keyword K(kw::Entry e) { return kw::get(e); }
Keyword indexed(kw::Entry e, uint64_t index) {
  Keyword k = kw::get(e);
  k.m_indexed = true;
  k.m_index = index;
  return k;
}

Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i < text.size();) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string str(const tarvo::basic_string<char>& s) { return std::string(s.raw_data() ? s.raw_data() : "", s.length().v()); }

// Writes a stream: init, the body, then flush; returns the bytes.
template <typename Body>
Bytes writeStream(Body body) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  BinaryWriterCore w(out);
  w.Test(Version1::V);
  w.init();
  body(w);
  w.flush();
  Bytes bytes(out.size().v());
  out.dump(bytes.data());
  return bytes;
}

// An output stream that keeps only its size and position: for streams of millions of items.
class CountingStream final : public tarvo::basic_ostream<unsigned char, Pos> {
 public:
  Pos size() const override { return Pos(m_size); }
  Pos tellp() const override { return Pos(m_position); }
  void seekp(Pos p) override { m_position = p.v(); }
  void truncate(Pos n) override { m_size = n.v(); }
  void put(unsigned char) override { advance(1); }
  void write(const unsigned char*, Pos n) override { advance(n.v()); }
  Pos raw_access_size() const override { return Pos(1u); }
  unsigned char* raw_access() override { return &m_scratch; }
  void finalize_raw_access(Pos n) override { advance(n.v()); }

 private:
  void advance(unsigned n) {
    m_position += n;
    if (m_position > m_size) m_size = m_position;
  }
  unsigned m_size = 0, m_position = 0;
  unsigned char m_scratch = 0;
};

struct Reader {
  tarvo::allocator a;
  tarvo::istream_memory<unsigned char> in;
  BinaryReaderCore core;
  explicit Reader(const Bytes& b) : in(b.data(), Pos(static_cast<unsigned>(b.size())), a), core(in) {}
};

// Header byte offsets (see the 96-byte stream below).
constexpr size_t kRootCount = 4, kMajor = 21, kMinor = 26;
constexpr size_t kStringAt = 40, kBinaryAt = 52, kDepthAt = 64, kItemsAt = 76, kObjectAt = 88;

void put64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

const char* kEmptyStream =
    "00 8F 08 03 02 00 00 00  94 01 8F 08 03 02 00 00 00  94 02 8F 05 01  94 03 8F 05 00"
    "94 0A 8F 08 03 05 00 00 00  94 04 8F 04 00 00 00 00 00 00 00 00"
    "94 05 8F 04 00 00 00 00 00 00 00 00  94 07 8F 04 03 00 00 00 00 00 00 00"
    "94 08 8F 04 0A 00 00 00 00 00 00 00  94 06 8F 04 05 00 00 00 00 00 00 00";

class CoreTest : public ErrorStateTest {
 protected:
  static std::string takeLog() {
    std::string t = logText();
    clearErrorState();
    return t;
  }
  // The first line of the log is this core's assertion failure with exactly this message.
  static void expectFailure(const std::string& message, const char* word = "ASSERT_FAILED") {
    const std::string log = takeLog();
    const std::string first = log.substr(0, log.find('\n') + 1);
    // Evaluation errors carry no engine location.
    if (std::string(word) == "EVAL_ERROR") {
      EXPECT_EQ(first, std::string(word) + ": " + message + "\n") << log;
      return;
    }
    EXPECT_EQ(first.rfind("s_core_safebinary:", 0), 0u) << log;
    const std::string tail = std::string(": ") + word + ": " + message + "\n";
    ASSERT_GE(first.size(), tail.size()) << log;
    EXPECT_EQ(first.substr(first.size() - tail.size()), tail) << log;
  }
  static void expectClean() { EXPECT_EQ(takeLog(), ""); }
};

// ---- writer ----------------------------------------------------------------------------

TEST_F(CoreTest, EmptyStreamIsTheNinetySixByteHeader) {
  Bytes b = writeStream([](BinaryWriterCore&) {});
  expectClean();
  EXPECT_EQ(b, hex(kEmptyStream));
  EXPECT_EQ(b.size(), 96u);
}

TEST_F(CoreTest, ExampleStreamIsCompletedByTheTopObjectAlone) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  BinaryWriterCore w(out);
  w.init();
  w.push(K(kw::Top));
  w.process(300u, K(kw::Length));
  EXPECT_EQ(str(w.calcPath()), "/Top/Length");
  const unsigned char data[] = {1, 2, 3};
  w.processMemory(data, 3ul, K(kw::Data));
  w.pop();  // no flush: closing Top completes the stream
  expectClean();
  EXPECT_EQ(w.depth(), 1u);
  Bytes b(out.size().v());
  out.dump(b.data());
  Bytes expected = hex(
      "00 8F 08 03 03 00 00 00  94 01 8F 08 03 02 00 00 00  94 02 8F 05 01  94 03 8F 05 00"
      "94 0A 8F 08 03 05 00 00 00  94 04 8F 04 00 00 00 00 00 00 00 00"
      "94 05 8F 04 03 00 00 00 00 00 00 00  94 07 8F 04 03 00 00 00 00 00 00 00"
      "94 08 8F 04 0D 00 00 00 00 00 00 00  94 06 8F 04 05 00 00 00 00 00 00 00"
      "94 0B 8F 08 03 02 00 00 00  09 8F 05 91 2C  07 8F 07 03 01 02 03");
  EXPECT_EQ(b, expected);
  EXPECT_EQ(b.size(), 117u);
  const StreamLimits& l = w.actualLimits();
  EXPECT_EQ(l.m_binary_max, 3u);
  EXPECT_EQ(l.m_depth_max, 3u);
  EXPECT_EQ(l.m_items_max, 13u);
  EXPECT_EQ(l.m_object_max, 5u);
}

TEST_F(CoreTest, WriterFieldForms) {
  struct Case {
    const char* name;
    void (*write)(BinaryWriterCore&);
    const char* bytes;  // what follows the root's header fields
  } cases[] = {
      {"int -1", [](BinaryWriterCore& w) { w.process(-1, K(kw::Value)); }, "05 8F 05 F0 FF FF FF FF FF FF FF FF"},
      {"true", [](BinaryWriterCore& w) { w.process(true, K(kw::Value)); }, "05 8F 05 01"},
      {"long min", [](BinaryWriterCore& w) { w.process(LONG_MIN, K(kw::Value)); }, "05 8F 05 F0 00 00 00 00 00 00 00 80"},
      {"empty block", [](BinaryWriterCore& w) { w.processMemory(nullptr, 0ul, K(kw::Data)); }, "07 8F 07 00"},
      {"HashType", [](BinaryWriterCore& w) { w.process(HashType::BL2B, K(kw::HashType)); }, "C0 51 8F 01 02"},
      {"enum4", [](BinaryWriterCore& w) { w.process(Triple::C, indexed(kw::Kind, 3)); }, "C0 1A 03 03 02 00 00 00"},
  };
  for (const Case& c : cases) {
    Bytes b = writeStream(c.write);
    expectClean();
    Bytes tail(b.begin() + 96, b.end());
    EXPECT_EQ(tail, hex(c.bytes)) << c.name;
  }
}

TEST_F(CoreTest, WriterRefusesBeforeWriting) {
  struct Case {
    const char* name;
    void (*write)(BinaryWriterCore&);
    std::string message;
  } cases[] = {
      {"default keyword", [](BinaryWriterCore& w) { w.process(1, Keyword()); }, "Invalid keyword "},
      {"default keyword object", [](BinaryWriterCore& w) { w.push(Keyword()); }, "Invalid keyword "},
      {"enum above max", [](BinaryWriterCore& w) { w.process(static_cast<HashType>(3), K(kw::HashType)); },
       "write: value 3 of field HashType in stream falls outside of enum's limits [0,2)"},
      {"block of 2^32", [](BinaryWriterCore& w) {
         w.processMemory(reinterpret_cast<const unsigned char*>(&w), 1ul << 32, K(kw::Data));
       }, "BinaryWriterCore: binary is too long in the stream"},
  };
  for (const Case& c : cases) {
    tarvo::allocator a;
    tarvo::ostream_memory<unsigned char> out(a);
    BinaryWriterCore w(out);
    w.init();
    const unsigned before = out.size().v();
    c.write(w);
    EXPECT_EQ(out.size().v(), before) << c.name;
    expectFailure(c.message);
  }
  // The limit failures clear the good flag; a keyword failure is signalled directly.
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  BinaryWriterCore w(out);
  w.init();
  w.processMemory(nullptr, 1ul << 32, K(kw::Data));
  EXPECT_FALSE(w.good());
  takeLog();
}

TEST_F(CoreTest, WriterWrongVersion) {
  tarvo::allocator a;
  tarvo::ostream_memory<unsigned char> out(a);
  BinaryWriterCore w(out, VersionNumber{1, 1});
  w.Test(Version1::V);
  expectFailure("Wrong version");
  EXPECT_EQ(out.size().v(), 0u);
}

TEST_F(CoreTest, WriterDepthLimitAt4096Entries) {
  CountingStream out;
  BinaryWriterCore w(out);
  w.init();
  w.push(K(kw::Top));
  while (w.depth() < 4095) w.push(K(kw::Member));
  expectClean();
  w.push(K(kw::Member));
  expectFailure("BinaryWriterCore: object nesting too deep in the stream");
  EXPECT_EQ(w.depth(), 4096u);  // the header and its entry stay
}

TEST_F(CoreTest, WriterObjectLimitAt2To20Fields) {
  for (uint32_t extra : {0u, 1u}) {
    CountingStream out;
    BinaryWriterCore w(out);
    w.init();
    w.push(K(kw::Top));
    for (uint32_t i = 0; i < (1u << 20) + extra; ++i) w.process(false, K(kw::Value));
    expectClean();
    w.pop();
    if (extra == 0) {
      expectClean();
      EXPECT_EQ(w.actualLimits().m_object_max, 1u << 20);
    } else {
      expectFailure("BinaryWriterCore: object too long in the stream");
      EXPECT_EQ(w.depth(), 3u);
    }
  }
}

TEST_F(CoreTest, WriterItemLimitAt2To24Minus1) {
  CountingStream out;
  BinaryWriterCore w(out);
  w.init();
  w.push(K(kw::Top));
  // 10 header items, Top and 16 objects; the fields bring the total to 2^24 - 1.
  uint64_t fields = 0xFFFFFF - 10 - 1 - 16;
  for (unsigned o = 0; o < 16; ++o) {
    w.push(indexed(kw::Member, o));
    uint64_t n = fields < (1u << 20) ? fields : (1u << 20);
    for (uint64_t i = 0; i < n; ++i) w.process(true, K(kw::Value));
    fields -= n;
    if (o < 15) w.pop();
  }
  expectClean();
  EXPECT_EQ(w.actualLimits().m_items_max, 0xFFFFFFu);
  w.process(true, K(kw::Value));
  expectFailure("BinaryWriterCore: too many items in stream");
}

// The in-memory encoders of the hot paths give the bytes of the stream encoders.
TEST_F(CoreTest, FieldEncodersMatchTheStreamEncoders) {
  struct Out {
    Bytes bytes;
    void write(const uint8_t* p, unsigned n) { bytes.insert(bytes.end(), p, p + n); }
    bool good() const { return true; }
  };
  std::vector<uint64_t> values;
  for (int shift = 0; shift < 64; ++shift)
    for (int64_t delta : {-1, 0, 1}) values.push_back((uint64_t(1) << shift) + uint64_t(delta));
  values.push_back(0xFFFFFFFFFFFFFFFFull);
  values.push_back(0x0FFFFFFFFFFFFFFFull);
  for (uint64_t v : values) {
    Out out;
    save_varnum<uint64_t>(out, v);
    s_core_safebinary_detail::FieldBytes field;
    s_core_safebinary_detail::putVarnum(field, v);
    EXPECT_EQ(Bytes(field.m_data, field.m_data + field.m_length), out.bytes) << v;
    // The in-page reader's decoding: whole forms only.
    uint64_t back = 0;
    const unsigned size = static_cast<unsigned>(out.bytes.size());
    EXPECT_EQ(s_core_safebinary_detail::takeVarnum(out.bytes.data(), size, back), size) << v;
    EXPECT_EQ(back, v);
    EXPECT_EQ(s_core_safebinary_detail::takeVarnum(out.bytes.data(), size - 1, back), 0u) << v;
    // Followed by more of a page, whose bytes must not leak into the value.
    Bytes inPage = out.bytes;
    inPage.insert(inPage.end(), 9, 0xA5);
    const unsigned pageBytes = static_cast<unsigned>(inPage.size());
    back = 0;
    EXPECT_EQ(s_core_safebinary_detail::takeVarnum(inPage.data(), pageBytes, back), size) << v;
    EXPECT_EQ(back, v);
    // The same bytes packed in a word, up to 32 bits.
    uint64_t word = 0;
    const unsigned used = s_core_safebinary_detail::varnumWord(v, word);
    if (v > 0xFFFFFFFFull) {
      EXPECT_EQ(used, 0u) << v;
    } else {
      Bytes packed;
      for (unsigned i = 0; i < used; ++i) packed.push_back(static_cast<uint8_t>(word >> (8 * i)));
      EXPECT_EQ(packed, out.bytes) << v;
    }
    if (v <= 0xFFFF) {
      Keyword k = indexed(kw::Member, v);
      k.m_code = static_cast<uint16_t>(v);
      for (bool withIndex : {false, true}) {
        k.m_indexed = withIndex;
        Out kout;
        k.write(kout);
        s_core_safebinary_detail::FieldBytes kfield;
        s_core_safebinary_detail::putKeyword(kfield, k);
        EXPECT_EQ(Bytes(kfield.m_data, kfield.m_data + kfield.m_length), kout.bytes) << v;
        // The in-page reader's field starts: the keyword and the VARNUM type byte, or an
        // object's two type bytes; every 16-bit code and index fits the word.
        for (const bool object : {false, true}) {
          uint64_t word = 0;
          const unsigned length = object ? s_core_safebinary_detail::objectFieldPrefix(k, word)
                                         : s_core_safebinary_detail::varnumFieldPrefix(k, word);
          Bytes prefix = kout.bytes;
          if (object)
            prefix.insert(prefix.end(), {StreamType::OBJECT, StreamType::FIXED4});
          else
            prefix.push_back(StreamType::VARNUM);
          Bytes packed;
          for (unsigned i = 0; i < length; ++i) packed.push_back(static_cast<uint8_t>(word >> (8 * i)));
          EXPECT_EQ(packed, prefix) << v;
        }
      }
    }
  }
  expectClean();
}

// ---- reader: round trips -----------------------------------------------------------------

TEST_F(CoreTest, RoundTripOfEverythingTheWriterWrites) {
  Bytes block(1 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
  Bytes b = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(true, K(kw::IsLocal));
    w.process(false, K(kw::IsArray));
    w.process(INT_MIN, indexed(kw::Member, 0));
    w.process(INT_MAX, indexed(kw::Member, 1));
    w.process(-1, indexed(kw::Member, 2));
    w.process(LONG_MIN, K(kw::Start));
    w.process(static_cast<unsigned short>(65535), K(kw::Month));
    w.process(4294967295u, K(kw::Length));
    w.process(ULONG_MAX, K(kw::Size));
    w.process(tarvo::int_e<unsigned int>(77u), K(kw::Day));
    w.process(HashType::S256, K(kw::HashType));
    w.process(Triple::C, K(kw::Kind));
    w.push(indexed(kw::Element, 300));
    w.processMemory(nullptr, 0ul, K(kw::Data));
    w.processMemory(block.data(), block.size(), K(kw::Contents));
    w.push(K(kw::Sub));
    w.pop();
    w.pop();
    w.pop();
  });
  expectClean();

  Reader r(b);
  r.core.Test(Version1::V);
  bool t = false, f = true;
  int i0 = 0, i1 = 0, i2 = 0;
  long start = 0;
  unsigned short month = 0;
  unsigned int length = 0;
  unsigned long size = 0;
  tarvo::int_e<unsigned int> day(0u);
  HashType ht = HashType::CNST;
  Triple tr = Triple::A;
  Bytes back(block.size());
  unsigned long got = 99, got0 = 99;
  r.core.push(K(kw::Top));
  r.core.process(t, K(kw::IsLocal));
  r.core.process(f, K(kw::IsArray));
  r.core.process(i0, indexed(kw::Member, 0));
  r.core.process(i1, indexed(kw::Member, 1));
  r.core.process(i2, indexed(kw::Member, 2));
  r.core.process(start, K(kw::Start));
  r.core.process(month, K(kw::Month));
  r.core.process(length, K(kw::Length));
  r.core.process(size, K(kw::Size));
  r.core.process(day, K(kw::Day));
  r.core.process(ht, K(kw::HashType));
  r.core.process(tr, K(kw::Kind));
  r.core.push(indexed(kw::Element, 300));
  r.core.processMemory(nullptr, 0ul, got0, K(kw::Data));
  r.core.processMemory(back.data(), back.size(), got, K(kw::Contents));
  r.core.push(K(kw::Sub));
  r.core.pop();
  r.core.pop();
  r.core.pop();
  r.core.finalize();
  expectClean();
  EXPECT_TRUE(r.core.good());
  EXPECT_TRUE(r.in.good());
  EXPECT_EQ(r.core.depth(), 1u);
  EXPECT_TRUE(t);
  EXPECT_FALSE(f);
  EXPECT_EQ(i0, INT_MIN);
  EXPECT_EQ(i1, INT_MAX);
  EXPECT_EQ(i2, -1);
  EXPECT_EQ(start, LONG_MIN);
  EXPECT_EQ(month, 65535);
  EXPECT_EQ(length, 4294967295u);
  EXPECT_EQ(size, ULONG_MAX);
  EXPECT_EQ(day.v(), 77u);
  EXPECT_EQ(ht, HashType::S256);
  EXPECT_EQ(tr, Triple::C);
  EXPECT_EQ(got0, 0u);
  EXPECT_EQ(got, block.size());
  EXPECT_EQ(back, block);
  // The declared limits are the writer's record.
  const StreamLimits& d = r.core.declaredLimits();
  EXPECT_EQ(d.m_binary_max, 1u << 20);
  EXPECT_EQ(d.m_depth_max, 5u);
  EXPECT_EQ(d.m_object_max, 13u);
  EXPECT_EQ(d.m_items_max, 10u + 1 + 12 + 1 + 2 + 1);
  EXPECT_EQ(r.core.actualLimits().m_items_max, d.m_items_max);
}

// Streams reached only through their interfaces, so the cores take their exact paths.
class VectorOut final : public tarvo::basic_ostream<unsigned char, Pos> {
 public:
  Bytes m_bytes;
  Pos size() const override { return Pos(static_cast<unsigned>(m_bytes.size())); }
  Pos tellp() const override { return Pos(m_position); }
  void seekp(Pos p) override { m_position = p.v(); }
  void truncate(Pos n) override { m_bytes.resize(n.v()); }
  void put(unsigned char c) override { write(&c, Pos(1u)); }
  void write(const unsigned char* p, Pos n) override {
    for (unsigned i = 0; i < n.v(); ++i, ++m_position) {
      if (m_position == m_bytes.size()) m_bytes.push_back(0);
      m_bytes[m_position] = p[i];
    }
  }
  Pos raw_access_size() const override { return Pos(1u); }
  unsigned char* raw_access() override { return &m_scratch; }
  void finalize_raw_access(Pos n) override { write(&m_scratch, n); }

 private:
  unsigned m_position = 0;
  unsigned char m_scratch = 0;
};

class VectorIn final : public tarvo::basic_istream<unsigned char, Pos> {
 public:
  explicit VectorIn(const Bytes& b) : m_bytes(b) {}
  VectorIn& read(unsigned char* to, Pos n) override {
    for (unsigned i = 0; i < n.v(); ++i) {
      const int c = get();
      if (c < 0) break;
      to[i] = static_cast<unsigned char>(c);
    }
    return *this;
  }
  VectorIn& getline(unsigned char*, Pos, unsigned char) override { return *this; }
  int peek() override {
    if (m_position < m_bytes.size()) return m_bytes[m_position];
    m_state |= kEof;
    return -1;
  }
  int get() override {
    const int c = peek();
    if (c >= 0) ++m_position;
    return c;
  }
  Pos tellg() const override { return Pos(m_position); }
  void seekg(Pos p) override { m_position = p.v(); }
  uint64_t available(uint64_t) override { return m_bytes.size() - m_position; }

 private:
  const Bytes& m_bytes;
  unsigned m_position = 0;
};

// Reads all of b with the same body from a memory stream (the in-page paths) and from a
// stream reached only through its interface (the exact paths): both clean, both at the end.
template <typename ReadAll>
void readThroughBoth(const Bytes& b, ReadAll& readAll) {
  Reader r(b);
  readAll(r.core);
  EXPECT_EQ(logText(), "");
  EXPECT_EQ(r.in.tellg().v(), b.size());
  clearErrorState();
  VectorIn in(b);
  BinaryReaderCore slow(in);
  readAll(slow);
  EXPECT_EQ(logText(), "");
  EXPECT_EQ(in.tellg().v(), b.size());
  clearErrorState();
}

// Writes body through the memory stream, where the in-page paths run, and through
// VectorOut, where the exact ones do: the same bytes, no failure; then reads them back
// through both readers.
template <typename Body, typename ReadAll>
void expectBothPathsAgree(Body body, ReadAll readAll) {
  const Bytes b = writeStream(body);
  VectorOut exact;
  {
    BinaryWriterCore w(exact);
    w.init();
    body(w);
    w.flush();
  }
  EXPECT_EQ(logText(), "");
  ASSERT_EQ(b, exact.m_bytes);
  readThroughBoth(b, readAll);
}

// Integer fields of every varnum width and keyword form, shifted by a leading block so
// that the memory streams' 1024-byte pages split them at every offset: the in-page paths
// give the bytes and values of the exact paths.
TEST_F(CoreTest, FieldsAcrossPageBoundaries) {
  Keyword mid = K(kw::Value);
  mid.m_code = 200;
  const Keyword keywords[] = {K(kw::Value), K(kw::Top), mid, indexed(kw::Member, 3), indexed(kw::Member, 300)};
  const unsigned long values[] = {0, 15, 16, 127, 128, 300, 70000, 1ul << 40, ULONG_MAX};
  constexpr unsigned kCount = 1500;
  const Bytes pad(16, 0xAB);
  for (unsigned shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(shift);
    auto body = [&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.processMemory(pad.data(), static_cast<unsigned long>(shift), K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) w.process(values[i % 9], keywords[i % 5]);
      w.pop();
    };
    auto readAll = [&](BinaryReaderCore& r) {
      Bytes skip(16);
      unsigned long n = 0;
      r.push(K(kw::Top));
      r.processMemory(skip.data(), 16ul, n, K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) {
        unsigned long v = 1;
        r.process(v, keywords[i % 5]);
        ASSERT_EQ(v, values[i % 9]) << i;
      }
      r.finalize();
    };
    expectBothPathsAgree(body, readAll);
  }
}

// Object headers, fixed items and blocks, shifted across the pages as above: the in-page
// reads give the values and positions of the exact ones.
TEST_F(CoreTest, ObjectsFixedItemsAndBlocksAcrossPageBoundaries) {
  constexpr unsigned kCount = 300;
  const unsigned long lengths[] = {0, 1, 5, 63, 300};
  Bytes block(300);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  // Member indices of every varnum width, one of them past 32 bits.
  auto member = [](unsigned i) { return indexed(kw::Member, i * 37 + (i == 150 ? (1ul << 40) : 0)); };
  for (unsigned shift = 0; shift < 16; ++shift) {
    const Bytes b = writeStream([&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.processMemory(block.data(), static_cast<unsigned long>(shift), K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) {
        w.push(member(i));
        w.process(Triple(i % 3), K(kw::PtrState));
        w.process(HashType(i % 3), K(kw::HashType));
        w.process(i, K(kw::Value));
        w.processMemory(block.data(), lengths[i % 5], K(kw::Data));
        w.pop();
      }
      w.pop();
    });
    expectClean();
    auto readAll = [&](BinaryReaderCore& r) {
      Bytes got(300);
      unsigned long n = 0;
      r.push(K(kw::Top));
      r.processMemory(got.data(), 16ul, n, K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) {
        r.push(member(i));
        Triple t = Triple::A;
        r.process(t, K(kw::PtrState));
        HashType h = HashType::CNST;
        r.process(h, K(kw::HashType));
        uint32_t v = 0;
        r.process(v, K(kw::Value));
        n = 1;
        r.processMemory(got.data(), 300ul, n, K(kw::Data));
        r.pop();
        ASSERT_EQ(t, Triple(i % 3)) << shift << " " << i;
        ASSERT_EQ(h, HashType(i % 3)) << shift << " " << i;
        ASSERT_EQ(v, i) << shift << " " << i;
        ASSERT_EQ(n, lengths[i % 5]) << shift << " " << i;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, block.begin())) << shift << " " << i;
      }
      r.finalize();
    };
    readThroughBoth(b, readAll);
  }
}

// Damaged and cut-short records fail alike through the in-page reads and the exact ones:
// the same first log line, the same count of items taken.
TEST_F(CoreTest, DamagedRecordsFailAlikeInPageAndExactly) {
  const unsigned char data[5] = {1, 2, 3, 4, 5};
  const Bytes good = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.push(indexed(kw::Member, 3));
    w.process(Triple::C, K(kw::PtrState));
    w.process(7u, K(kw::Value));
    w.processMemory(data, 5ul, K(kw::Data));
    w.pop();
    w.pop();
  });
  const std::string text = [&] {
    std::string t;
    char two[4];
    for (uint8_t c : good) {
      std::snprintf(two, sizeof two, "%02X ", c);
      t += two;
    }
    return t;
  }();
  // Offsets of the records in the written stream.
  auto at = [&](const char* hexBytes) {
    const size_t found = text.find(hexBytes);
    EXPECT_NE(found, std::string::npos) << hexBytes;
    return found / 3;
  };
  const size_t member = at("01 03 08 03 03 00 00 00"), state = at("43 8F 03 02 00 00 00"),
               value = at("05 8F 05 07"), block = at("07 8F 07 05 01");
  // A fixed item is read at the target's width whatever its type byte says, and a
  // shorter block leaves its last bytes unread: those damages read without failure.
  struct Damage {
    size_t offset;
    uint8_t byte;
    bool fails;
  } const damages[] = {
      {member, 2, true},       {member + 1, 4, true},   {member + 2, 7, true},  {member + 3, 5, true},
      {member + 4, 2, true},   {member + 4, 9, true},   {state + 2, 1, false},  {state + 2, 4, false},
      {state + 2, 5, true},    {state + 3, 3, true},    {state + 6, 1, true},   {value + 2, 3, true},
      {value + 2, 7, true},    {value + 3, 0x8F, true}, {value + 3, 0xC1, true}, {block + 2, 6, true},
      {block + 3, 0x8F, true}, {block + 3, 0x80, false}, {block + 3, 6, true},  {block + 3, 4, false},
  };
  auto readOnce = [&](BinaryReaderCore& r) {
    unsigned char got[8];
    unsigned long n = 0;
    Triple t = Triple::A;
    unsigned v = 0;
    r.push(K(kw::Top));
    r.push(indexed(kw::Member, 3));
    r.process(t, K(kw::PtrState));
    r.process(v, K(kw::Value));
    r.processMemory(got, 8ul, n, K(kw::Data));
    r.pop();
    r.finalize();
    return std::to_string(int(t)) + " " + std::to_string(v) + " " + std::to_string(n) + " " +
           std::to_string(r.actualLimits().m_items_max);
  };
  auto firstLine = [] {
    const std::string log = takeLog();
    return log.substr(0, log.find('\n'));
  };
  auto compare = [&](const Bytes& b, const std::string& what) {
    Reader fast(b);
    const std::string fastRead = readOnce(fast.core);
    const std::string fastLine = firstLine();
    VectorIn in(b);
    BinaryReaderCore slow(in);
    const std::string slowRead = readOnce(slow);
    const std::string slowLine = firstLine();
    EXPECT_EQ(fastLine, slowLine) << what;
    EXPECT_EQ(fastRead, slowRead) << what;
    EXPECT_EQ(fast.in.tellg().v(), in.tellg().v()) << what;
    return fastLine;
  };
  EXPECT_EQ(compare(good, "intact"), "");
  for (const Damage& damage : damages) {
    Bytes b = good;
    b[damage.offset] = damage.byte;
    const std::string what = std::to_string(damage.offset) + "=" + std::to_string(damage.byte);
    EXPECT_EQ(compare(b, what).empty(), !damage.fails) << what;
  }
  for (size_t cut = member; cut < good.size(); ++cut)
    EXPECT_NE(compare(Bytes(good.begin(), good.begin() + cut), "cut at " + std::to_string(cut)), "");
}

// An integer field whose keyword and type byte fill a word exactly (a two-byte code, a
// five-byte index): the in-page read compares all eight bytes, so a damaged code, index
// or type byte fails or reads as it does through the exact path.
TEST_F(CoreTest, WordLongFieldStartsAreComparedWhole) {
  const Keyword wide = indexed(kw::Element, 0x80000000u);
  const Bytes good = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(7u, wide);
    w.process(9u, K(kw::Value));
    w.pop();
  });
  const Bytes start = hex("C0 2E E0 00 00 00 80 05 07");
  const size_t at = std::search(good.begin(), good.end(), start.begin(), start.end()) - good.begin();
  ASSERT_LT(at, good.size());
  auto readOnce = [&](BinaryReaderCore& r) {
    unsigned v = 0, next = 0;
    r.push(K(kw::Top));
    r.process(v, wide);
    r.process(next, K(kw::Value));
    r.pop();
    r.finalize();
    const std::string log = takeLog();
    return std::to_string(v) + " " + std::to_string(next) + " " + log.substr(0, log.find('\n'));
  };
  struct Damage {
    size_t offset;  // from the field's start
    uint8_t byte;
  } const damages[] = {
      {0, 0x00}, {1, 0x2F}, {1, 0x2D}, {2, 0xD0}, {6, 0x81}, {7, StreamType::FIXED4}, {7, StreamType::OBJECT},
  };
  Reader intact(good);
  EXPECT_EQ(readOnce(intact.core), "7 9 ");
  for (const Damage& damage : damages) {
    Bytes b = good;
    b[at + damage.offset] = damage.byte;
    SCOPED_TRACE(std::to_string(damage.offset) + "=" + std::to_string(damage.byte));
    Reader fast(b);
    const std::string fastRead = readOnce(fast.core);
    VectorIn in(b);
    BinaryReaderCore slow(in);
    EXPECT_EQ(fastRead, readOnce(slow));
    EXPECT_EQ(fast.in.tellg().v(), in.tellg().v());
    EXPECT_NE(fastRead.substr(0, 4), "7 9 ");
  }
}

// Objects, enumerations and short blocks written nested and shifted across the pages:
// the in-page object headers, count patches (a count may straddle two pages),
// enumerations and blocks give the exact paths' bytes, and both readers take them back.
TEST_F(CoreTest, ObjectsEnumerationsAndBlocksAcrossPageBoundaries) {
  const Bytes block(40, 0x5A);
  const unsigned long lengths[] = {0, 1, 15, 16, 40};
  constexpr unsigned kCount = 300;
  for (unsigned shift = 0; shift < 16; ++shift) {
    SCOPED_TRACE(shift);
    auto body = [&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.processMemory(block.data(), static_cast<unsigned long>(shift), K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) {
        w.push(indexed(kw::Member, i));
        w.process(Triple(i % 3), K(kw::Kind));
        w.push(K(kw::Value));
        w.processMemory(block.data(), lengths[i % 5], K(kw::Data));
        w.pop();
        w.pop();
      }
      w.pop();
    };
    auto readAll = [&](BinaryReaderCore& r) {
      Bytes buffer(40);
      unsigned long n = 0;
      r.push(K(kw::Top));
      r.processMemory(buffer.data(), 40ul, n, K(kw::Data));
      for (unsigned i = 0; i < kCount; ++i) {
        Triple t = Triple::A;
        r.push(indexed(kw::Member, i));
        r.process(t, K(kw::Kind));
        r.push(K(kw::Value));
        r.processMemory(buffer.data(), 40ul, n, K(kw::Data));
        r.pop();
        r.pop();
        ASSERT_EQ(t, Triple(i % 3)) << i;
        ASSERT_EQ(n, lengths[i % 5]) << i;
      }
      r.finalize();
    };
    expectBothPathsAgree(body, readAll);
  }
}

// A run: objects, integer fields and blocks, as a list of steps. A block's value is its
// length, its bytes the start of blockBytes.
struct RunStep {
  enum Kind { kPush, kField, kBlock, kPop, kState } m_kind;
  Keyword m_keyword;
  uint64_t m_value = 0;
};
using Steps = std::vector<RunStep>;

const unsigned char* blockBytes() {
  static const Bytes bytes = [] {
    Bytes b(256);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(i * 7 + 1);
    return b;
  }();
  return bytes.data();
}

void stepExactly(BinaryWriterCore& w, const RunStep& step) {
  if (step.m_kind == RunStep::kPush) w.push(step.m_keyword);
  if (step.m_kind == RunStep::kField) w.process(step.m_value, step.m_keyword);
  if (step.m_kind == RunStep::kBlock) w.processMemory(blockBytes(), step.m_value, step.m_keyword);
  if (step.m_kind == RunStep::kPop) w.pop();
  if (step.m_kind == RunStep::kState) w.process(PointerManager::PtrState(step.m_value), step.m_keyword);
}

// Fields and blocks are variable in a pattern's runs.
void composeSteps(BinaryWriterCore::PageRun& page, const Steps& run) {
  for (const RunStep& step : run) {
    if (step.m_kind == RunStep::kPush) page.push(step.m_keyword);
    if (step.m_kind == RunStep::kField) page.variable(step.m_keyword, step.m_value);
    if (step.m_kind == RunStep::kBlock)
      page.variableBlock(step.m_keyword, blockBytes(), static_cast<unsigned>(step.m_value));
    if (step.m_kind == RunStep::kPop) page.pop();
    if (step.m_kind == RunStep::kState) page.enumeration(step.m_keyword, PointerManager::PtrState(step.m_value));
  }
}

bool composeRun(BinaryWriterCore& w, const Steps& run, unsigned bytes, unsigned items, unsigned levels) {
  return w.composeInPage(bytes, items, levels, [&](BinaryWriterCore::PageRun& page) { composeSteps(page, run); });
}

// The run through pattern, its first step's keyword given anew: the fields' values vary.
bool replayRun(BinaryWriterCore& w, BinaryWriterCore::RunPattern& pattern, const Steps& run, unsigned bytes,
               unsigned items, unsigned levels) {
  std::vector<uint64_t> values;
  for (const RunStep& step : run) {
    if (step.m_kind == RunStep::kField) values.push_back(step.m_value);
    if (step.m_kind == RunStep::kBlock && step.m_value != 0)
      values.push_back(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(blockBytes())));
  }
  return w.composeByPattern(pattern, run.front().m_keyword, values.data(), static_cast<unsigned>(values.size()),
                            bytes, items, levels,
                            [&](BinaryWriterCore::PageRun& page) { composeSteps(page, run); });
}

// Runs of the shapes dictionary and map entries take (a value object, a pair of them, a
// bare field, three levels, an inline string's object and a flag, alone or in its pointer
// record), shifted across the pages: composed in the page where they fit and written step
// by step where they do not, they give the bytes, counts and header limits of push,
// process and pop, and both readers take them back.
TEST_F(CoreTest, PageRunsGiveTheBytesOfTheirSteps) {
  const uint64_t values[] = {0, 15, 16, 300, 70000, 1ull << 40, ~uint64_t(0)};
  auto value = [&](unsigned i, uint64_t n) {
    return Steps{{RunStep::kPush, indexed(kw::Member, i)}, {RunStep::kField, K(kw::Id), 4},
               {RunStep::kField, K(kw::Value), n}, {RunStep::kPop, K(kw::Value)}};
  };
  auto shape = [&](unsigned i) {
    const uint64_t n = values[i % 7];
    switch (i % 5) {
      case 0: return value(i, n);
      case 4: {
        // Block lengths 4, 9, ... 69, the last the header's binary limit.
        Steps entry{{RunStep::kPush, K(kw::PtrObject)},   {RunStep::kPush, K(kw::Key)},
                    {RunStep::kField, K(kw::IsLocal), 1}, {RunStep::kField, K(kw::Length), i % 70},
                    {RunStep::kBlock, K(kw::Data), i % 70}, {RunStep::kPop, K(kw::Key)},
                    {RunStep::kField, K(kw::Value), n & 1}, {RunStep::kPop, K(kw::PtrObject)}};
        if (i % 10 == 4) return entry;
        // Every other one inside its pointer record.
        Steps record{{RunStep::kPush, indexed(kw::Member, i)}, {RunStep::kState, K(kw::PtrState), i % 3},
                     {RunStep::kField, K(kw::PtrID), n}, {RunStep::kField, K(kw::PtrType), 0}};
        record.insert(record.end(), entry.begin(), entry.end());
        record.push_back({RunStep::kPop, K(kw::Member)});
        return record;
      }
      case 1: {
        Steps pair{{RunStep::kPush, K(kw::PtrObject)}};
        for (const Steps& part : {value(0, n), value(1, ~n)}) pair.insert(pair.end(), part.begin(), part.end());
        pair.push_back({RunStep::kPop, K(kw::PtrObject)});
        return pair;
      }
      case 2: return Steps{{RunStep::kField, indexed(kw::Member, uint64_t(1) << 40), n}};
      default: {
        Steps deep{{RunStep::kPush, K(kw::Top)}, {RunStep::kPush, K(kw::Data)}};
        const Steps inner = value(i, n);
        deep.insert(deep.end(), inner.begin(), inner.end());
        deep.push_back({RunStep::kPop, K(kw::Data)});
        deep.push_back({RunStep::kPop, K(kw::Top)});
        return deep;
      }
    }
  };
  constexpr unsigned kCount = 400;
  const Bytes pad(16, 0x33);
  for (unsigned shift = 0; shift < 32; ++shift) {
    // Odd shifts replay the shapes whose outer keyword and fields alone vary (a value, a
    // pair) as patterns, one per shape; a bare field is no pattern and is composed.
    const bool patterns = shift % 2 == 1;
    SCOPED_TRACE(shift);
    unsigned composed = 0, stepped = 0, composedBlocks = 0, replayed = 0;
    auto body = [&](BinaryWriterCore& w, bool runs) {
      BinaryWriterCore::RunPattern byShape[4];
      w.push(K(kw::Top));
      w.processMemory(pad.data(), static_cast<unsigned long>(shift / 2), K(kw::Data));
      w.push(K(kw::Member));
      for (unsigned i = 0; i < kCount; ++i) {
        const Steps run = shape(i);
        if (runs && patterns && i % 5 < 3 && replayRun(w, byShape[i % 5], run, 200, 20, 3)) {
          ++replayed;
          continue;
        }
        if (runs && composeRun(w, run, 200, 20, 3)) {
          ++composed;
          composedBlocks += i % 5 == 4;
          continue;
        }
        if (runs) ++stepped;
        for (const RunStep& step : run) stepExactly(w, step);
      }
      w.pop();
      w.pop();
    };
    const Bytes b = writeStream([&](BinaryWriterCore& w) { body(w, true); });
    VectorOut exact;
    {
      BinaryWriterCore w(exact);
      w.init();
      body(w, false);
      w.flush();
    }
    expectClean();
    ASSERT_EQ(b, exact.m_bytes);
    EXPECT_GT(composed + replayed, kCount / 2);
    if (patterns) {
      EXPECT_GT(replayed, kCount / 3);
    }
    EXPECT_GT(composedBlocks, kCount / 10);
    EXPECT_GT(stepped, 0u) << "some runs meet a page end";
    Reader r(b);
    EXPECT_EQ(r.core.declaredLimits().m_depth_max, 7u);
    EXPECT_EQ(r.core.declaredLimits().m_binary_max, 69u);
    expectClean();
  }
  // A block's length reaches the header's binary limit through the run alone.
  const Bytes one = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    EXPECT_TRUE(composeRun(w, {{RunStep::kBlock, K(kw::Data), 100}}, 200, 1, 0));
    w.pop();
  });
  Reader r(one);
  EXPECT_EQ(r.core.declaredLimits().m_binary_max, 100u);
  expectClean();
}

// A pattern's record goes in wherever it ends short of the page end, as its run would, the
// spill of its chunks kept off the page near the end; one that reaches the end goes across
// it whole. Swept across a page end: the bytes of the steps at every offset, and where the
// next page cannot be had, the allocator's refusal first, as the steps fail.
TEST_F(CoreTest, PatternsReplayAcrossThePageEnd) {
  const Steps integers{{RunStep::kPush, indexed(kw::Member, 300)}, {RunStep::kField, K(kw::Id), 4},
                       {RunStep::kField, K(kw::Value), ~uint64_t(0)}, {RunStep::kPop, K(kw::Member)}};
  // A text's record: its bytes are a variable block of the pattern's length.
  const Steps text{{RunStep::kPush, indexed(kw::Member, 300)}, {RunStep::kField, K(kw::Id), 5},
                   {RunStep::kPush, K(kw::Key)},           {RunStep::kField, K(kw::Length), 63},
                   {RunStep::kBlock, K(kw::Data), 63},     {RunStep::kPop, K(kw::Key)},
                   {RunStep::kPop, K(kw::Member)}};
  const Bytes pad(1100, 0x5A);
  for (const Steps& run : {integers, text}) {
    for (unsigned n = 0, length = 0; n <= pad.size(); ++n) {
      SCOPED_TRACE(n);
      unsigned room = 0;
      auto write = [&](bool replay, bool refuse, std::string& log) {
        RecordingAllocator* recording = new RecordingAllocator();
        tarvo::allocator a(recording);
        tarvo::ostream_memory<unsigned char> out(a);
        BinaryWriterCore w(out);
        w.Test(Version1::V);
        w.init();
        w.push(K(kw::Top));
        w.processMemory(pad.data(), static_cast<unsigned long>(n), K(kw::Data));
        const unsigned before = out.tellp().v();
        room = out.raw_access_size().v();
        BinaryWriterCore::RunPattern pattern;
        recording->m_refuse = refuse;
        if (replay) {
          EXPECT_TRUE(replayRun(w, pattern, run, 200, 20, 3)) << "room " << room << ", record " << length;
        } else {
          for (const RunStep& step : run) stepExactly(w, step);
        }
        recording->m_refuse = false;
        if (length == 0) length = out.tellp().v() - before;
        w.pop();
        w.flush();
        log = takeLog();
        Bytes bytes(out.size().v());
        out.dump(bytes.data());
        return bytes;
      };
      std::string replayedLog, steppedLog;
      ASSERT_EQ(write(true, false, replayedLog), write(false, false, steppedLog));
      EXPECT_EQ(replayedLog, "");
      EXPECT_EQ(steppedLog, "");
      if (length < room) continue;
      write(true, true, replayedLog);
      write(false, true, steppedLog);
      const std::string refused = "EVAL_ERROR: Recording allocator refused 1024 bytes\n";
      EXPECT_EQ(replayedLog.substr(0, refused.size()), refused) << replayedLog;
      EXPECT_EQ(steppedLog.substr(0, refused.size()), refused) << steppedLog;
    }
  }
}

// A run is refused, with nothing written and nothing counted, wherever a step of it could
// fail or leave the in-page paths, and when it is not well formed.
TEST_F(CoreTest, PageRunsAreRefusedWhereAStepCouldNotRunInThePage) {
  const Steps good{{RunStep::kPush, K(kw::Key)}, {RunStep::kField, K(kw::Id), 4}, {RunStep::kPop, K(kw::Key)}};
  Keyword invalid = K(kw::Id);
  invalid.m_indexed = true;
  invalid.m_index = Keyword::kNoIndex;
  struct Case {
    const char* name;
    Steps run;
    unsigned bytes, items, levels;
  };
  const Case cases[] = {
      {"an object left open", {{RunStep::kPush, K(kw::Key)}}, 100, 5, 2},
      {"a close with none open", {{RunStep::kPop, K(kw::Key)}}, 100, 5, 2},
      {"nothing in it", {}, 100, 5, 2},
      {"more items than declared", good, 100, 1, 2},
      {"deeper than declared", good, 100, 5, 0},
      {"more levels than a run keeps", good, 100, 5, 5},
      {"more bytes than declared", good, 20, 5, 2},
      {"an invalid keyword", {{RunStep::kField, invalid, 1}}, 100, 5, 2},
      {"a block longer than the page's short blocks", {{RunStep::kBlock, K(kw::Data), 129}}, 400, 5, 2},
      {"a block past the declared bytes", {{RunStep::kBlock, K(kw::Data), 60}}, 70, 5, 2},
      {"an invalid block keyword", {{RunStep::kBlock, invalid, 3}}, 100, 5, 2},
      {"an enumeration outside its limits", {{RunStep::kState, K(kw::PtrState), 3}}, 100, 5, 2},
  };
  auto field = [](BinaryWriterCore& w) { w.process(7u, K(kw::Value)); };
  const Bytes without = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    field(w);
    w.pop();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes b = writeStream([&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      EXPECT_FALSE(composeRun(w, c.run, c.bytes, c.items, c.levels));
      field(w);
      w.pop();
    });
    expectClean();
    EXPECT_EQ(b, without);
  }

  // The top object itself, whose close completes the stream; a stream reached only through
  // its interface; an error pending.
  VectorOut exact;
  BinaryWriterCore through(exact);
  through.init();
  through.push(K(kw::Top));
  EXPECT_FALSE(composeRun(through, good, 100, 5, 2));
  writeStream([&](BinaryWriterCore& w) {
    EXPECT_FALSE(composeRun(w, good, 100, 5, 2));
    w.push(K(kw::Top));
    EXPECT_TRUE(composeRun(w, good, 100, 5, 2));
    ErrorStack::instance().signalError<CAssertFailed>("x.cpp", 1, "earlier");
    EXPECT_FALSE(composeRun(w, good, 100, 5, 2));
    clearErrorState();
    w.pop();
  });
  expectClean();

  // At the depth limit the push would fail: one level below it the run still goes.
  tarvo::ostream_memory<unsigned char> out{tarvo::allocator()};
  BinaryWriterCore deep(out);
  deep.init();
  deep.push(K(kw::Top));
  while (deep.depth() < 4094) deep.push(K(kw::Member));
  // Away from a page end, so that only the depth decides.
  while (out.tellp().v() % 1024 > 800) deep.process(1u, K(kw::Value));
  EXPECT_TRUE(composeRun(deep, good, 100, 5, 1));
  EXPECT_EQ(deep.actualLimits().m_depth_max, 4095u);
  deep.push(K(kw::Member));
  EXPECT_FALSE(composeRun(deep, good, 100, 5, 1));
  expectClean();
}

TEST_F(CoreTest, ReaderReadsTheExampleAndLeavesTrailingBytes) {
  Bytes b = writeStream([](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(300u, K(kw::Length));
    const unsigned char data[] = {1, 2, 3};
    w.processMemory(data, 3ul, K(kw::Data));
    w.pop();
  });
  b.push_back(0xEE);  // not part of the stream; never read
  Reader r(b);
  unsigned int length = 0;
  unsigned char data[3] = {};
  unsigned long n = 0;
  r.core.push(K(kw::Top));
  r.core.process(length, K(kw::Length));
  r.core.processMemory(data, 3ul, n, K(kw::Data));
  r.core.pop();
  r.core.finalize();
  expectClean();
  EXPECT_EQ(length, 300u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(data[2], 3);
  EXPECT_EQ(r.in.tellg().v(), 117u);
}

// ---- reader: header and limits -----------------------------------------------------------

Bytes emptyStreamWithTop() {
  return writeStream([](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(1u, K(kw::Value));
    w.pop();
  });
}

TEST_F(CoreTest, DeclaredLimitsAgainstGlobalMaxima) {
  struct Case {
    size_t at;
    uint64_t accepted;
    const char* name;
  } cases[] = {
      {kStringAt, 1ull << 32, "m_string_max exceeds a global setting GlobalLimits::GLOBAL_STRING_MAX"},
      {kBinaryAt, 1ull << 32, "m_binary_max exceeds a global setting GlobalLimits::GLOBAL_BINARY_MAX"},
      {kDepthAt, 4096, "m_depth_max exceeds a global setting GlobalLimits::GLOBAL_DEPTH_MAX"},
      {kItemsAt, 1ull << 24, "m_items_max exceeds a global setting GlobalLimits::GLOBAL_ITEMS_MAX"},
      {kObjectAt, 1ull << 20, "m_object_max exceeds a global setting GlobalLimits::GLOBAL_OBJECT_MAX"},
  };
  for (const Case& c : cases) {
    Bytes b = emptyStreamWithTop();
    put64(b, c.at, c.accepted);
    {
      Reader r(b);
      expectClean();
    }
    put64(b, c.at, c.accepted + 1);
    Reader r(b);
    expectFailure(std::string("Limit m_limitsDeclared.") + c.name + " in the stream");
    EXPECT_FALSE(r.core.good());
  }
}

TEST_F(CoreTest, EachLimitGovernsFromTheMomentItIsRead) {
  // Items: the declaring field itself is the 9th item.
  for (uint64_t items : {8u, 9u, 10u}) {
    Bytes b = emptyStreamWithTop();
    put64(b, kItemsAt, items);
    Reader r(b);
    if (items < 10) {
      EXPECT_EQ(r.core.declaredLimits().m_object_max, items == 8 ? 10u : 5u) << items;
      expectFailure("BinaryReaderCore: too many items in stream. Declared with m_items_max set to " +
                    std::to_string(items));
      continue;
    }
    expectClean();
    r.core.push(K(kw::Top));
    expectFailure("BinaryReaderCore: too many items in stream. Declared with m_items_max set to 10");
  }
  // Depth 2 passes the header and stops the first push of the data.
  {
    Bytes b = emptyStreamWithTop();
    put64(b, kDepthAt, 2);
    Reader r(b);
    expectClean();
    r.core.push(K(kw::Top));
    expectFailure("BinaryReaderCore: object nesting depth exceeds depth 2 declared in this stream");
  }
  // A binary limit below the block.
  {
    Bytes b = writeStream([](BinaryWriterCore& w) {
      const unsigned char d[3] = {};
      w.push(K(kw::Top));
      w.processMemory(d, 3ul, K(kw::Data));
      w.pop();
    });
    put64(b, kBinaryAt, 2);
    Reader r(b);
    unsigned char d[3];
    unsigned long n = 0;
    r.core.push(K(kw::Top));
    r.core.processMemory(d, 3ul, n, K(kw::Data));
    expectFailure("BinaryReaderCore: binary Data exceeds declared length limit of 2. Observed length: 3");
    EXPECT_EQ(n, 0u);
  }
}

// Like every reader failure but a failing input, an invalid keyword clears the good flag.
TEST_F(CoreTest, InvalidKeywordClearsTheReadersGoodFlag) {
  struct Case {
    const char* name;
    void (*read)(BinaryReaderCore&);
  } cases[] = {
      {"integer", [](BinaryReaderCore& r) {
         unsigned v = 0;
         r.process(v, Keyword());
       }},
      {"object", [](BinaryReaderCore& r) { r.push(Keyword()); }},
      {"block", [](BinaryReaderCore& r) {
         unsigned char d[1];
         unsigned long n = 0;
         r.processMemory(d, 1ul, n, Keyword());
       }},
  };
  for (const Case& c : cases) {
    Reader r(emptyStreamWithTop());
    r.core.push(K(kw::Top));
    expectClean();
    c.read(r.core);
    expectFailure("Invalid keyword ");
    EXPECT_FALSE(r.core.good()) << c.name;
  }
}

TEST_F(CoreTest, DefaultsApplyBeforeTheHeaderIsRead) {
  Bytes b = emptyStreamWithTop();
  put32(b, kRootCount, 11);  // above the default object maximum of 10
  Reader r(b);
  expectFailure("BinaryReaderCore: number of items in an object  (11) exceeds value 10 declared in this stream");
  EXPECT_EQ(r.core.version().m_major, 0);
  EXPECT_EQ(r.core.declaredLimits().m_items_max, 15u);
}

TEST_F(CoreTest, VersionIsTestedBeforeTheTopRecord) {
  for (auto [major, minor] : {std::pair{1, 1}, std::pair{2, 0}}) {
    Bytes b = emptyStreamWithTop();
    b[kMajor] = static_cast<uint8_t>(major);
    b[kMinor] = static_cast<uint8_t>(minor);
    Reader r(b);
    expectClean();
    r.core.Test(Version1::V);
    expectFailure("Wrong version");
    EXPECT_FALSE(r.core.good());
  }
}

// ---- reader: fields ------------------------------------------------------------------------

// A stream with one field under Top written by write, read back by read.
template <typename W, typename R>
void readBack(W write, R read) {
  Bytes b = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    write(w);
    w.pop();
  });
  Reader r(b);
  r.core.push(K(kw::Top));
  read(r.core);
}

TEST_F(CoreTest, IntegerWidthRules) {
  unsigned short us = 0;
  readBack([](auto& w) { w.process(65535ul, K(kw::Value)); }, [&](auto& r) { r.process(us, K(kw::Value)); });
  expectClean();
  EXPECT_EQ(us, 65535);
  readBack([](auto& w) { w.process(65536ul, K(kw::Value)); }, [&](auto& r) { r.process(us, K(kw::Value)); });
  expectFailure("Integer overflow in stream");

  int i = 0;
  readBack([](auto& w) { w.process(4294967295ul, K(kw::Value)); }, [&](auto& r) { r.process(i, K(kw::Value)); });
  expectFailure("Integer overflow in stream");
  readBack([](auto& w) { w.process(-1, K(kw::Value)); }, [&](auto& r) { r.process(i, K(kw::Value)); });
  expectClean();
  EXPECT_EQ(i, -1);
  unsigned int u = 0;
  readBack([](auto& w) { w.process(-1, K(kw::Value)); }, [&](auto& r) { r.process(u, K(kw::Value)); });
  expectFailure("Integer overflow in stream");

  long l = 0;
  readBack([](auto& w) { w.process(ULONG_MAX, K(kw::Value)); }, [&](auto& r) { r.process(l, K(kw::Value)); });
  expectClean();
  EXPECT_EQ(l, -1);

  // A fixed one-byte item of 2 read as bool: true, then the failure.
  bool flag = false;
  readBack([](auto& w) { w.process(HashType::BL2B, K(kw::Value)); }, [&](auto& r) { r.process(flag, K(kw::Value)); });
  expectFailure("Failure to invert a value in the stream");
  EXPECT_TRUE(flag);
  readBack([](auto& w) { w.process(2, K(kw::Value)); }, [&](auto& r) { r.process(flag, K(kw::Value)); });
  expectFailure("Integer overflow in stream");

  // A fixed item is read at the target's width: 01 02 and three bytes of the next field.
  readBack(
      [](auto& w) {
        w.process(HashType::BL2B, K(kw::Value));
        w.process(0, K(kw::Value));
      },
      [&](auto& r) { r.process(u, K(kw::Value)); });
  expectClean();
  EXPECT_EQ(u, 0x058F0502u);

  readBack([](auto& w) { w.processMemory(nullptr, 0ul, K(kw::Value)); }, [&](auto& r) { r.process(i, K(kw::Value)); });
  expectFailure("Invalid stream type for integer: 7");
}

TEST_F(CoreTest, EnumerationRanges) {
  Triple t = Triple::A;
  readBack([](auto& w) { w.process(2u, K(kw::PtrState)); }, [&](auto& r) { r.process(t, K(kw::PtrState)); });
  expectClean();
  EXPECT_EQ(t, Triple::C);
  t = Triple::B;
  readBack([](auto& w) { w.process(3u, K(kw::PtrState)); }, [&](auto& r) { r.process(t, K(kw::PtrState)); });
  expectFailure("value 3 of field PtrState in stream falls outside of enum's limits [0,2)");
  EXPECT_EQ(t, Triple::B);
  HashType h = HashType::CNST;
  readBack([](auto& w) { w.process(300u, K(kw::HashType)); }, [&](auto& r) { r.process(h, K(kw::HashType)); });
  expectFailure("Integer overflow in stream");
}

TEST_F(CoreTest, ObjectItemCounts) {
  // Reading a third item from an object of two fails before its value is read.
  readBack(
      [](auto& w) {
        w.push(K(kw::Sub));
        w.process(1, K(kw::Value));
        w.process(2, K(kw::Value));
        w.pop();
        w.process(3, K(kw::Key));
      },
      [](auto& r) {
        int v = 0;
        r.push(K(kw::Sub));
        r.process(v, K(kw::Value));
        r.process(v, K(kw::Value));
        r.process(v, K(kw::Key));
      });
  expectFailure("Object Key at depth 3 was declared with item count 2 but reader attempted to read past the end");

  readBack(
      [](auto& w) {
        w.push(K(kw::Sub));
        w.process(1, K(kw::Value));
        w.process(2, K(kw::Value));
        w.process(3, K(kw::Value));
        w.pop();
      },
      [](auto& r) {
        int v = 0;
        r.push(K(kw::Sub));
        r.process(v, K(kw::Value));
        r.process(v, K(kw::Value));
        r.pop();
        EXPECT_EQ(r.depth(), 4u);  // the entry stays
      });
  expectFailure("Item count mismatch in reader and in stream: expected 3 items, but found 2 items");

  // A root that declares four items: finalize reports the mismatch once.
  Bytes b = emptyStreamWithTop();
  put32(b, kRootCount, 4);
  Reader r(b);
  unsigned v = 0;
  r.core.push(K(kw::Top));
  r.core.process(v, K(kw::Value));
  r.core.pop();
  r.core.finalize();
  expectFailure("Item count mismatch in reader and in stream: expected 4 items, but found 3 items");
}

// The reader's page run takes a record only where every object it opens and the object the
// core has open hold exactly the items it matched; anything else is left whole to the steps.
TEST_F(CoreTest, ReaderPageRunsTakeOnlyRecordsTheirStepsWouldRead) {
  const Keyword member = indexed(kw::Member, 70000);  // a five-byte keyword
  const Bytes b = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.push(member);
    w.push(K(kw::Key));
    w.process(4, K(kw::Id));
    w.process(-5L, K(kw::Value));
    w.pop();
    w.pop();
    w.process(9, K(kw::Value));
    w.pop();
  });
  using Run = BinaryReaderCore::PageRun;
  int id = 0;
  long value = 0;
  auto key = [&](Run& run, bool entries) {
    if (entries) {
      run.push(kw::Key);
      id = run.field<int>(kw::Id);
      value = run.field<long>(kw::Value);
    } else {
      run.push(K(kw::Key));
      id = run.field<int>(K(kw::Id));
      value = run.field<long>(K(kw::Value));
    }
    run.pop();
  };
  struct Case {
    const char* name;
    bool memberFirst;  // the core steps into the member before the run
    std::function<void(Run&)> run;
    bool taken;
  };
  Keyword other = member;
  other.m_index = 70001;
  const Case cases[] = {
      {"the record by keywords", false, [&](Run& run) { run.push(member), key(run, false), run.pop(); }, true},
      {"the record by table entries", false, [&](Run& run) { run.push(member), key(run, true), run.pop(); }, true},
      {"another index", false, [&](Run& run) { run.push(other), key(run, true), run.pop(); }, false},
      {"an item fewer than declared", false,
       [&](Run& run) {
         run.push(member), run.push(kw::Key), run.field<int>(kw::Id), run.pop(), run.pop();
       },
       false},
      {"the enclosing object's field read inside", false,
       [&](Run& run) { run.push(member), key(run, true), run.field<int>(kw::Value), run.pop(); }, false},
      {"more items than the core's object has left", true,
       [&](Run& run) { key(run, true), run.field<int>(kw::Value); }, false},
      {"an object left open", false, [&](Run& run) { run.push(member), key(run, true); }, false},
      {"nothing", false, [](Run&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(b);
    r.core.push(K(kw::Top));
    if (c.memberFirst) r.core.push(member);
    const unsigned before = r.in.tellg().v();
    id = 0, value = 0;
    Run run = r.core.beginInPage();
    c.run(run);
    ASSERT_EQ(r.core.endInPage(run), c.taken);
    if (c.taken) {
      EXPECT_EQ(id, 4);
      EXPECT_EQ(value, -5);
    } else {
      EXPECT_EQ(r.in.tellg().v(), before);
      if (!c.memberFirst) r.core.push(member);
      r.core.push(K(kw::Key));
      r.core.process(id, K(kw::Id));
      r.core.process(value, K(kw::Value));
      r.core.pop();
    }
    if (!c.taken || c.memberFirst) r.core.pop();
    int last = 0;
    r.core.process(last, K(kw::Value));
    r.core.pop();
    r.core.finalize();
    expectClean();
    EXPECT_EQ(last, 9);
    EXPECT_EQ(r.core.actualLimits().m_items_max, r.core.declaredLimits().m_items_max);
  }
}

// A run takes a block only when its length is within the declared binary limit and its
// bytes lie whole in the page; otherwise the steps read it, with their own report.
TEST_F(CoreTest, ReaderPageRunBlocksStayWithinTheLimitAndThePage) {
  const Bytes twenty(20, 0xC5);
  auto stream = [&](const Keyword& keyword, unsigned long n) {
    return writeStream([&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.processMemory(twenty.data(), n, keyword);
      w.pop();
    });
  };
  struct Case {
    const char* name;
    Bytes bytes;
    uint64_t binaryLimit;
    unsigned long length;  // the block's
    const char* stepsReport;  // null where the run takes it
  };
  Bytes cut = stream(K(kw::Data), 20);
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"at the limit", stream(K(kw::Data), 20), 20, 20, nullptr},
      {"empty", stream(K(kw::Data), 0), 0, 0, nullptr},
      {"one byte over the limit", stream(K(kw::Data), 20), 19, 20,
       "BinaryReaderCore: binary Data exceeds declared length limit of 19. Observed length: 20"},
      {"past the end of the input", cut, 20, 20, "Stream failure"},
      {"under another keyword", stream(K(kw::Value), 20), 20, 20, "Keyword confirmation failed in stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.bytes;
    put64(b, kBinaryAt, c.binaryLimit);
    Reader r(b);
    r.core.push(K(kw::Top));
    const unsigned before = r.in.tellg().v();
    BinaryReaderCore::PageRun run = r.core.beginInPage();
    uint32_t length = 99;
    const unsigned char* bytes = run.block(kw::Data, length);
    const bool taken = r.core.endInPage(run);
    ASSERT_EQ(taken, c.stepsReport == nullptr);
    if (taken) {
      ASSERT_EQ(length, c.length);
      EXPECT_TRUE(length == 0 || std::memcmp(bytes, twenty.data(), length) == 0);
      EXPECT_EQ(r.core.actualLimits().m_binary_max, c.length);
      r.core.pop();
      r.core.finalize();
      expectClean();
      continue;
    }
    EXPECT_EQ(r.in.tellg().v(), before);
    unsigned char into[20];
    unsigned long n = 0;
    r.core.processMemory(into, sizeof into, n, K(kw::Data));
    EXPECT_TRUE(ErrorStack::instance().hasError());
    EXPECT_NE(takeLog().find(c.stepsReport), std::string::npos);
  }
}

// A record the end of an input page cuts, at every offset, is taken by a run over a copy of
// its bytes across that end; one the end of the input cuts is left to the steps.
TEST_F(CoreTest, ReaderRunsTakeARecordAcrossAPageEnd) {
  const Bytes text(40, 0x61);
  for (unsigned pad = 840; pad < 920; ++pad) {
    SCOPED_TRACE(pad);
    const Bytes padding(pad, 0x5A);
    Bytes b = writeStream([&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.processMemory(padding.data(), padding.size(), K(kw::Data));
      w.push(K(kw::Key));
      w.process(4, K(kw::Id));
      w.process(-5L, K(kw::Value));
      w.processMemory(text.data(), text.size(), K(kw::Data));
      w.pop();
      w.pop();
    });
    for (const bool cutInput : {false, true}) {
      if (cutInput) b.resize(b.size() - 1);
      Reader r(b);
      r.core.push(K(kw::Top));
      unsigned char into[1000];
      unsigned long n = 0;
      r.core.processMemory(into, sizeof into, n, K(kw::Data));
      int id = 0;
      long value = 0;
      uint32_t length = 0;
      auto key = [&](BinaryReaderCore::PageRun run) {
        run.push(kw::Key);
        id = run.field<int>(kw::Id);
        value = run.field<long>(kw::Value);
        const unsigned char* bytes = run.block(kw::Data, length);
        run.pop();
        const bool taken = r.core.endInPage(run);
        EXPECT_TRUE(!taken || std::memcmp(bytes, text.data(), length) == 0);
        return taken;
      };
      const unsigned before = r.in.tellg().v();
      const bool inPage = key(r.core.beginInPage());
      bool across = false;
      if (!inPage && r.core.pageEndsWithin(256)) {
        unsigned char copy[256];
        across = key(r.core.beginAcrossPages(copy, sizeof copy));
      }
      const unsigned after = r.in.tellg().v();
      if (cutInput) {
        EXPECT_FALSE(inPage || across);
        EXPECT_EQ(after, before);
        continue;
      }
      ASSERT_TRUE(inPage || across);
      EXPECT_EQ(across, before < 1024 && after > 1024);
      EXPECT_EQ(id, 4);
      EXPECT_EQ(value, -5);
      EXPECT_EQ(length, text.size());
      r.core.pop();
      r.core.finalize();
      expectClean();
    }
  }
}

TEST_F(CoreTest, MemoryBlocks) {
  Bytes forty(40, 0xAB);
  unsigned char buffer[32];
  unsigned long n = 7;
  readBack([&](auto& w) { w.processMemory(forty.data(), 40ul, K(kw::Data)); },
           [&](auto& r) { r.processMemory(buffer, 32ul, n, K(kw::Data)); });
  expectFailure("processMemory: binary in stream is too long for the buffer (length 32) provided. Seen length 40");
  EXPECT_EQ(n, 7u);
  // Input that ends inside a block.
  Bytes b = writeStream([&](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.processMemory(forty.data(), 40ul, K(kw::Data));
    w.pop();
  });
  b.resize(b.size() - 1);
  Reader r(b);
  unsigned char big[40];
  r.core.push(K(kw::Top));
  r.core.processMemory(big, 40ul, n, K(kw::Data));
  expectFailure("Stream failure");
}

TEST_F(CoreTest, EveryTruncationFailsCleanly) {
  Bytes b = writeStream([](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(300u, K(kw::Length));
    w.pop();
  });
  for (size_t cut = 0; cut < b.size(); ++cut) {
    Bytes part(b.begin(), b.begin() + cut);
    Reader r(part);
    unsigned v = 0;
    r.core.Test(Version1::V);
    r.core.push(K(kw::Top));
    r.core.process(v, K(kw::Length));
    r.core.pop();
    r.core.finalize();
    EXPECT_TRUE(ErrorStack::instance().hasError()) << cut;
    takeLog();
  }
}

TEST_F(CoreTest, PathNamesTheFieldBeingRead) {
  Bytes b = writeStream([](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.process(1, indexed(kw::Member, 0));
    w.process(1, indexed(kw::Member, 1));
    w.push(indexed(kw::Member, 2));
    w.process(70000, K(kw::Value));
    w.pop();
    w.pop();
  });
  Reader r(b);
  int v = 0;
  unsigned short small = 0;
  r.core.push(K(kw::Top));
  EXPECT_EQ(str(r.core.calcPath()), "/Top/");
  r.core.process(v, indexed(kw::Member, 0));
  r.core.process(v, indexed(kw::Member, 1));
  r.core.push(indexed(kw::Member, 2));
  r.core.process(small, K(kw::Value));
  expectFailure("Integer overflow in stream");
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__2/Value");
}

// Objects closed and opened again at one depth: each names only the fields it read itself.
TEST_F(CoreTest, PathOfAnObjectAfterOneClosedAtItsDepth) {
  Bytes b = writeStream([](BinaryWriterCore& w) {
    w.push(K(kw::Top));
    w.push(indexed(kw::Member, 0));
    w.process(1, K(kw::Value));
    w.process(2, K(kw::Length));
    w.pop();
    w.push(indexed(kw::Member, 1));
    w.process(3, K(kw::Value));
    w.pop();
    w.push(indexed(kw::Member, 2));
    w.pop();
    w.process(4, K(kw::Value));
    w.pop();
  });
  Reader r(b);
  int v = 0;
  r.core.push(K(kw::Top));
  r.core.push(indexed(kw::Member, 0));
  r.core.process(v, K(kw::Value));
  r.core.process(v, K(kw::Length));
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__0/Length");
  r.core.pop();
  r.core.push(indexed(kw::Member, 1));
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__1/");
  r.core.process(v, K(kw::Value));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__1/Value");
  r.core.pop();
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__1");
  // An object of no fields read past its end (into the field after it) shows no field either.
  r.core.push(indexed(kw::Member, 2));
  r.core.process(v, K(kw::Value));
  expectFailure("Object Value at depth 3 was declared with item count 0 but reader attempted to read past the end");
  EXPECT_EQ(str(r.core.calcPath()), "/Top/Member__2/");
  EXPECT_EQ(r.core.depth(), 4u);
}

TEST_F(CoreTest, ErrorPendingStopsEveryOperation) {
  Bytes b = emptyStreamWithTop();
  Reader r(b);
  ErrorStack::instance().signalError<CAssertFailed>("x.cpp", 1, "earlier");
  const unsigned before = r.in.tellg().v();
  r.core.push(K(kw::Top));
  unsigned v = 5;
  r.core.process(v, K(kw::Value));
  EXPECT_EQ(r.in.tellg().v(), before);
  EXPECT_EQ(v, 5u);
  const std::string log = takeLog();
  EXPECT_NE(log.find("note: Error barrier was hit"), std::string::npos) << log;
}

// ---- the domain filter hook ----------------------------------------------------------------

TEST_F(CoreTest, FilterJudgesTheDomainBeforeTheRecordIsRead) {
  struct Case {
    int domain;
    const char* refusal;  // null: allowed
  } cases[] = {
      {1, nullptr},  {2, nullptr},  {3, nullptr},  {4, nullptr},  {5, nullptr},  {11, nullptr},
      {13, nullptr}, {14, nullptr}, {15, nullptr}, {16, nullptr}, {17, nullptr},
      {6, "PRIMITIVE"}, {7, "LAMBDA"}, {8, "INTEGER_SEQUENCE"}, {9, "PACKET"}, {10, "SAFEREF"},
      {12, "REFERENCE"}, {18, "UTF8"}, {1023, "MAX"}, {0, "0"}, {500, "500"}, {-1, "-1"},
  };
  for (const Case& c : cases) {
    std::string expected =
        c.refusal ? std::string("Domain ") + c.refusal + " is not allowed in externally streamed data" : "";
    EXPECT_EQ(ExternalMessageTypeFilter::isAllowedDomain(c.domain), expected) << c.domain;

    Bytes b = writeStream([&](BinaryWriterCore& w) {
      w.push(K(kw::Top));
      w.process(c.domain, K(kw::Id));
      w.push(K(kw::Data));
      w.process(5L, K(kw::Value));
      w.pop();
      w.pop();
    });
    Reader r(b);
    int domain = 0;
    r.core.push(K(kw::Top));
    r.core.processDomainId<ExternalMessageTypeFilter>(domain, K(kw::Id));
    const unsigned afterId = r.in.tellg().v();
    r.core.push(K(kw::Data));
    if (c.refusal) {
      expectFailure("Serialization failure - blocked by filter with message: " + expected, "EVAL_ERROR");
      EXPECT_EQ(r.in.tellg().v(), afterId) << c.domain;  // nothing of the record was read
    } else {
      expectClean();
      EXPECT_EQ(domain, c.domain);
    }
  }
}

// ---- reading at the deepest nesting --------------------------------------------------------

// The header declaring depth, then Top and `levels - 1` nested objects of one item each.
Bytes nestedStream(uint32_t levels, uint64_t declaredDepth) {
  Bytes b = hex(kEmptyStream);
  put32(b, kRootCount, 3);
  put64(b, kDepthAt, declaredDepth);
  put64(b, kItemsAt, 1u << 24);
  put64(b, kObjectAt, 5);
  const Bytes top = hex("94 0B 8F 08 03 01 00 00 00");
  const Bytes member = hex("01 8F 08 03 01 00 00 00");
  b.insert(b.end(), top.begin(), top.end());
  for (uint32_t i = 1; i < levels; ++i) b.insert(b.end(), member.begin(), member.end());
  put32(b, b.size() - 4, 0);  // the innermost object is empty
  return b;
}

// Runs f on a thread with a small stack: no reading path may grow with the nesting.
template <typename F>
void onSmallStack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(CoreTest, ReadsAtTheMaximumDepth) {
  // Bottom entry, root and 4094 objects: 4096 entries, the most a header may declare.
  const Bytes b = nestedStream(4094, 4096);
  std::string log;
  uint32_t deepest = 0;
  onSmallStack([&] {
    Reader r(b);
    r.core.push(K(kw::Top));
    for (uint32_t i = 1; i < 4094; ++i) r.core.push(K(kw::Member));
    deepest = r.core.depth();
    r.core.finalize();
    log = logText();
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(deepest, 4096u);

  const Bytes deeper = nestedStream(4095, 4096);
  Reader r(deeper);
  r.core.push(K(kw::Top));
  for (uint32_t i = 1; i < 4095 && !ErrorStack::instance().hasError(); ++i) r.core.push(K(kw::Member));
  expectFailure("BinaryReaderCore: object nesting depth exceeds depth 4096 declared in this stream");
}

}  // namespace
