// The stream descriptions of HashCode, its metadata and HC_Data, run by small stand-in
// streamers that record the fields a core would receive (writer), serve recorded fields back
// (reader) or collect the bytes fed to the current hash level (hasher).
#include "general/crypto_hash_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <type_traits>
#include <vector>

#include "domains/hash_code.h"
#include "support/error_state.h"

namespace {

// Checks how hash codes are streamed by passing a value to a streamer's process(), which calls the
// value's doStream(), which in turn calls back into the streamer for each part. The common
// currency is a flat list of fields: the writer appends to it, a test may alter entries by index,
// and the reader consumes it from the front. Failures are reported through the shared error stack
// rather than return values, so a test that expects one has to collect and clear it before
// streaming again.
struct Field {
  enum Kind { Open, Close, Number, Bytes } kind;
  uint16_t code;
  uint64_t number = 0;
  std::vector<uint8_t> bytes = {};
  bool operator==(const Field&) const = default;
};

// Types listed here become one Number field; any other type passed to process() must have a
// doStream() member.
template <typename T>
constexpr bool kScalar = std::is_same_v<T, unsigned short> || std::is_same_v<T, HashType>;

struct WriterCore : IsWriter {};
struct ReaderCore : IsReader {};
struct HasherCore : IsHasher {};

struct FakeWriter {
  using TCore = WriterCore;
  std::vector<Field> fields;

  template <typename T>
  void process(const T& value, const Keyword& keyword, bool flat) {
    // The choice is made at compile time because scalars have no doStream() and the other branch
    // would not compile for them.
    if constexpr (kScalar<T>) {
      fields.push_back({Field::Number, keyword.m_code, static_cast<uint64_t>(value)});
    } else {
      // A flat value leaves out its own Open and Close, so its parts land directly in the
      // enclosing record and its keyword is not recorded.
      if (!flat) fields.push_back({Field::Open, keyword.m_code});
      value.doStream(*this);
      if (!flat) fields.push_back({Field::Close, keyword.m_code});
    }
  }
  void processVariableSizeMemory(const unsigned char* bytes, unsigned long, unsigned long length, const Keyword& k) {
    fields.push_back({Field::Bytes, k.m_code, 0, std::vector<uint8_t>(bytes, bytes + length)});
  }
};

// Serves fields in order; a field other than the one asked for, a hash type above 2 and a
// block longer than the buffer fail as a core would.
struct FakeReader {
  using TCore = ReaderCore;
  std::deque<Field> fields;

  // Takes the front field only if both kind and code match. On a mismatch or an empty queue it
  // signals an error and leaves the queue and the output field as they were.
  bool next(Field::Kind kind, const Keyword& keyword, Field& field) {
    if (fields.empty() || fields.front().kind != kind || fields.front().code != keyword.m_code) {
      ErrorStack::instance().signalError<CAssertFailed>("fake", 1, "unexpected field for ", keyword);
      return false;
    }
    field = fields.front();
    fields.pop_front();
    return true;
  }

  template <typename T>
  void process(T& value, const Keyword& keyword, bool flat) {
    Field field{};
    if constexpr (kScalar<T>) {
      if (!next(Field::Number, keyword, field)) return;
      // Tested before the cast, so a refused number such as 3 never reaches the target.
      if (std::is_same_v<T, HashType> && field.number > 2) {
        ErrorStack::instance().signalError<CAssertFailed>("fake", 2, "enum limits");
        return;
      }
      value = static_cast<T>(field.number);
    } else {
      if (!flat && !next(Field::Open, keyword, field)) return;
      value.doStream(*this);
      // An error inside doStream() shows only in the pending flag. Going on to ask for the Close
      // could add a second error, since the front may still be the field that was refused.
      if (FlagStack::instance().m_errorPending) return;
      if (!flat) next(Field::Close, keyword, field);
    }
  }
  void processVariableSizeMemory(unsigned char* buffer, unsigned long capacity, unsigned long& length,
                                 const Keyword& keyword) {
    Field field{};
    if (!next(Field::Bytes, keyword, field)) return;
    // Checked before copying, so an oversized block leaves the buffer and length untouched. A
    // shorter block is accepted with its real length, which leaves judging it to the description.
    if (field.bytes.size() > capacity) {
      ErrorStack::instance().signalError<CAssertFailed>("fake", 3, "too long");
      return;
    }
    std::copy(field.bytes.begin(), field.bytes.end(), buffer);
    length = field.bytes.size();
  }
};

struct FakeHasher {
  using TCore = HasherCore;
  std::vector<uint8_t> fed;

  template <typename T>
  void process(const T& value, const Keyword&, bool) {
    // Fails the build, not the test, if a description ever hands a scalar to a hasher.
    static_assert(!kScalar<T>, "no scalar of a hash code is hashed");
    value.doStream(*this);
  }
  void processVariableSizeMemory(const unsigned char* bytes, unsigned long, unsigned long length, const Keyword&) {
    fed.insert(fed.end(), bytes, bytes + length);
  }
};

class HashCodeStreamTest : public ErrorStateTest {
 protected:
  // The text is copied before the state is cleared. Clearing also drops the pending error, which
  // would otherwise stop the next stream.
  static std::string takeLog() {
    std::string text = logText();
    clearErrorState();
    return text;
  }
  // The digest is always the bytes 0x00 to 0x1f, so two samples differ in metadata only.
  static HashCode sample(HashType type, VersionNumber version = {1, 0}) {
    return HashCode("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                    HashCode::Metadata(type, version), false);
  }
  static std::vector<Field> written(const HashCode& code) {
    FakeWriter writer;
    writer.process(code, kw::get(kw::Member), false);
    return writer.fields;
  }
  // Reads a code from fields; the target starts as the missing hash.
  static HashCode readBack(const std::vector<Field>& fields) {
    FakeReader reader{std::deque<Field>(fields.begin(), fields.end())};
    HashCode code;
    reader.process(code, kw::get(kw::Member), false);
    return code;
  }
};

TEST_F(HashCodeStreamTest, WriterLayout) {
  const HashCode code = sample(HashType::S256);
  // Other tests alter entries by their index in this layout: 2 is the minor version, 3 the major,
  // 4 the hash type and 6 the digest.
  const std::vector<Field> expected = {
      {Field::Open, 1},
      {Field::Open, 83},
      {Field::Number, 79, 0},
      {Field::Number, 80, 1},
      {Field::Number, 81, 1},
      {Field::Close, 83},
      {Field::Bytes, 34, 0, std::vector<uint8_t>(code.digest().begin(), code.digest().end())},
      {Field::Close, 1},
  };
  EXPECT_EQ(written(code), expected);
  // The writer does not judge the version.
  const std::vector<Field> v20 = written(sample(HashType::BL2B, {2, 0}));
  // VersionNumber takes the major first, so {2, 0} is recorded as minor 0, then major 2.
  EXPECT_EQ(v20[2], (Field{Field::Number, 79, 0}));
  EXPECT_EQ(v20[3], (Field{Field::Number, 80, 2}));
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(HashCodeStreamTest, RoundTripEveryType) {
  for (HashType type : {HashType::CNST, HashType::S256, HashType::BL2B}) {
    const HashCode code = sample(type);
    const HashCode back = readBack(written(code));
    EXPECT_TRUE(back == code) << int(type);
    // Equality of hash codes looks at the digest alone, so the metadata needs its own comparison.
    EXPECT_EQ(back.metadata(), code.metadata()) << int(type);
  }
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(HashCodeStreamTest, ReaderRefusals) {
  struct Case {
    HashType type;
    VersionNumber version;
    size_t digestLength;
    std::string log;
  };
  // The log prints the minor version first: {2, 0} appears as {0, 2}.
  const Case cases[] = {
      {HashType::S256, {1, 1}, 32, "EVAL_ERROR: Invalid hash read from stream, shape version {1, 1} is invalid\n"},
      {HashType::S256, {2, 0}, 32, "EVAL_ERROR: Invalid hash read from stream, shape version {0, 2} is invalid\n"},
      {HashType::S256, {0, 0}, 32, "EVAL_ERROR: Invalid hash read from stream, shape version {0, 0} is invalid\n"},
      {HashType::BL2B, {1, 0}, 31, "EVAL_ERROR: Invalid hash length 31 expecting 32\n"},
      {HashType::BL2B, {1, 0}, 20, "EVAL_ERROR: Invalid hash length 20 expecting 32\n"},
      {HashType::BL2B, {1, 0}, 0, "EVAL_ERROR: Invalid hash length 0 expecting 32\n"},
  };
  for (const Case& c : cases) {
    std::vector<Field> fields = written(sample(c.type, c.version));
    // Has no effect in the version cases, whose length is already 32.
    fields[6].bytes.resize(c.digestLength);
    readBack(fields);
    // An evaluation error takes no engine notes.
    EXPECT_EQ(takeLog(), c.log);
  }
  // A digest longer than 32 bytes fails in the core, before the length test.
  std::vector<Field> tooLong = written(sample(HashType::S256));
  tooLong[6].bytes.resize(33);
  readBack(tooLong);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // allows notes to follow.
  EXPECT_EQ(takeLog().rfind("fake:3: ASSERT_FAILED: too long\n", 0), 0u);
}

// The type is checked (by the core) before the version: a stream wrong in both reports the type.
TEST_F(HashCodeStreamTest, TypeFailureComesFirst) {
  std::vector<Field> fields = written(sample(HashType::S256, {2, 0}));
  // 3 is the first number the reader refuses as a hash type.
  fields[4].number = 3;
  readBack(fields);
  const std::string log = takeLog();
  EXPECT_EQ(log.rfind("fake:2: ASSERT_FAILED: enum limits\n", 0), 0u) << log;
  EXPECT_EQ(log.find("shape version"), std::string::npos) << log;
}

// Minor before major: the other order fails at the first field.
TEST_F(HashCodeStreamTest, MinorComesBeforeMajor) {
  std::vector<Field> fields = written(sample(HashType::S256));
  // The front field now has code 80 where the reader asks for 79.
  std::swap(fields[2], fields[3]);
  readBack(fields);
  EXPECT_EQ(takeLog().rfind("fake:1: ASSERT_FAILED: unexpected field for HashShapeVmin\n", 0), 0u);
}

// Hashing feeds the 32 digest bytes only: metadata never changes a content hash.
TEST_F(HashCodeStreamTest, HasherFeedsTheDigestOnly) {
  const HashCode a = sample(HashType::S256);
  const HashCode b = sample(HashType::CNST, {2, 7});
  const std::vector<uint8_t> digest(a.digest().begin(), a.digest().end());
  FakeHasher hashA, hashB, hashValue;
  hashA.process(a, kw::get(kw::Member), false);
  hashB.process(b, kw::get(kw::Member), false);
  hashValue.process(HC_Data{b}, kw::get(kw::Data), true);
  EXPECT_EQ(hashA.fed, digest);
  EXPECT_EQ(hashB.fed, digest);
  EXPECT_EQ(hashValue.fed, digest);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

// A HASH_CODE value's record holds the hash code object directly under HashCode.
TEST_F(HashCodeStreamTest, ValueRecord) {
  const HC_Data value{sample(HashType::BL2B)};
  FakeWriter writer;
  writer.process(value, kw::get(kw::Data), true);
  // Open 82, Open 83, three numbers, Close 83, the digest bytes and Close 82 make eight; the value
  // itself is flat and adds none.
  ASSERT_EQ(writer.fields.size(), 8u);
  EXPECT_EQ(writer.fields.front(), (Field{Field::Open, 82}));
  EXPECT_EQ(writer.fields.back(), (Field{Field::Close, 82}));

  FakeReader reader{std::deque<Field>(writer.fields.begin(), writer.fields.end())};
  HC_Data back;
  reader.process(back, kw::get(kw::Data), true);
  EXPECT_TRUE(back.m_hash == value.m_hash);
  EXPECT_EQ(back.m_hash.metadata(), value.m_hash.metadata());
  // An empty queue shows that the reader also consumed the final Close.
  EXPECT_TRUE(reader.fields.empty());
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

// Entered while an error is pending, the descriptions stream nothing.
TEST_F(HashCodeStreamTest, PendingErrorStopsTheDescriptions) {
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  FakeWriter writer;
  // Called directly because process() would record an Open and Close of its own even if the
  // description did nothing.
  sample(HashType::S256).doStream(writer);
  HashCode target;
  // This is the field the metadata would ask for first, so finding it still queued shows that
  // nothing was requested.
  FakeReader reader{std::deque<Field>{{Field::Open, 83}}};
  target.doStream(reader);
  EXPECT_TRUE(writer.fields.empty());
  EXPECT_EQ(reader.fields.size(), 1u);
  EXPECT_TRUE(target == HashCode::MissingHash0);
}

}  // namespace
