// HashCalculator: the calculators of the hash types, BLAKE2b-256, and every misuse.
#include "general/hash_calculator.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/blake2.h>

#include <array>
#include <memory>
#include <string>

#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/hash_test_support.h"
#include "support/recording_allocator.h"

namespace {

using hash_test::Bytes;
using hash_test::bytesOf;
using hash_test::toHex;

constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptyBlake = "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8";
constexpr const char* kAbcBlake = "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319";
constexpr const char* kEmptyKeccak = "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470";
constexpr const char* kAbcKeccak = "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45";

class HashCalculatorTest : public ErrorStateTest {
 protected:
  // The log and the pending error, handled for good.
  static std::string takeLog() {
    std::string text = logText();
    clearErrorState();
    return text;
  }

  // One assertion failure of this module with exactly this text, and nothing else.
  static void expectAssertion(const std::string& text, const std::string& notes = "") {
    EXPECT_TRUE(ErrorStack::instance().hasError(CError::AssertFailed));
    const std::string log = takeLog();
    const std::string prefix = "hash_calculator:";
    const std::string body = ": ASSERT_FAILED: " + text + "\n";
    ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log;
    const size_t lineEnd = log.find(':', prefix.size());
    ASSERT_NE(lineEnd, std::string::npos) << log;
    EXPECT_GT(std::stoi(log.substr(prefix.size(), lineEnd - prefix.size())), 0) << log;
    EXPECT_EQ(log.substr(lineEnd), body + notes);
  }

  static std::string finalizeHex(HashCalculator& calculator) { return toHex(calculator.finalize().digest()); }
};

// How many times the barrier protocol noted a failure on its way out.
size_t barrierNotes(const std::string& log) {
  const std::string note = " note: Error barrier was hit\n";
  size_t count = 0;
  for (size_t at = log.find(note); at != std::string::npos; at = log.find(note, at + 1)) ++count;
  return count;
}

TEST_F(HashCalculatorTest, EmptyMessages) {
  HashCalculator sha(HashType::S256), blake(HashType::BL2B);
  EXPECT_EQ(finalizeHex(sha), kEmptySha256);
  EXPECT_EQ(finalizeHex(blake), kEmptyBlake);
  Keccak256Calculator keccak;
  std::array<uint8_t, 32> out;
  keccak.digest(out.data());
  EXPECT_EQ(toHex(out), kEmptyKeccak);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

// "abc" as one call and as three one-byte calls, for every calculator.
TEST_F(HashCalculatorTest, AbcInOneCallAndInThree) {
  struct Case {
    const char* name;
    std::unique_ptr<IHashCalculator> (*make)();
    const char* digest;
  };
  const Case cases[] = {
      {"S256", [] { return std::unique_ptr<IHashCalculator>(new SHA256Calculator); }, kAbcSha256},
      {"BL2B", [] { return std::unique_ptr<IHashCalculator>(new BlakeHashCalculator); }, kAbcBlake},
      {"Keccak-256", [] { return std::unique_ptr<IHashCalculator>(new Keccak256Calculator); }, kAbcKeccak},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 32> whole, pieces;
    auto one = c.make();
    one->update("abc", 3);
    one->digest(whole.data());
    auto three = c.make();
    for (const char* p = "abc"; *p; ++p) three->update(p, 1);
    three->digest(pieces.data());
    EXPECT_EQ(toHex(whole), c.digest) << c.name;
    EXPECT_EQ(toHex(pieces), c.digest) << c.name;
  }
  HashCalculator sha(HashType::S256), blake(HashType::BL2B);
  sha.addMessage("abc", 3);
  for (const char* p = "abc"; *p; ++p) blake.addMessage(p, 1);
  EXPECT_EQ(finalizeHex(sha), kAbcSha256);
  EXPECT_EQ(finalizeHex(blake), kAbcBlake);
}

// The output length is a parameter of BLAKE2b: the 32-byte digest is no prefix of the
// 64-byte one. wolfSSL's BLAKE2b is the judge for other lengths, fed in random pieces.
TEST_F(HashCalculatorTest, BlakeIsBlake2b256) {
  std::array<uint8_t, 64> long512;
  crypto_generichash(long512.data(), long512.size(), reinterpret_cast<const uint8_t*>("abc"), 3, nullptr, 0);
  EXPECT_NE(toHex(long512).substr(0, 64), kAbcBlake);

  std::mt19937_64 random(2);
  for (int round = 0; round < 200; ++round) {
    const Bytes message = hash_test::randomBytes(random, random() % 600);
    HashCalculator calculator(HashType::BL2B);
    const std::vector<size_t> cuts = hash_test::randomSplit(random, message.size());
    for (size_t i = 1; i < cuts.size(); ++i) calculator.addMessage(message.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
    Blake2b reference;
    ASSERT_EQ(wc_InitBlake2b(&reference, 32), 0);
    wc_Blake2bUpdate(&reference, message.data(), word32(message.size()));
    std::array<uint8_t, 32> expected;
    wc_Blake2bFinal(&reference, expected.data(), 32);
    ASSERT_EQ(finalizeHex(calculator), toHex(expected)) << "length " << message.size();
  }
}

// Split feeds equal one call through the holder, for both hash types.
TEST_F(HashCalculatorTest, SplitFeedsEqualOneCall) {
  std::mt19937_64 random(4);
  for (HashType type : {HashType::S256, HashType::BL2B}) {
    for (int round = 0; round < 100; ++round) {
      const Bytes message = hash_test::randomBytes(random, random() % 1200);
      HashCalculator whole(type), split(type);
      whole.addMessage(message.data(), message.size());
      const std::vector<size_t> cuts = hash_test::randomSplit(random, message.size());
      for (size_t i = 1; i < cuts.size(); ++i) split.addMessage(message.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
      ASSERT_EQ(finalizeHex(split), finalizeHex(whole)) << "type " << int(type) << ", length " << message.size();
    }
  }
}

// A fed digest counts as its 32 bytes, nothing more.
TEST_F(HashCalculatorTest, DigestFeedsItsBytes) {
  HashDigest digest;
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(i * 37 + 1);
  for (HashType type : {HashType::S256, HashType::BL2B}) {
    HashCalculator byDigest(type), byBytes(type);
    byDigest.addMessage(digest);
    byBytes.addMessage(digest.data(), digest.size());
    EXPECT_EQ(finalizeHex(byDigest), finalizeHex(byBytes));
    EXPECT_EQ(byDigest.getHashType(), type);
  }
}

TEST_F(HashCalculatorTest, FinalizeOnceThenNoMoreMessages) {
  HashCalculator calculator(HashType::S256);
  calculator.addMessage("abc", 3);
  const HashCode first = calculator.finalize();
  EXPECT_EQ(toHex(first.digest()), kAbcSha256);
  EXPECT_EQ(calculator.finalize(), first);
  EXPECT_FALSE(ErrorStack::instance().hasError());

  calculator.addMessage("more", 4);
  expectAssertion("cannot reuse HashCalculator that has been finalized(1)");
  calculator.addMessage(first);
  expectAssertion("cannot reuse HashCalculator that has been finalized(2)");
  EXPECT_EQ(calculator.finalize(), first);
  EXPECT_EQ(calculator.result(), first);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(HashCalculatorTest, ResultBeforeFinalize) {
  HashCalculator calculator(HashType::BL2B);
  calculator.addMessage("abc", 3);
  EXPECT_EQ(calculator.result(), HashCode::MissingHash0);
  expectAssertion("HashCalculator result is not ready");
  // The misuse changed nothing: the message is still open and whole.
  EXPECT_EQ(finalizeHex(calculator), kAbcBlake);
}

TEST_F(HashCalculatorTest, CreateRefusesTypesWithoutCalculator) {
  const std::pair<int, const char*> cases[] = {
      {0, "Invalid hash type."},
      {3, "Internal error: Hash type out of bounds."},
      {7, "Internal error: Hash type out of bounds."},
      {255, "Internal error: Hash type out of bounds."},
  };
  for (const auto& [number, text] : cases) {
    EXPECT_EQ(HashCalculator::Create(static_cast<HashType>(number)), nullptr) << number;
    expectAssertion(text);
  }
}

TEST_F(HashCalculatorTest, CreateAndDestroy) {
  IHashCalculator* sha = HashCalculator::Create(HashType::S256);
  IHashCalculator* blake = HashCalculator::Create(HashType::BL2B);
  ASSERT_NE(sha, nullptr);
  ASSERT_NE(blake, nullptr);
  EXPECT_NE(dynamic_cast<SHA256Calculator*>(sha), nullptr);
  EXPECT_NE(dynamic_cast<BlakeHashCalculator*>(blake), nullptr);
  HashCalculator::Destroy(sha);
  HashCalculator::Destroy(blake);
  EXPECT_FALSE(ErrorStack::instance().hasError());
}

TEST_F(HashCalculatorTest, DestroyRefusesWhatCreateDidNotMake) {
  HashCalculator::Destroy(nullptr);
  expectAssertion("Internal error: HashCalculator::Destroy called with nullptr");

  Keccak256Calculator* keccak = new Keccak256Calculator;
  HashCalculator::Destroy(keccak);
  expectAssertion("Internal error: HashCalculator::Destroy called with invalid pointer");
  keccak->update("abc", 3);  // still alive: Destroy released nothing
  std::array<uint8_t, 32> out;
  keccak->digest(out.data());
  EXPECT_EQ(toHex(out), kAbcKeccak);
  delete keccak;
}

// A holder for CNST has no calculator: the failure is passed on with a note, later uses
// are refused, and its destruction reports nothing.
TEST_F(HashCalculatorTest, ConstructionForConstantType) {
  {
    HashCalculator calculator(HashType::CNST);
    EXPECT_EQ(calculator.getHashType(), HashType::CNST);
    const std::string log = takeLog();
    EXPECT_EQ(log.rfind("hash_calculator:", 0), 0u) << log;
    EXPECT_NE(log.find(": ASSERT_FAILED: Invalid hash type.\n"), std::string::npos) << log;
    EXPECT_EQ(barrierNotes(log), 1u) << log;

    calculator.addMessage("abc", 3);
    expectAssertion("HashCalculator holds no calculator: its construction failed");
    EXPECT_EQ(calculator.finalize(), HashCode::MissingHash0);
    expectAssertion("HashCalculator holds no calculator: its construction failed");
  }
  EXPECT_FALSE(ErrorStack::instance().hasError());
  EXPECT_TRUE(LogAccumulator::current().empty());
}

// Entered while an error is pending, every function adds the note and returns its
// failure value; nothing is fed, so the message is unchanged afterwards.
TEST_F(HashCalculatorTest, PendingErrorStopsEveryFunction) {
  HashCalculator calculator(HashType::S256);
  calculator.addMessage("ab", 2);
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "an earlier failure");

  calculator.addMessage("xyz", 3);
  calculator.addMessage(HashCode::MissingHash0);
  EXPECT_EQ(calculator.finalize(), HashCode::MissingHash0);
  EXPECT_EQ(HashCalculator::Create(HashType::S256), nullptr);
  {
    HashCalculator late(HashType::BL2B);  // holds no calculator and releases nothing
  }
  const std::string log = takeLog();
  EXPECT_EQ(log.rfind("test:1: ASSERT_FAILED: an earlier failure\n", 0), 0u) << log;
  // addMessage twice, finalize, Create and the constructor.
  EXPECT_EQ(barrierNotes(log), 5u) << log;

  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "another failure");
  EXPECT_EQ(calculator.result(), HashCode::MissingHash0);
  EXPECT_EQ(barrierNotes(takeLog()), 1u);

  calculator.addMessage("c", 1);
  EXPECT_EQ(finalizeHex(calculator), kAbcSha256);
}

// Releasing is not stopped by a pending error: a failed hashing releases its calculators.
TEST_F(HashCalculatorTest, DestroyWhileErrorPending) {
  IHashCalculator* calculator = HashCalculator::Create(HashType::BL2B);
  ErrorStack::instance().signalError<CEvalError>("test", 1, "an earlier failure");
  HashCalculator::Destroy(calculator);  // the leak checker of the sanitizer build judges this
  EXPECT_EQ(takeLog(), "EVAL_ERROR: an earlier failure\n");
}

// Create takes the current allocator; Destroy gives the block back to that one, even when
// another allocator has become current in between.
TEST_F(HashCalculatorTest, CalculatorsGoBackToTheAllocatorThatMadeThem) {
  RecordingAllocator* recording = new RecordingAllocator;
  tarvo::allocator keep(recording);
  IHashCalculator* calculator;
  {
    AllocatorScope scope(recording);
    calculator = HashCalculator::Create(HashType::BL2B);
  }
  ASSERT_NE(calculator, nullptr);
  EXPECT_EQ(recording->liveCount(), 1);
  EXPECT_EQ(recording->m_requests.size(), 1u);
  HashCalculator::Destroy(calculator);
  EXPECT_EQ(recording->liveCount(), 0);
  ASSERT_EQ(recording->m_returned.size(), 1u);
  EXPECT_EQ(recording->m_returned[0], static_cast<void*>(calculator));

  // A calculator that Create did not make is refused, whatever its class.
  SHA256Calculator local;
  HashCalculator::Destroy(&local);
  expectAssertion("Internal error: HashCalculator::Destroy called with invalid pointer");

  // A refused allocation is passed on; nothing is left behind.
  recording->m_refuse = true;
  {
    AllocatorScope scope(recording);
    EXPECT_EQ(HashCalculator::Create(HashType::S256), nullptr);
  }
  const std::string log = takeLog();
  EXPECT_EQ(log.rfind("EVAL_ERROR: Recording allocator refused ", 0), 0u) << log;
  EXPECT_EQ(recording->liveCount(), 0);
}

// ---- HashAccumulator ----------------------------------------------------------------------

TEST_F(HashCalculatorTest, AccumulatorFeedsLikeTheCalculator) {
  const HashCode code("00ff", HashCode::Metadata(HashType::S256), true);
  HashAccumulator accumulator(HashType::BL2B);
  HashCalculator calculator(HashType::BL2B);
  accumulator.addMessage("abc", 3);
  accumulator.addMessage(code);
  calculator.addMessage("abc", 3);
  calculator.addMessage(code.digest().data(), 32);
  EXPECT_EQ(accumulator.getHashType(), HashType::BL2B);
  const HashCode result = accumulator.finalize();
  EXPECT_EQ(toHex(result.digest()), finalizeHex(calculator));
  EXPECT_EQ(result.metadata(), HashCode::Metadata(HashType::BL2B));
  EXPECT_EQ(toHex(accumulator.finalize().digest()), toHex(result.digest()));
  EXPECT_FALSE(ErrorStack::instance().hasError());

  accumulator.addMessage("x", 1);
  expectAssertion("cannot reuse HashCalculator that has been finalized(1)");
  accumulator.addMessage(code);
  expectAssertion("cannot reuse HashCalculator that has been finalized(2)");
}

// A forced code, digest and metadata, is the result; what was fed is disregarded and
// nothing more is accepted. A later force replaces the first.
TEST_F(HashCalculatorTest, ForcedAccumulator) {
  const HashCode forced("1234", HashCode::Metadata(HashType::S256), true);
  const HashCode other("5678", HashCode::Metadata(HashType::CNST, VersionNumber{2, 0}), true);
  HashAccumulator accumulator(HashType::BL2B);
  accumulator.addMessage("abc", 3);
  accumulator.setForceResult(forced);
  EXPECT_EQ(accumulator.getHashType(), HashType::S256);

  accumulator.addMessage("abc", 3);
  expectAssertion("cannot reuse the hash accumulator after forced result has been set(1)");
  accumulator.addMessage(other);
  expectAssertion("cannot reuse the hash accumulator after forced result has been set(2)");

  HashCode result = accumulator.finalize();
  EXPECT_EQ(toHex(result.digest()), toHex(forced.digest()));
  EXPECT_EQ(result.metadata(), forced.metadata());

  accumulator.setForceResult(other);
  result = accumulator.finalize();
  EXPECT_EQ(toHex(result.digest()), toHex(other.digest()));
  EXPECT_EQ(result.metadata(), other.metadata());
  EXPECT_EQ(accumulator.getHashType(), HashType::CNST);
  EXPECT_FALSE(ErrorStack::instance().hasError());

  // While an error is pending a forced accumulator only notes the barrier.
  ErrorStack::instance().signalError<CAssertFailed>("test", 1, "earlier");
  accumulator.addMessage("abc", 3);
  EXPECT_EQ(toHex(accumulator.finalize().digest()), toHex(HashCode::MissingHash0.digest()));
  const std::string log = takeLog();
  EXPECT_EQ(barrierNotes(log), 2u) << log;
  EXPECT_EQ(log.find("forced result"), std::string::npos) << log;
}

}  // namespace
