// The host facade: its holder, its message families, the clean error state after every
// failure (engine errors and standard exceptions alike), the entropy buffer wiped on every
// path, transactions on copies, direct calls, and the byte forms it hands out.
// A program of its own: the environment fixes the process test mode (off) for good.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "domains/immutable_dictionary.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "general/run_budget.h"
#include "eval/lambda_wrapper.h"
#include "eval/packet_bytes.h"
#include "eval/tarvo_wrap.h"
#include "general/native_stack.h"
#include "general/serialization/s_annotations.h"
#include "support/allocator_scope.h"
#include "support/error_state.h"
#include "support/hostile_programs.h"
#include "support/recording_allocator.h"
#include "support/thread_stack.h"
#include "support/tree_builder.h"
#include "support/unit_builder.h"
#include "support/unit_fixtures.h"

namespace {

// Two digits make a byte, so this is 256 bytes of entropy, the size of the buffer the wipe test
// checks. A string two digits shorter is refused as an entropy parse error.
const std::string kHex512(512, 'a');

// Checks both halves of the error state, because either one alone would reach the next call: a
// pending flag with an empty log, or leftover lines with no flag.
bool cleanState() { return !FlagStack::instance().m_errorPending && LogAccumulator::current().empty(); }

// Builds the string from pointer and length, so it does not depend on a terminating zero and keeps
// zero bytes inside the text.
std::string plain(const tarvo::basic_string<char>& t) { return std::string(t.raw_data(), t.length().v()); }

// rfind with position 0 can match only at index 0, so the rest of the text is not searched. An
// empty prefix matches any text, which the entropy table uses for rows whose message is checked
// separately.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Every entropy buffer the facade wipes, as it looked right after the wipe.
std::vector<std::vector<unsigned char>> g_wiped;
// Copies the bytes at the moment of the call, since the buffer belongs to the facade and may be
// gone by the time the test looks at it.
void recordWipe(const unsigned char* buffer, unsigned long size) { g_wiped.emplace_back(buffer, buffer + size); }

// Base of the facade tests. The helpers build inputs that belong to no packet, so a test decides
// for itself when a packet comes into play.
class FacadeTest : public ErrorStateTest {
 protected:
  // GoogleTest runs this once per suite, so it runs again for TransactionFacadeTest, which
  // inherits it. Both suites ask for the same mode: test mode off.
  static void SetUpTestSuite() { TW_Environment::init(false); }

  // A failure is recorded but does not stop the test; the caller then goes on with a context whose
  // creation failed.
  TW_PacketContext emptyPacket(bool secure = false) {
    TW_PacketContext context;
    EXPECT_EQ(TW_Environment::EmptyPacket(context, secure), "");
    return context;
  }
  // The value gets an empty packet holder. It can be compared, hashed and serialized, but Reduce
  // on it answers that the associated packet is not valid.
  static TW_Value integer(long long n) {
    TW_Value v;
    v.ResetFromNumber(n, PtrWrap<tarvo::Handle<Packet>>());
    return v;
  }
  // ExecuteTransaction demands a time stamp outside test mode. An integer in its place is refused,
  // as the row "transaction: no time" shows.
  static TW_Value timeNow() {
    TW_Value v;
    TW_Environment::SystemTime(v);
    return v;
  }
};

// ---- the holder -----------------------------------------------------------------------

TEST_F(FacadeTest, PtrWrapTable) {
  // Each operation from a full and from an empty source, on a full target.
  struct Case {
    const char* name;
    void (*op)(PtrWrap<HashCode>& target, PtrWrap<HashCode>& source);
    // fromFull says whether the source is filled before the operation. The other two flags are
    // what must hold after it.
    bool fromFull, targetFull, sourceFull;
  };
  // The two values differ, so comparing the target's content tells whether it kept its own value
  // or took the source's.
  const HashCode a = tree::hashID(1), b = tree::hashID(2);
  // reset_ptr and dup leave the source full, while move empties it. From an empty source all three
  // empty the target rather than leave the old value there. The row for clear fills the source to
  // show that it stays untouched. Lambdas without captures convert to the plain function pointer
  // in op.
  const Case cases[] = {
      {"reset_ptr full", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.reset_ptr(s); }, true, true, true},
      {"reset_ptr empty", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.reset_ptr(s); }, false, false, false},
      {"dup full", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.dup(s); }, true, true, true},
      {"dup empty", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.dup(s); }, false, false, false},
      {"move full", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.move(s); }, true, true, false},
      {"move empty", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>& s) { t.move(s); }, false, false, false},
      {"clear", [](PtrWrap<HashCode>& t, PtrWrap<HashCode>&) { t.clear(); }, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtrWrap<HashCode> target, source;
    // The target is full in each row; otherwise the rows with an empty source could not show that
    // the old value is dropped.
    target.reset(a);
    if (c.fromFull) source.reset(b);
    c.op(target, source);
    EXPECT_EQ(!target.isNull(), c.targetFull);
    EXPECT_EQ(!source.isNull(), c.sourceFull);
    // Guards the dereference, since get() gives null for an empty holder. In the present rows a
    // full target goes with a full source, so b is expected; a would serve a row that leaves the
    // target alone.
    if (c.targetFull) {
      EXPECT_TRUE(*target.get() == (c.fromFull ? b : a));
    }
    // A copy is never the source's object.
    if (c.targetFull && c.sourceFull) {
      // Compares addresses, not contents: after a copy both holders contain equal values but must
      // own separate objects, or each would release the same one.
      EXPECT_NE(target.get(), source.get());
    }
  }
}

TEST_F(FacadeTest, PtrWrapReleasesToTheAllocatorThatMadeItAndDropsItsReference) {
  RecordingAllocator& maker = *new RecordingAllocator();
  RecordingAllocator& other = *new RecordingAllocator();
  // Declared ahead of the packet and the holders, so these two are destroyed after them, when
  // nothing can still need to return a block.
  const tarvo::allocator keepMaker(&maker), keepOther(&other);
  // Made outside any AllocatorScope, so releasing the packet itself adds nothing to the lists of
  // maker or other.
  tarvo::Handle<Packet> packet(tarvo::allocator()->allocate_and_construct<Packet>(1));
  void* block = nullptr;
  {
    PtrWrap<tarvo::Handle<Packet>> holder;
    {
      // The block is allocated while maker is the current allocator, and this scope closes before
      // clear runs under other. The release therefore has to find the allocator that made the
      // block, not the current one.
      AllocatorScope scope(&maker);
      holder.reset(packet);
      block = holder.get();
    }
    // One reference is the local handle, the other is the handle copied into the holder.
    EXPECT_EQ(packet->refCount(), 2);
    AllocatorScope scope(&other);
    holder.clear();
    holder.clear();  // idempotent
  }
  EXPECT_EQ(packet->refCount(), 1);
  // Exactly one return, although clear ran twice and the holder's destructor ran after that. A
  // second entry would mean a double release.
  ASSERT_EQ(maker.m_returned.size(), 1u);
  EXPECT_EQ(maker.m_returned[0], block);
  EXPECT_TRUE(other.m_returned.empty());

  // A facade object that goes away releases what it holds.
  {
    // No clear here: the destructor of the value has to give up the packet reference, which takes
    // the count from 2 back to 1.
    TW_Value value;
    value.packet.reset(packet);
    value.value.reset(Create::NewInteger(3LL));
    EXPECT_EQ(packet->refCount(), 2);
  }
  EXPECT_EQ(packet->refCount(), 1);

  // A handed-out byte form goes back to the allocator it came from.
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  {
    AllocatorScope scope(&maker);
    ASSERT_EQ(integer(5).Serialize(bytes, size), "");
  }
  // Counted here and not assumed to be a fixed number, because maker already has the holder's
  // block and may have got back temporary blocks from Serialize.
  const size_t before = maker.m_returned.size();
  // Only the pointer is passed, and maker's scope has ended, so the allocator must be found from
  // the block itself.
  TW_Environment::deallocate(bytes);
  EXPECT_EQ(maker.m_returned.size(), before + 1);
  // Null must be accepted: other tests here call deallocate on a pointer that may still be null.
  TW_Environment::deallocate(nullptr);
}

TEST_F(FacadeTest, ValueAssignmentAndMove) {
  TW_Value v = integer(7);
  // Assigning through a second name for v is still self-assignment. An assignment that released
  // its target before copying the source would lose the 7.
  TW_Value& same = v;
  v = same;
  ASSERT_FALSE(v.value.isNull());
  EXPECT_TRUE(*v.value.get() == Create::NewInteger(7LL));
  TW_Value moved(std::move(v));
  // Reading v after the move is intended: a moved-from holder is null, just as in the "move" rows
  // of the PtrWrap table.
  EXPECT_TRUE(v.value.isNull());
  EXPECT_FALSE(moved.value.isNull());
  TW_Value copy;
  copy = moved;
  EXPECT_TRUE(*copy.value.get() == *moved.value.get());
  // Equal contents in separate objects: assignment copies, and both holders stay full.
  EXPECT_NE(copy.value.get(), moved.value.get());
}

// ---- message families -----------------------------------------------------------------

TEST_F(FacadeTest, EmptyHoldersAnswerWithTheirOwnTextsAndTouchNothing) {
  // A context with no packet. Its calls must answer with the packet message, which names the
  // method, before they look at any argument.
  const TW_PacketContext none;
  TW_PacketContext full = emptyPacket();
  TW_Value out, empty, one = integer(1);
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  int64_t n = 0;
  bool flag = false;
  tarvo::basic_string<unsigned char> binary;
  std::string text;
  std::vector<std::string> names;
  std::vector<TW_Value> keys;
  const std::vector<TW_Value> args;
  const std::string packet = "Tarvo packet is invalid in ";
  const std::string tail = ", did you miss an earlier error?";
  const std::string value = "Tarvo value is invalid, did you miss an earlier error?";
  // The calls run in row order while the array is built, and the loop compares afterwards. They
  // share out and bytes, so no row may succeed in filling them. The length 2^32 + 5 would be 5 if
  // cut to 32 bits and would pass as a legal length, so its refusal shows the check is made on all
  // 64 bits.
  const std::pair<std::string, std::string> cases[] = {
      {none.GetHash(out), packet + "GetHash" + tail},
      {none.GetCodeID(out), packet + "GetCodeID" + tail},
      {none.GetContainerID(out), packet + "GetContainerID" + tail},
      {none.Serialize(bytes, size), packet + "Serialize" + tail},
      {none.NilObject(out), packet + "NilObject" + tail},
      {none.CreateDictionary(out), packet + "CreateDictionary" + tail},
      {none.ParseValueFromJSON(out, "{}"), packet + "ParseValueFromJSON" + tail},
      {none.NewBinaryFromHex(out, ""), packet + "NewBinaryFromHex" + tail},
      {none.NewBinaryFromBuffer(out, nullptr, 0), packet + "NewBinaryFromBuffer" + tail},
      {none.ParseValue(out, one), packet + "ParseValue" + tail},
      {none.TransactionsList(names), packet + "TransactionList" + tail},
      {none.GetFunction(out, "f"), packet + "GetFunction" + tail},
      {none.ExecuteFunction(out, "f", args), packet + "ExecuteFunction1" + tail},
      {none.ExecuteFunction(out, one, args), packet + "ExecuteFunction2" + tail},
      {none.ExecuteTransaction(out, one, kHex512, one), packet + "ExecuteTransaction" + tail},
      {full.ExecuteTransaction(out, empty, kHex512, timeNow()), value},
      {full.ExecuteTransaction(out, one, kHex512, empty), value},
      {full.ParseValue(out, empty), value},
      {full.ExecuteFunction(out, empty, args), "Failed to execute function, the function value is not set"},
      {full.ExecuteFunction(out, "_crypto_sha256", {empty}), value},
      {empty.ToInt(n), value},
      {empty.ToBool(flag), value},
      {empty.IsNil(flag), value},
      {empty.Visualize(text), value},
      {empty.Serialize(bytes, size), value},
      {empty.GetHash(out), value},
      {empty.GetKeys(keys), value},
      {empty.Reduce(one, out), value},
      {empty.ToBinary(binary), "Tarvo Value is invalid, did you miss an earlier error?"},
      {empty.Equals(flag, one), "Left-hand side tarvo value is invalid, did you miss an earlier error?"},
      {one.Less(flag, empty), "Right-hand side tarvo value is invalid, did you miss an earlier error?"},
      {one.Reduce(empty, out), "Reducer value is invalid, did you miss an earlier error?"},
      {one.Mutate(empty, one, out), "Reducer value is invalid, did you miss an earlier error?"},
      {one.Mutate(one, one, out), "Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received INTEGER"},
      {one.Mutate(one, empty, out), value},
      {[] {
         // Nil needs a step of its own before the call, hence the lambda. A holder set to nil is
         // not an empty holder: GetKeys refuses it for its domain, not with the text for an
         // invalid value.
         TW_Value nil;
         nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
         std::vector<TW_Value> none;
         return nil.GetKeys(none);
       }(),
       "Invalid value domain. Expected IMMUTABLE_DICTIONARY, but received %%NIL"},
      {one.ToBinary(binary), "Failed to conver tarvo value to binary. Invalid domain."},
      {one.Reduce(one, out),
       "Packet associated with this value is not valid, the value can not be reduced without an associated packet "
       "context"},
      {TW_Environment::GetRandomBytes(out, 0), "Length of random bytes is expected to be greater than 0."},
      {TW_Environment::GetRandomBytes(out, (int64_t{1} << 32) + 5), "Maximum length of random bytes is 256."},
      {full.NewBinaryFromHex(out, "abc"), "Invalid hex string length. Expected to be even."},
  };
  for (const auto& [got, expected] : cases) {
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(cleanState()) << logText();
  }
  // None of the refused calls may have written a result, so both outputs still have their starting
  // values.
  EXPECT_TRUE(out.value.isNull());
  EXPECT_EQ(bytes, nullptr);
}

TEST_F(FacadeTest, EngineFailuresCarryTheLogOnceAndLeaveTheStateClean) {
  TW_PacketContext context = emptyPacket();
  TW_Value out;
  // Three failures in a row with no reset by the test in between, so whatever one of them left
  // behind would show up in the next message or in the state check.
  const std::pair<std::string, std::string> cases[] = {
      {context.NewBinaryFromHex(out, "zz"), "While parsing hex string: "},
      {TW_Environment::ParseTime(out, "yesterday"), "While parsing time: "},
      {context.ParseValue(out, [&] {
         // "0011" is valid hex and gives a two-byte binary, so this step succeeds and the failure
         // comes from reading those bytes as a serialized value.
         TW_Value b;
         context.NewBinaryFromHex(b, "0011");
         return b;
       }()),
       "while parsing tarvo structure: "},
  };
  for (const auto& [got, prefix] : cases) {
    EXPECT_TRUE(startsWith(got, prefix)) << got;
    // The message must go on past the prefix, since the engine's log is what gives the reason.
    EXPECT_GT(got.size(), prefix.size());
    EXPECT_TRUE(cleanState()) << logText();
  }
  // The next failure's message holds its own lines only.
  const std::string second = context.NewBinaryFromHex(out, "0z");
  EXPECT_EQ(second.find("Invalid character in hex string\n"), std::string::npos) << second;
  // "zz" fails on the first digit of its pair and "0z" on the second. The two cases have different
  // texts, so the text tells which call a line came from.
  EXPECT_NE(second.find("Invalid character in hex string (second half)"), std::string::npos) << second;
}

// An allocator that throws, to reach the facade's handler for standard exceptions.
class ThrowingAllocator : public tarvo::IAllocatorBase {
 protected:
  // Throws before any block exists, so nothing from here ever needs to be returned. The exception
  // comes from inside the engine, where the facade's handler has to catch it.
  void* allocate_impl(uint64_t) override { throw std::runtime_error("allocator gave up"); }
  void deallocate_impl(void* block) override { std::free(block); }
};

TEST_F(FacadeTest, AStandardExceptionBecomesItsMessageAndTheStateIsReset) {
  TW_PacketContext context = emptyPacket();
  TW_Value out;
  // Puts a line in the log before the failing call. The exact comparison of the message below
  // proves that the line is not reported as part of this failure, and the state check proves that
  // it is gone.
  LogAccumulator::current().stream() << "a line left by someone\n";
  ThrowingAllocator* throwing = new ThrowingAllocator();
  const tarvo::allocator keep(throwing);
  std::string message;
  {
    // The scope covers just the call under test. The context was made before it, with an allocator
    // that works.
    AllocatorScope scope(throwing);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    message = context.NewBinaryFromBuffer(out, bytes, sizeof bytes);
  }
  EXPECT_EQ(message, "std::exception: While creating new vorn binary: allocator gave up");
  EXPECT_TRUE(cleanState()) << logText();
  // The allocation failed before there was a value to hand out, so the holder stays empty.
  EXPECT_TRUE(out.value.isNull());
}

// An allocator that throws a text of several lines.
class ThrowingLinesAllocator : public ThrowingAllocator {
 protected:
  // Ends in two newlines, so the text also has an empty line that must not turn into a trailing
  // separator.
  void* allocate_impl(uint64_t) override { throw std::runtime_error("allocator\ngave up\n\n"); }
};

// A message is one line: the log's lines (an error and the notes that trace it outward) and
// an exception's, joined by "; ", with nothing after the last.
TEST_F(FacadeTest, AMessageIsOneLine) {
  TW_PacketContext context = emptyPacket();
  TW_Value out;
  // One byte is too little for a unit, so the failure starts in the stream reader and is noted
  // again further out. That gives a log of more than one line to join.
  const std::string junk = "x";
  TW_EvaluationUnit unit;
  const std::string loaded =
      TW_EvaluationUnit::LoadFromContents(unit, reinterpret_cast<const unsigned char*>(junk.data()), junk.size());
  EXPECT_EQ(loaded.find('\n'), std::string::npos) << loaded;
  // The text before "; " ends one log line and the text after it starts the next, so finding them
  // together shows the lines were joined and not dropped.
  EXPECT_NE(loaded.find(" instead; s_core_safebinary:"), std::string::npos) << loaded;
  EXPECT_TRUE(cleanState()) << logText();

  ThrowingLinesAllocator* throwing = new ThrowingLinesAllocator();
  const tarvo::allocator keep(throwing);
  std::string message;
  {
    AllocatorScope scope(throwing);
    const unsigned char bytes[4] = {1, 2, 3, 4};
    message = context.NewBinaryFromBuffer(out, bytes, sizeof bytes);
  }
  // "allocator", newline, "gave up" and two more newlines become "allocator; gave up": the inner
  // break is a separator, the trailing ones vanish.
  EXPECT_EQ(message, "std::exception: While creating new vorn binary: allocator; gave up");
  EXPECT_TRUE(cleanState()) << logText();
}

// ---- the entropy buffer ---------------------------------------------------------------

TEST_F(FacadeTest, EntropyIsWipedOnEveryPath) {
  // The hook is static and outlives this test, so it is set back to null once the calls are done.
  TW_Environment::s_entropyWipeHook = &recordWipe;
  // A depth of 200 and 100,000 steps make the endless recursion stop early. The real limits are
  // restored after the table.
  EvaluationLimits::instance().setForTesting(200, 100000);
  TW_EvaluationUnit good, failing, none;
  good.hash.reset(units::load(unit_fixtures::sharing())->hash);
  // This unit loads without trouble and fails only when "main" runs, so the entropy has already
  // been taken in when the error comes.
  failing.hash.reset(units::load(unit_fixtures::endlessRecursion())->hash);
  ASSERT_TRUE(cleanState()) << logText();
  TW_PacketContext full = emptyPacket();
  TW_Value nil, out;
  nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
  const TW_Value time = timeNow(), notTime = integer(4);
  // The length stays right and only one digit is bad. Index 3 is the second digit of the second
  // pair, so the first pair still decodes before parsing fails.
  std::string digits = kHex512;
  digits[3] = 'g';
  struct Case {
    const char* name;
    std::string message;
    const char* prefix;
  };
  // Emptied just before the table, because the count at the end must match the calls made there
  // and nothing from the setup.
  g_wiped.clear();
  TW_PacketContext made;
  // The calls run while this array is built, so the hook and the limits must already be set. Rows
  // 1 and 2 have an empty prefix that matches anything and are checked by index below, so
  // reordering the rows means changing those indices. The row "too short" passes 510 digits
  // instead of 512.
  const Case cases[] = {
      {"create: bad digits", TW_Environment::CreatePacket(made, good, "s", digits, time, false, nil),
       "while parsing entropy string: "},
      {"create: main fails", TW_Environment::CreatePacket(made, failing, "s", kHex512, time, false, nil), ""},
      {"create: success", TW_Environment::CreatePacket(made, good, "s", kHex512, time, false, nil), ""},
      {"transaction: too short", full.ExecuteTransaction(out, nil, kHex512.substr(2), time),
       "while parsing entropy string: "},
      {"transaction: no time", full.ExecuteTransaction(out, nil, kHex512, notTime),
       "Expected time stamp while executing transaction in non-test mode"},
      {"transaction: no decoder", full.ExecuteTransaction(out, nil, kHex512, time), "while executing transaction: "},
  };
  EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
  TW_Environment::s_entropyWipeHook = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(startsWith(c.message, c.prefix)) << c.message;
  }
  EXPECT_FALSE(cases[1].message.empty());
  EXPECT_TRUE(cases[2].message.empty()) << cases[2].message;
  // One wipe per call, on failure as on success. A path that returned early without wiping would
  // leave the count short.
  ASSERT_EQ(g_wiped.size(), std::size(cases));
  for (const auto& buffer : g_wiped) {
    // The whole buffer is wiped, not just the part that was filled: even the call with a bad digit
    // must report all 256 bytes as zero.
    ASSERT_EQ(buffer.size(), 256u);
    EXPECT_EQ(buffer, std::vector<unsigned char>(256, 0));
  }
  EXPECT_TRUE(cleanState()) << logText();
}

// ---- the calling thread's stack --------------------------------------------------------

bool isRefusal(const std::string& message) {
  // needed() is in bytes; shifting right by 10 gives whole KiB, rounded down. Taking the figure
  // from the engine keeps this check right when the build's need changes.
  const std::string need = "The engine needs at least " + std::to_string(native_stack::needed() >> 10) +
                           " KiB of thread stack; this thread has ";
  // 9 is the length of " KiB left". The size test demands at least one character between the two
  // fixed parts, where the number stands, and it comes first so that size() - 9 cannot wrap around
  // on a short message.
  return startsWith(message, need) && message.size() > need.size() + 9 &&
         message.compare(message.size() - 9, 9, " KiB left") == 0;
}

// Recurses natively until the calling thread has less than below bytes of stack left, then
// runs body there.
[[gnu::noinline]] void descendBelow(size_t below, const std::function<void()>& body) {
  // Tested at the start of each level, so body runs with less than below bytes left, but not much
  // less: the last level passed the test with enough and used up just one frame.
  if (native_stack::left() < below) return body();
  // Each level uses at least these 4 KiB. Being volatile, the writes and reads of the array may
  // not be removed, so the frame keeps its size.
  volatile char pad[4096];
  pad[0] = 1;
  descendBelow(below, body);
  (void)pad[0];  // no tail call: the frame stays
}

// Every entry that can evaluate, read, write, hash, compare or print a value, on a thread of
// 1 MiB and of 256 KiB: each answers with the refusal before it touches anything, never a
// signal; on the main thread none of them does.
TEST_F(FacadeTest, EveryEntryThatCanRecurseRefusesAThreadWithTooLittleStackLeft) {
  // All inputs are prepared here, where there is stack enough. On the small stacks the calls that
  // make them would be refused themselves.
  TW_PacketContext full = emptyPacket();
  TW_EvaluationUnit unit;
  unit.hash.reset(units::load(unit_fixtures::sharing())->hash);
  TW_Value dictionary, one = integer(1), two = integer(2), serialized, function, nil;
  ASSERT_EQ(full.CreateDictionary(dictionary), "");
  unsigned char* valueBytes = nullptr;
  uint64_t valueSize = 0;
  ASSERT_EQ(one.Serialize(valueBytes, valueSize), "");
  // The serialized integer becomes a binary value for ParseValue. Its byte form is released right
  // after, so serialized must have its own copy.
  ASSERT_EQ(full.NewBinaryFromBuffer(serialized, valueBytes, valueSize), "");
  TW_Environment::deallocate(valueBytes);
  unsigned char* packetBytes = nullptr;
  uint64_t packetSize = 0;
  ASSERT_EQ(full.Serialize(packetBytes, packetSize), "");
  // Taken from the packet and so bound to it. Without a packet, Reduce would have a different
  // reason to fail.
  ASSERT_EQ(full.GetFunction(function, "_crypto_sha256"), "");
  nil.ResetNil(full.packet);
  const TW_Value time = timeNow();
  ASSERT_TRUE(cleanState()) << logText();

  TW_Value out;
  TW_PacketContext made;
  TW_EvaluationUnit loaded;
  std::vector<TW_Value> keys;
  unsigned char* bytes = nullptr;
  uint64_t size = 0;
  std::string text;
  bool flag = false;
  // The lambdas refer to the variables above, so one table serves the small stacks and the main
  // thread. Some rows, such as the missing paths and the four-byte unit, cannot succeed anywhere;
  // on the main thread they must simply fail for their ordinary reason.
  const struct {
    const char* name;
    std::function<std::string()> call;
  } entries[] = {
      {"Visualize", [&] { return dictionary.Visualize(text); }},
      {"value Serialize", [&] { return dictionary.Serialize(bytes, size); }},
      {"value GetHash", [&] { return dictionary.GetHash(out); }},
      {"Equals", [&] { return one.Equals(flag, two); }},
      {"Less", [&] { return one.Less(flag, two); }},
      {"Reduce", [&] { return function.Reduce(one, out); }},
      {"Mutate", [&] { return dictionary.Mutate(one, two, out); }},
      {"GetKeys", [&] { return dictionary.GetKeys(keys); }},
      {"unit LoadFromFile", [&] { return TW_EvaluationUnit::LoadFromFile(loaded, "/nonexistent/unit.vorno"); }},
      {"unit LoadFromContents", [&] { return TW_EvaluationUnit::LoadFromContents(loaded, packetBytes, 4); }},
      {"packet Serialize", [&] { return full.Serialize(bytes, size); }},
      {"packet LoadFromContents",
       [&] { return TW_PacketContext::LoadFromContents(made, packetBytes, packetSize); }},
      {"packet LoadFromFile", [&] { return TW_PacketContext::LoadFromFile(made, "/nonexistent/packet"); }},
      {"packet GetHash", [&] { return full.GetHash(out); }},
      {"ParseValue", [&] { return full.ParseValue(out, serialized); }},
      {"ParseValueFromJSON", [&] { return full.ParseValueFromJSON(out, "[[[1]]]"); }},
      {"ExecuteTransaction", [&] { return full.ExecuteTransaction(out, nil, kHex512, time); }},
      {"ExecuteFunction by name", [&] { return full.ExecuteFunction(out, "_crypto_sha256", {one}); }},
      {"ExecuteFunction by value", [&] { return full.ExecuteFunction(out, function, {one}); }},
      {"EmptyPacket", [&] { return TW_Environment::EmptyPacket(made, false); }},
      {"CreatePacket", [&] { return TW_Environment::CreatePacket(made, unit, "s", kHex512, time, false, nil); }},
  };
  for (const size_t stack : {size_t{1} << 20, size_t{256} << 10}) {
    SCOPED_TRACE(stack);
    // The answers are only gathered on the small stack and are checked after it is left, so the
    // assertions and their messages need no room there.
    std::vector<std::pair<std::string, bool>> answers;
    // A stack of exactly that size: a thread of a requested size may get a larger one.
    stackUsedBy(stack, [&] {
      for (const auto& e : entries) answers.emplace_back(e.call(), cleanState());
    });
    // Must hold before the loop, which uses the same index for answers and entries.
    ASSERT_EQ(answers.size(), std::size(entries));
    for (size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(entries[i].name);
      EXPECT_TRUE(isRefusal(answers[i].first)) << answers[i].first;
      // What is left is counted from the entry: less than the thread has.
      const std::string kib = answers[i].first.substr(answers[i].first.rfind("has ") + 4);
      // stoul stops at the first character that is not a digit, so "250 KiB left" gives 250. The
      // comparison is strict, as the calls leading to the entry have used some of the stack
      // already.
      EXPECT_LT(std::stoul(kib), stack >> 10);
      EXPECT_TRUE(answers[i].second);
    }
    // A refused call returns before it writes, so after all the entries the shared outputs are as
    // they started.
    EXPECT_TRUE(out.value.isNull());
    EXPECT_TRUE(made.packet.isNull());
    EXPECT_TRUE(loaded.hash.isNull());
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(bytes, nullptr);
    EXPECT_TRUE(text.empty());
  }
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    // Success is not required here, only that the answer is not the stack refusal.
    EXPECT_FALSE(isRefusal(e.call()));
    TW_Environment::deallocate(bytes);  // both Serialize entries write it
    // Back to null, because most entries do not write bytes and the next pass would otherwise
    // release the same block again.
    bytes = nullptr;
    // Rows that are meant to fail must not affect the ones after them.
    clearErrorState();
  }
  TW_Environment::deallocate(bytes);
  // Released only now, because the entries that load a unit or a packet read from it until the
  // loop is over.
  TW_Environment::deallocate(packetBytes);
  EXPECT_TRUE(TW_Environment::stackRefusal().empty());
}

// What is left counts, not the thread's size: on a thread with room to spare, the endless
// recursion entered just above the need runs to its depth bound, and entered just below it
// (native recursion first) is refused; never a signal.
TEST_F(FacadeTest, TheStackLeftAtTheEntryDecidesNotTheThreadsSize) {
  TW_EvaluationUnit unit;
  unit.hash.reset(units::load(unit_fixtures::endlessRecursion())->hash);
  TW_Value nil;
  nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
  const TW_Value time = timeNow();
  const size_t need = native_stack::needed();
  // Results are kept outside the lambda and checked once the special stack has been left.
  std::string above, below, refusedInit;
  size_t leftAbove = 0;
  // 2 MiB more than the need, so the thread as a whole is large enough in both halves and only the
  // depth at which the call is made differs.
  runOnStack(need + (size_t{2} << 20), [&] {
    // Stops with less than need + 32 KiB left. The last frame took little more than 4 KiB, so some
    // 28 KiB above the need remain for the call itself.
    descendBelow(need + (size_t{32} << 10), [&] {
      leftAbove = native_stack::left();
      TW_PacketContext made;
      above = TW_Environment::CreatePacket(made, unit, "s", kHex512, time, false, nil);
    });
    // Same thread and same call, but entered after native recursion has gone below the need, so
    // the answer must be the refusal.
    descendBelow(need, [&] {
      TW_PacketContext made;
      below = TW_Environment::CreatePacket(made, unit, "s", kHex512, time, false, nil);
      refusedInit = TW_Environment::stackRefusal();
    });
  });
  // Checks the set-up: had the descent gone below the need, the first call would have been refused
  // and would say nothing about the recursion.
  EXPECT_GE(leftAbove, need);
  // The run went down to the engine's own depth bound and ended as an ordinary error, which is
  // what the demanded stack is for.
  EXPECT_NE(above.find("Evaluation depth limit exceeded"), std::string::npos) << above;
  EXPECT_TRUE(isRefusal(below)) << below;
  EXPECT_TRUE(isRefusal(refusedInit)) << refusedInit;
  EXPECT_TRUE(cleanState()) << logText();
}

// ---- packet creation ------------------------------------------------------------------

TEST_F(FacadeTest, CreatePacketRunsTheUnitItIsGivenAndNamesItsSeries) {
  // Two units named "main": each binds g to its own number.
  using namespace unit_fixtures;
  TW_EvaluationUnit first, second;
  // Both units have the same name, so a lookup by name could pick the wrong one. The value of g, 1
  // or 2, shows which unit really ran.
  first.hash.reset(units::load(units::make("main", bind("g", unit_fixtures::integer(1, 1), 1)))->hash);
  second.hash.reset(units::load(units::make("main", bind("g", unit_fixtures::integer(2, 1), 1)))->hash);
  ASSERT_TRUE(cleanState()) << logText();
  TW_Value nil, g, id1, id2, id3, code;
  nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
  TW_PacketContext a, b, c;
  ASSERT_EQ(TW_Environment::CreatePacket(a, first, "series", kHex512, timeNow(), false, nil), "");
  ASSERT_EQ(a.GetFunction(g, "g"), "");
  EXPECT_TRUE(*g.value.get() == Create::NewInteger(1LL));
  ASSERT_EQ(a.GetCodeID(code), "");
  // The code id a packet reports is the hash of the unit it was created from.
  EXPECT_TRUE(*code.value.get() == Create::NewHashCode(*first.hash.get()));

  ASSERT_EQ(TW_Environment::CreatePacket(b, second, "series", kHex512, timeNow(), false, nil), "");
  // b has a different unit from a but the same series, and c has the unit of b but an empty
  // series. Equal ids for a and b and different ones for a and c show that the id follows the
  // series name.
  ASSERT_EQ(TW_Environment::CreatePacket(c, second, "", kHex512, timeNow(), false, nil), "");
  ASSERT_EQ(a.GetContainerID(id1), "");
  ASSERT_EQ(b.GetContainerID(id2), "");
  ASSERT_EQ(c.GetContainerID(id3), "");
  EXPECT_TRUE(*id1.value.get() == *id2.value.get());
  EXPECT_FALSE(*id1.value.get() == *id3.value.get());
  std::string text;
  ASSERT_EQ(id1.Visualize(text), "");
  // The id prints as 64 upper-case hex digits, which is 32 bytes.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text;

  // Outside test mode a program's packet needs entropy; an empty packet does not.
  TW_PacketContext refused;
  const std::string message = TW_Environment::CreatePacket(refused, first, "s", "", timeNow(), false, nil);
  EXPECT_TRUE(startsWith(message, "while creating new packet: ")) << message;
  EXPECT_NE(message.find("initEntropyBuffer in nontest mode, but no entropy supplied"), std::string::npos);
  EXPECT_TRUE(refused.packet.isNull());
  // This holder has no hash at all, which is a different refusal from a hash that is set but
  // unknown.
  TW_EvaluationUnit unloaded;
  EXPECT_EQ(TW_Environment::CreatePacket(refused, unloaded, "s", kHex512, timeNow(), false, nil),
            "Source evaluation unit not initialized");
  // A holder naming a hash nothing registered: the packet would claim code that cannot run.
  TW_EvaluationUnit stranger;
  stranger.hash.reset(tree::hashID(0x5D));
  const tarvo::basic_string<char> digits = HexPrint(tree::hashID(0x5D).data(), HashCode::kDigestSize);
  // The message must name the hash in the form HexPrint gives, and the packet holder must stay
  // empty.
  EXPECT_EQ(TW_Environment::CreatePacket(refused, stranger, "s", kHex512, timeNow(), false, nil),
            "Eval unit with hash " + std::string(digits.raw_data(), digits.length().v()) + " was not found");
  EXPECT_TRUE(refused.packet.isNull());
  EXPECT_TRUE(cleanState()) << logText();
}

// ---- transactions ---------------------------------------------------------------------

// A packet whose decoder reads the envelope's "name"; "add" adds its argument to the global
// n and "peek" (read-only) returns n; "hog" and "spin" run into the memory and step budgets.
class TransactionFacadeTest : public FacadeTest {
 protected:
  // Builds the packet directly and not through CreatePacket, so its globals and transactions can
  // be native scripts. Each test gets a fresh one.
  void SetUp() override {
    FacadeTest::SetUp();
    // Sets the first byte to 9 and the rest to zero. The tests need fixed entropy of the full 256
    // bytes here, not random bytes.
    unsigned char bytes[256] = {9};
    CarryEntropy entropy(bytes, sizeof bytes);
    tarvo::Handle<Packet> p(tarvo::allocator()->allocate_and_construct<Packet>(1, GlobalID(), tree::hashID(3),
                                                                                entropy, false));
    ASSERT_TRUE(p) << logText();
    // The start value the tests count from: one "add" on this packet gives 15, one "bump" gives
    // 11.
    p->updateGlobal(tree::text("n"), Create::NewInteger(10LL));
    p->updateGlobal(tree::text("::__t_wrapper::process_transaction_envelope"),
                    code({"envelope"}, 60, [](EvalContext& c, const tree::ScriptNode&) {
                      // Returns {"decoded_message": {"name": envelope, "targ": 5}}. The envelope
                      // itself is used as the name, so a plain string such as request("add")
                      // selects the transaction, and 5 is the argument it receives.
                      RTElement message = Create::NewImmutableDictionary(false);
                      message = D_ImmutableDictionary::immutableAdd(message, Create::NewString("name"), c.scope(0));
                      message = D_ImmutableDictionary::immutableAdd(message, Create::NewString("targ"),
                                                                    Create::NewInteger(5LL));
                      RTElement d = Create::NewImmutableDictionary(false);
                      return D_ImmutableDictionary::immutableAdd(d, Create::NewString("decoded_message"), message);
                    }));
    // The transaction functions here take six parameters. Only the first, the decoded argument, is
    // used; with n at 10 and an argument of 5 the result is 15.
    auto add = code({"a", "e", "o", "s", "x", "t"}, 61, [](EvalContext& c, const tree::ScriptNode&) {
      Packet& packet = c.packet();
      const RTElement sum = Create::NewInteger(packet.lookupGlobal(tree::text("n")).getInteger() + c.scope(0).getInteger());
      packet.updateGlobal(tree::text("n"), sum);
      return sum;
    });
    auto peek = code({"a", "e", "o", "s", "x", "t"}, 62,
                     [](EvalContext& c, const tree::ScriptNode&) { return c.packet().lookupGlobal(tree::text("n")); });
    // Adds one whatever its argument is, so a result of 11 shows that the call started from the
    // packet's own n.
    p->updateGlobal(tree::text("bump"), code({"by"}, 63, [](EvalContext& c, const tree::ScriptNode&) {
                      Packet& packet = c.packet();
                      const RTElement n = Create::NewInteger(packet.lookupGlobal(tree::text("n")).getInteger() + 1);
                      packet.updateGlobal(tree::text("n"), n);
                      return n;
                    }));
    // The program's own _read: the pair a grab gives, applied by the program, not the host.
    p->updateGlobal(tree::text("own_read"), code({"bytes"}, 64, [](EvalContext& c, const tree::ScriptNode&) {
                      // The call is made from inside a running program, so the refusal that meets
                      // the host's own calls of this function does not apply.
                      CallContext call(c, Create::Primitive(7, 1));
                      call.pushArgument(c.scope(0));
                      return call.solveReduction();
                    }));
    // "hog" changes n, then grows a text until the run cannot pay; "spin" changes n, then
    // runs a node for ever.
    auto hog = code({"a", "e", "o", "s", "x", "t"}, 66, [](EvalContext& c, const tree::ScriptNode&) {
      // Written before the loop, so a run stopped by the budget has already changed its packet and
      // the tests can show that the change is thrown away.
      c.packet().updateGlobal(tree::text("n"), Create::NewInteger(999LL));
      // Doubles in each round: 2, 4, 8 bytes and so on, which reaches 16 MiB after 23 rounds.
      // Engine errors are set as a flag and not thrown, so the loop has to test the flag to stop.
      RTElement text = Create::NewString("ab");
      while (!FlagStack::instance().m_errorPending) text = D_Strings::Concat(text, text);
      return text;
    });
    auto spin = code({"a", "e", "o", "s", "x", "t"}, 67, [](EvalContext& c, const tree::ScriptNode&) {
      c.packet().updateGlobal(tree::text("n"), Create::NewInteger(998LL));
      // One constant node evaluated over and over: it spends steps while hardly using memory, so
      // the step budget is the one that stops it.
      const tarvo::Handle<EvalNode> step = tree::constant(RTElement::True());
      while (!FlagStack::instance().m_errorPending) step->Evaluate(c);
      return RTElement();
    });
    p->defineTransaction(tree::text("hog"), tree::make<Transaction>(tree::text("hog"), hog, false));
    p->defineTransaction(tree::text("spin"), tree::make<Transaction>(tree::text("spin"), spin, false));
    p->defineTransaction(tree::text("add"), tree::make<Transaction>(tree::text("add"), add, false));
    // The last argument is the read-only mark: true for "peek" alone, whose result then stays
    // bound to the packet it was run on.
    p->defineTransaction(tree::text("peek"), tree::make<Transaction>(tree::text("peek"), peek, true));
    // Sealing comes after the last definition. A test that wants further globals makes a copy and
    // unseals that.
    p->seal();
    ASSERT_TRUE(cleanState()) << logText();
    context.packet.reset(p);
  }

  // Wraps a native script as a code value. The functions made in these tests each use an id of
  // their own for the registered tree; give a new one an unused id.
  RTElement code(std::initializer_list<std::string> parameters, unsigned char id, tree::ScriptNode::Script run) {
    auto f = tree::registered(tree::function(parameters, tree::script(std::move(run))), id);
    return Create::NewCode(tree::make<LambdaWrapper>(tarvo::Handle<EvalNode>(f), tarvo::Handle<LambdaContext>(), home));
  }

  // The packet code() hands to each wrapper. It is not the one the scripts work on: they use
  // c.packet(), the packet of the current run.
  Packet home;

  TW_Value request(const char* name) {
    TW_Value v;
    EXPECT_TRUE(v.ResetFromString(name, context.packet));
    return v;
  }

  using Call = std::pair<const char*, std::function<std::string()>>;
  // The host's calls that run code on the context's packet: the transaction, the function
  // of that name and the function value applied through Reduce, each on one argument.
  std::vector<Call> hostCalls(const char* transaction, const char* function, const TW_Value& value) {
    // The lambdas copy the name pointers but refer to value, so value must outlive the returned
    // list. Results are dropped; only the message is returned, and it is empty on success.
    return {
        {"ExecuteTransaction",
         [this, transaction] {
           TW_Value out;
           return context.ExecuteTransaction(out, request(transaction), kHex512, timeNow());
         }},
        {"ExecuteFunction",
         [this, function] {
           TW_Value out;
           return context.ExecuteFunction(out, function, {integer(1)});
         }},
        {"Reduce",
         [&value] {
           TW_Value out;
           return value.Reduce(integer(1), out);
         }},
    };
  }

  // hostCalls after CreatePacket of unit: every outside call that runs a program.
  std::vector<Call> outsideCalls(const TW_EvaluationUnit& unit, const char* transaction, const char* function,
                                 const TW_Value& value) {
    std::vector<Call> calls = hostCalls(transaction, function, value);
    // Refers to unit, so the unit must outlive the list as well. Put first, ahead of the calls on
    // the context's packet, and it makes a new packet each time.
    calls.insert(calls.begin(), Call{"CreatePacket", [&unit] {
                                       TW_Value nil;
                                       nil.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
                                       TW_PacketContext made;
                                       return TW_Environment::CreatePacket(made, unit, "s", kHex512, timeNow(), false, nil);
                                     }});
    return calls;
  }

  // Copies the byte form and gives the block back to the facade. Comparing whole byte forms is
  // stricter than looking at single globals: any change that is serialized shows.
  static std::vector<unsigned char> bytesOf(const TW_PacketContext& c) {
    unsigned char* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(c.Serialize(data, size), "");
    std::vector<unsigned char> out(data, data + size);
    TW_Environment::deallocate(data);
    return out;
  }

  // The 32 digest bytes as they are, with an explicit length because they may contain zeros. The
  // holder must not be empty.
  std::string hashOf(const PtrWrap<tarvo::Handle<Packet>>& p) {
    const HashCode& h = (*p.get())->getHash();
    return std::string(reinterpret_cast<const char*>(h.data()), 32);
  }

  // The packet the tests start from. Calls through the facade work on copies, so n here stays 10
  // throughout a test.
  TW_PacketContext context;
};

TEST_F(TransactionFacadeTest, ChangesGoToASealedCopyAndReadOnlyKeepsThePacket) {
  const std::string before = hashOf(context.packet);
  TW_Value added, peeked, again;
  ASSERT_EQ(context.ExecuteTransaction(added, request("add"), kHex512, timeNow()), "");
  EXPECT_TRUE(*added.value.get() == Create::NewInteger(15LL));
  // The changed packet comes back with the result; the host goes on from there by putting it into
  // a context.
  ASSERT_FALSE(added.packet.isNull());
  EXPECT_TRUE((*added.packet.get())->sealed);
  EXPECT_NE(hashOf(added.packet), before);
  EXPECT_EQ(hashOf(context.packet), before);  // the receiving context is unchanged

  TW_PacketContext next;
  // Copies the holder, so added and next each keep their own reference to the new packet.
  next.packet.reset_ptr(added.packet);
  ASSERT_EQ(next.ExecuteTransaction(peeked, request("peek"), kHex512, timeNow()), "");
  EXPECT_TRUE(*peeked.value.get() == Create::NewInteger(15LL));
  EXPECT_EQ(*peeked.packet.get(), *next.packet.get());  // bound to the same packet

  // Every request starts from the receiving context's packet.
  ASSERT_EQ(context.ExecuteTransaction(again, request("add"), kHex512, timeNow()), "");
  // 10 + 5 again. It would be 20 if the first request had changed the context's packet.
  EXPECT_TRUE(*again.value.get() == Create::NewInteger(15LL));

  // Filled with 1 beforehand, so the check after the failure shows that a failed request leaves
  // the caller's result as it was.
  TW_Value failed = integer(1);
  const std::string missing = context.ExecuteTransaction(failed, request("absent"), kHex512, timeNow());
  EXPECT_TRUE(startsWith(missing, "while executing transaction: ")) << missing;
  EXPECT_NE(missing.find("Transaction \"absent\" is not valid for this container"), std::string::npos);
  EXPECT_TRUE(*failed.value.get() == Create::NewInteger(1LL));
  EXPECT_TRUE(cleanState());
  EXPECT_EQ(context.ExecuteTransaction(failed, request("add"), "", timeNow()),
            "Obtained empty entropy while executing transaction in non-test mode.");
}

// A run stopped by either budget leaves nothing behind: the packet the host holds is byte
// for byte what it was (what the run changed before it stopped included), and the next
// request on it runs normally.
TEST_F(TransactionFacadeTest, ABudgetErrorLeavesThePacketAsItWas) {
  const std::vector<unsigned char> before = bytesOf(context);
  const struct {
    const char* transaction;
    const char* error;
  } cases[] = {{"hog", "Evaluation memory limit exceeded"}, {"spin", "Evaluation step limit exceeded"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.transaction);
    // 16 MiB and 100,000 steps stop either run soon. Both limits are set for both cases, so the
    // error text also shows that the expected one struck first.
    EvaluationLimits::instance().setMemoryBudgetForTesting(uint64_t(16) << 20);
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 100000);
    TW_Value out = integer(1);
    const std::string message = context.ExecuteTransaction(out, request(k.transaction), kHex512, timeNow());
    // Restored before the checks, because a failed ASSERT leaves the test at once and would pass
    // the small limits on to later tests.
    EvaluationLimits::instance().setMemoryBudgetForTesting(tarvo::kEvaluationMemoryBudget);
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EXPECT_NE(message.find(k.error), std::string::npos) << message;
    EXPECT_TRUE(*out.value.get() == Create::NewInteger(1LL));
    EXPECT_TRUE(cleanState()) << logText();
    // The runs had set n to 999 or 998 before they stopped. Equal bytes show that this went to a
    // copy that was dropped.
    EXPECT_EQ(bytesOf(context), before);
    TW_Value added;
    ASSERT_EQ(context.ExecuteTransaction(added, request("add"), kHex512, timeNow()), "");
    // 10 + 5. Had the change made by "hog" survived, this would be 1004.
    EXPECT_TRUE(*added.value.get() == Create::NewInteger(15LL));
  }
}

// The host's routes on a packet holding a value shared 2^64 times over beside 150,000
// entries: each run that cannot end ends with the step error and leaves the packet byte for
// byte as it was. Its byte form loads back, and a small request on the loaded packet measures
// it once; the next request from there writes nothing but what it changed.
TEST_F(TransactionFacadeTest, RoutesOnASharedLargePacketEndWithTheStepErrorAndLeaveItAsItWas) {
  // Refers into the packet the context holds now, so it may be used only until context.packet is
  // reset to the large one below.
  const Packet& small = **context.packet.get();
  tarvo::Handle<Packet> large = tree::make<Packet>(small);
  // The copy is opened for changes to its globals and sealed again before the context gets it.
  large->unSeal();
  RTElement many = Create::NewImmutableDictionary(false);
  for (long long i = 0; i < 150000; ++i) many = D_ImmutableDictionary::immutableAdd(many, Create::NewInteger(i), RTElement::True());
  // 64 levels, each sharing the one below, so the value is small in memory but a walk that does
  // not notice the sharing would not end. It stays under the bound of 256 levels of nesting.
  large->updateGlobal(tree::text("chain"), hostile::sharedChain(64, Create::NewInteger(1LL)));
  large->updateGlobal(tree::text("many"), many);
  large->updateGlobal(tree::text("spinner"), code({"by"}, 69, [](EvalContext& c, const tree::ScriptNode&) {
                        const tarvo::Handle<EvalNode> step = tree::constant(RTElement::True());
                        while (!FlagStack::instance().m_errorPending) step->Evaluate(c);
                        return RTElement();
                      }));
  sealRunResult(*large, &small);
  ASSERT_TRUE(cleanState()) << logText();
  context.packet.reset(large);
  const std::vector<unsigned char> before = bytesOf(context);

  TW_Value spinner;
  ASSERT_EQ(context.GetFunction(spinner, "spinner"), "");
  // Refers to spinner, which therefore has to be declared before the list and live as long.
  std::vector<Call> routes = hostCalls("spin", "spinner", spinner);
  routes.push_back({"ExecuteFunction by value", [&] {
                      TW_Value out;
                      return context.ExecuteFunction(out, spinner, {integer(1)});
                    }});
  for (const auto& [name, call] : routes) {
    SCOPED_TRACE(name);
    // The small budget surrounds just the call, so taking the byte form for the comparison below
    // is not affected by it.
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, 100000);
    const std::string message = call();
    EvaluationLimits::instance().setForTesting(tarvo::kMaxEvaluationDepth, tarvo::kEvaluationStepBudget);
    EXPECT_NE(message.find("Evaluation step limit exceeded"), std::string::npos) << message;
    EXPECT_TRUE(cleanState()) << logText();
    EXPECT_EQ(bytesOf(context), before);
  }

  TW_PacketContext loaded;
  ASSERT_EQ(TW_PacketContext::LoadFromContents(loaded, before.data(), before.size()), "");
  EXPECT_EQ(hashOf(loaded.packet), hashOf(context.packet));
  TW_Value added;
  ASSERT_EQ(loaded.ExecuteTransaction(added, request("add"), kHex512, timeNow()), "");
  TW_PacketContext next;
  // Copied out first, because added is used again as the result of the next request.
  next.packet.reset_ptr(added.packet);
  // The counter only runs on, so the cost of the second request is the difference. The first
  // request on the loaded packet has already paid for weighing everything.
  const uint64_t weighed = t_itemsWeighed;
  ASSERT_EQ(next.ExecuteTransaction(added, request("add"), kHex512, timeNow()), "");
  // Far below the 150,000 entries, so weighing the large dictionary again would fail this check.
  EXPECT_LT(t_itemsWeighed - weighed, 2000u);
}

TEST_F(TransactionFacadeTest, DirectCallsRunOnACopyAndSecurePacketsRefuseCode) {
  const std::string before = hashOf(context.packet);
  TW_Value result;
  ASSERT_EQ(context.ExecuteFunction(result, "::__t_wrapper::process_transaction_envelope", {request("x")}), "");
  EXPECT_EQ(hashOf(context.packet), before);
  // Starts with an entry of its own to show that the list is appended to and not replaced. The
  // transactions follow in alphabetical order, not in the order they were defined.
  std::vector<std::string> names{"kept"};
  ASSERT_EQ(context.TransactionsList(names), "");
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "add", "hog", "peek", "spin"}));
  EXPECT_TRUE(context.HasTransaction("peek"));
  // "pee" is only the beginning of "peek": a name has to match as a whole.
  EXPECT_FALSE(context.HasTransaction("pee"));
  // The caller's name is shown as an identifier: quoted, escaped, cut at 64 bytes; no
  // caller byte starts a line of the message.
  const std::string unknown = "Failed to find function/primitive with given name: ";
  const std::pair<std::string, std::string> unknownNames[] = {
      {"no such name", "\"no such name\""},
      {"f\nError: forged", "\"f\\x0AError: forged\""},
      {"a\x01" "b\r\"\\", "\"a\\x01b\\x0D\\\"\\\\\""},
      {"caf\xC3\xA9", "\"caf\\xC3\\xA9\""},
      {std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
      {std::string(100, 'y') + "\n", "\"" + std::string(64, 'y') + "\"..."},
  };
  for (const auto& [name, shown] : unknownNames) {
    // In the last row the newline lies beyond the cut after 64 bytes, so it goes with the rest and
    // only "..." marks it.
    EXPECT_EQ(context.ExecuteFunction(result, name, {}), unknown + shown);
    EXPECT_EQ(context.GetFunction(result, name), unknown + shown);
  }

  // A call that writes a global answers from its copy; the packet keeps its hash. By name,
  // by the function value, and through Reduce alike.
  TW_Value bump, bumped;
  ASSERT_EQ(context.ExecuteFunction(bumped, "bump", {request("x")}), "");
  EXPECT_TRUE(*bumped.value.get() == Create::NewInteger(11LL));
  ASSERT_EQ(context.GetFunction(bump, "bump"), "");
  // Set to nil so that the next 11 must come from the next call and cannot be left over from this
  // one.
  bumped.ResetNil(PtrWrap<tarvo::Handle<Packet>>());
  ASSERT_EQ(context.ExecuteFunction(bumped, bump, {request("x")}), "");
  // Still 11 and not 12, since the call by name changed only its copy.
  EXPECT_TRUE(*bumped.value.get() == Create::NewInteger(11LL));
  // The result is bound to the context's own packet, not to the copy the function ran on and
  // changed.
  EXPECT_EQ(*bumped.packet.get(), *context.packet.get());
  // A built-in by value; this program runs outside test mode.
  TW_Value mode;
  ASSERT_EQ(context.GetFunction(mode, "_is_test_mode"), "");
  ASSERT_EQ(context.ExecuteFunction(result, mode, {integer(0)}), "");
  EXPECT_TRUE(result.value.get()->isFalse());
  ASSERT_EQ(bump.Reduce(request("x"), bumped), "");
  EXPECT_TRUE(*bumped.value.get() == Create::NewInteger(11LL));
  EXPECT_EQ(hashOf(context.packet), before);

  // Test-only built-ins are found outside test mode, and refused by dispatch when called.
  const D_Primitives& registry = D_Primitives::instance();
  for (int slot = 0; slot < D_Primitives::kSlots; ++slot) {
    // testOnly belongs to the slot as a whole, so trying its first function is enough; slots with
    // no function are passed over.
    if (!registry.slot(slot).properties().testOnly || registry.slot(slot).size() == 0) continue;
    const std::string name = plain(registry.slot(slot).at(0)->simpleName());
    EXPECT_EQ(context.GetFunction(result, name), "");
    TW_Value argument;
    argument.ResetFromString("S256", context.packet);
    const std::string refused = context.ExecuteFunction(result, name, {argument});
    // Finding the function succeeds and the refusal comes at the call, so the check does not
    // depend on how the host got hold of it.
    EXPECT_NE(refused.find("Primitive " + name + " is available in test mode only"), std::string::npos) << refused;
  }

  // The functions only a grab reaches: found by name, refused by dispatch whichever way the
  // host applies them; the program's own _read reads as before.
  TW_Value bytes, own;
  // The host may call _write. Its bytes then go through own_read, which shows that the refusal is
  // aimed at the host's direct call and not at the function itself.
  ASSERT_EQ(context.ExecuteFunction(bytes, "_write", {integer(41)}), "");
  ASSERT_EQ(context.ExecuteFunction(own, "own_read", {bytes}), "");
  const RTElement read = (*own.value.get())[tarvo::basic_string<char>("value", tarvo::allocator())];
  EXPECT_TRUE(read == Create::NewInteger(41LL)) << logText();
  int dangerous = 0;
  for (int slot = 0; slot < D_Primitives::kSlots; ++slot) {
    if (!registry.slot(slot).properties().dangerous) continue;
    // Here each function of the slot is tried, and the total is counted along the way.
    for (size_t i = 0; i < registry.slot(slot).size(); ++i, ++dangerous) {
      const std::string name = plain(registry.slot(slot).at(i)->simpleName());
      const std::string refusal = "Primitive " + name + " may not be called by the host";
      TW_Value function;
      ASSERT_EQ(context.GetFunction(function, name), "");
      const std::string byName = context.ExecuteFunction(result, name, {bytes});
      const std::string byValue = context.ExecuteFunction(result, function, {bytes});
      const std::string reduced = function.Reduce(bytes, result);
      for (const std::string& refused : {byName, byValue, reduced})
        EXPECT_NE(refused.find(refusal), std::string::npos) << refused;
      EXPECT_TRUE(cleanState());
    }
  }
  // Without this count the loops would pass even if no function were marked. Whoever marks another
  // one must raise the number.
  EXPECT_EQ(dangerous, 2);

  // The secure mark refuses calls of code, by name, by value and through Reduce.
  (*context.packet.get())->Secure = true;
  TW_Value function, dictionary, key;
  // Looking up a function still works on a secure packet; only running it is refused.
  ASSERT_EQ(context.GetFunction(function, "::__t_wrapper::process_transaction_envelope"), "");
  ASSERT_EQ(context.GetFunction(key, "_crypto_sha256"), "");
  const std::string secured = "Failed to execute function. Packet is marked as secured";
  // The calls pass no arguments, so the secure mark must be tested before the argument count.
  EXPECT_EQ(context.ExecuteFunction(result, "_crypto_sha256", {}), secured);
  EXPECT_EQ(context.ExecuteFunction(result, function, {}), secured);
  EXPECT_EQ(function.Reduce(request("x"), result), secured);
  EXPECT_EQ(key.Reduce(request("x"), result), secured);
  ASSERT_EQ(context.CreateDictionary(dictionary), "");
  TW_Value changed;
  ASSERT_EQ(dictionary.Mutate(request("k"), integer(8), changed), "");
  // Reducing a dictionary looks up a key and runs no code, so the secure mark does not stop it:
  // key "k" gives the 8 just stored.
  ASSERT_EQ(changed.Reduce(request("k"), result), "");
  EXPECT_TRUE(*result.value.get() == Create::NewInteger(8LL));
  (*context.packet.get())->Secure = false;
}

// Each outside call is one run with one budget: the envelope's decoding and the transaction,
// "main" and "__init", a direct call and everything nested in them. A call that needs n steps
// succeeds with a budget of n and fails with n - 1; were any part given its own budget,
// n - 1 would do.
TEST_F(TransactionFacadeTest, EachOutsideCallSpendsOneBudget) {
  TW_EvaluationUnit counter;
  counter.hash.reset(units::load(unit_fixtures::counter())->hash);
  TW_Value bump;
  ASSERT_EQ(context.GetFunction(bump, "bump"), "");
  // The calls refer to counter and bump, which are declared first and live until the end of the
  // test.
  const std::vector<Call> calls = outsideCalls(counter, "add", "bump", bump);
  EvaluationLimits& limits = EvaluationLimits::instance();
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    // Runs with the normal budget to measure the need. Repeated calls cost the same, because each
    // one starts from the same unchanged packet or makes a new one.
    ASSERT_EQ(call(), "");
    // The counters still show the last run after the call returns. If a call used 40 steps, it is
    // run again with 40, which must do, and with 39, which must not.
    const uint64_t used = limits.budget() - limits.remaining();
    // Keeps used - 1 above zero, so the failing run at least gets started.
    ASSERT_GT(used, 1u);
    limits.setForTesting(limits.maxDepth(), used);
    EXPECT_EQ(call(), "");
    limits.setForTesting(limits.maxDepth(), used - 1);
    const std::string message = call();
    // Restored before the checks and before the next call is measured with the full budget.
    limits.setForTesting(limits.maxDepth(), tarvo::kEvaluationStepBudget);
    EXPECT_NE(message.find("Evaluation step limit exceeded"), std::string::npos) << message;
    EXPECT_TRUE(cleanState()) << logText();
  }
}

// A setting a program changes (here the stream-annotation switch, which needs no test mode)
// stands after a successful outside call and is put back after a failed one, whichever call
// ran the program: one step short of what the call needs, the run fails after the change.
TEST_F(TransactionFacadeTest, EachOutsideCallPutsBackTheSettingsOfARunThatFailed) {
  // _stream_annotations(1), then three nodes.
  const auto annotate = [](EvalContext& c, const tree::ScriptNode&) {
    CallContext call(c, Create::Primitive(0, 13));
    call.pushArgument(Create::NewInteger(1LL));
    call.solveReduction();
    const tarvo::Handle<EvalNode> step = tree::constant(RTElement::True());
    // These steps come after the switch has been turned on. With a budget one short the run
    // therefore fails here, when the setting is already changed.
    for (int i = 0; i < 3 && !FlagStack::instance().m_errorPending; ++i) step->Evaluate(c);
    return RTElement::True();
  };
  // A copy of the fixture's packet, opened for the extra function and transaction. The same script
  // is registered under two ids, since the two entries take different parameter lists.
  tarvo::Handle<Packet> p = tree::make<Packet>(**context.packet.get());
  p->unSeal();
  p->updateGlobal(tree::text("annotate"), code({"by"}, 70, annotate));
  p->defineTransaction(tree::text("annotate"),
                       tree::make<Transaction>(tree::text("annotate"), code({"a", "e", "o", "s", "x", "t"}, 71, annotate),
                                               false));
  p->seal();
  context.packet.reset(p);
  ASSERT_TRUE(cleanState()) << logText();

  using unit_fixtures::call;
  using unit_fixtures::integer;
  TW_EvaluationUnit annotating;
  // The unit does the same as the script: it turns the switch on and then has two constants left
  // to evaluate, which is where the shortened budget runs out.
  annotating.hash.reset(
      units::load(units::make("annotating",
                              tree::node<EN_Sequence>(tree::list(
                                  {call({tree::node<EN_PrimitiveConstant>(int32_t{0}, int32_t{13}), integer(1, 1)}, 1),
                                   integer(0, 2), integer(0, 3)}))))
          ->hash);
  TW_Value function;
  ASSERT_EQ(context.GetFunction(function, "annotate"), "");
  const std::vector<Call> calls = outsideCalls(annotating, "annotate", "annotate", function);
  EvaluationLimits& limits = EvaluationLimits::instance();
  for (const auto& [name, run] : calls) {
    SCOPED_TRACE(name);
    // Off before each run, so that finding it on can only be the work of this run.
    AnnotationHolder::enableAnnotations(0);
    ASSERT_EQ(run(), "");
    EXPECT_TRUE(AnnotationHolder::isEnabled());
    const uint64_t used = limits.budget() - limits.remaining();
    // The successful run left the switch on. It has to be off again here, or the failed run could
    // not show what it puts back.
    AnnotationHolder::enableAnnotations(0);
    limits.setForTesting(limits.maxDepth(), used - 1);
    const std::string message = run();
    limits.setForTesting(limits.maxDepth(), tarvo::kEvaluationStepBudget);
    EXPECT_NE(message.find("Evaluation step limit exceeded"), std::string::npos) << message;
    // Back to off, the value before the run, although the program had turned it on.
    EXPECT_FALSE(AnnotationHolder::isEnabled());
    EXPECT_TRUE(cleanState()) << logText();
  }
  // The last successful state must not carry over, as the setting outlives the test.
  AnnotationHolder::enableAnnotations(0);
}

// ---- numbers and byte forms -----------------------------------------------------------

TEST_F(FacadeTest, NumbersLeaveTheEngineWholeOrNotAtAll) {
  // 9007199254740991, the largest n for which all integers from -n to n have an exact double. One
  // more is refused in either direction. The cases 2^31 and 2^32 would turn negative or zero if
  // cut to 32 bits.
  const int64_t exact = (int64_t{1} << 53) - 1;
  const std::pair<int64_t, bool> cases[] = {
      {0, true}, {-1, true}, {2147483648LL, true}, {4294967296LL, true},
      {exact, true}, {-exact, true}, {exact + 1, false}, {-exact - 1, false}, {INT64_MIN, false},
  };
  for (const auto& [n, taken] : cases) {
    SCOPED_TRACE(n);
    // 77 is none of the tested numbers, so finding it afterwards proves that a refused conversion
    // did not write to the output.
    int64_t out = 77;
    const std::string message = integer(n).ToInt(out);
    EXPECT_EQ(message.empty(), taken) << message;
    EXPECT_EQ(out, taken ? n : 77);
  }
  int64_t out = 0;
  TW_Value text;
  ASSERT_TRUE(text.ResetFromString("12", PtrWrap<tarvo::Handle<Packet>>()));
  // The text "12" is not read as a number: the domain has to be integer.
  EXPECT_EQ(text.ToInt(out), "Failed to convert tarvo value to integer. Invalid domain");
  // The length 3 is given explicitly, as a plain literal would end at the zero byte. The text is
  // refused whole and not shortened to "a".
  EXPECT_FALSE(text.ResetFromString(std::string("a\0b", 3), PtrWrap<tarvo::Handle<Packet>>()));
  // The failed reset leaves the holder empty; the "12" from before is gone.
  EXPECT_TRUE(text.value.isNull());
  EXPECT_TRUE(cleanState()) << logText();
}

TEST_F(FacadeTest, ByteFormsRoundTripAndJsonFailuresNameTheReason) {
  TW_PacketContext context = emptyPacket();
  TW_Value parsed, bytes, back;
  ASSERT_EQ(context.ParseValueFromJSON(parsed, R"({"a":[1,2],"b":"c"})"), "");
  unsigned char* data = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(parsed.Serialize(data, size), "");
  ASSERT_EQ(context.NewBinaryFromBuffer(bytes, data, size), "");
  TW_Environment::deallocate(data);
  // Reads the value from the binary after the facade's block has been released, so the binary must
  // have its own bytes.
  ASSERT_EQ(context.ParseValue(back, bytes), "");
  bool equal = false;
  ASSERT_EQ(back.Equals(equal, parsed), "");
  EXPECT_TRUE(equal);

  ASSERT_EQ(context.Serialize(data, size), "");
  TW_PacketContext loaded;
  ASSERT_EQ(TW_PacketContext::LoadFromContents(loaded, data, size), "");
  TW_Environment::deallocate(data);
  TW_Value h1, h2;
  ASSERT_EQ(context.GetHash(h1), "");
  ASSERT_EQ(loaded.GetHash(h2), "");
  EXPECT_TRUE(*h1.value.get() == *h2.value.get());

  // The array is closed with the wrong bracket after 5,000 spaces, so the parse error comes at the
  // very end. A message under 1,000 characters therefore cannot contain the whole input.
  const std::string big = "{\"k\": [" + std::string(5000, ' ') + "}";
  const std::string refused = context.ParseValueFromJSON(parsed, big);
  EXPECT_TRUE(startsWith(refused, "Failed to parse JSON: ")) << refused;
  EXPECT_LT(refused.size(), 1000u);  // the reader's reason, not the input
  EXPECT_TRUE(cleanState());
  EXPECT_EQ(TW_PacketContext::LoadFromFile(loaded, "/no/such/packet"), "Failed to open file /no/such/packet");
  EXPECT_TRUE(cleanState()) << logText();

  // A packet value has no host byte form: the writer refuses it, and hands out nothing.
  TW_Value packetValue;
  // Placed in the holder directly. The value is fine inside the engine, and the refusal comes only
  // from the filter for data that leaves it.
  packetValue.value.reset(Create::NewPacket(context.packet.get()->get()));
  // data still has the address released above. It has to be null here for the check after the call
  // to mean anything.
  data = nullptr;
  EXPECT_EQ(packetValue.Serialize(data, size),
            "While serializing tarvo value: EVAL_ERROR: Serialization failure - blocked by filter with message: "
            "Domain PACKET is not allowed in externally streamed data");
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(cleanState()) << logText();
}

// The host's failed JSON read leaves its reason for the host, never for the next run.
TEST_F(FacadeTest, ARunNeverReadsTheHostsJsonFailure) {
  TW_PacketContext context = emptyPacket();
  TW_Value parsed, json, seen;
  ASSERT_TRUE(startsWith(context.ParseValueFromJSON(parsed, "[1,"), "Failed to parse JSON: "));
  ASSERT_TRUE(json.ResetFromString("json", PtrWrap<tarvo::Handle<Packet>>()));
  // Asks from inside a run for the last JSON error. The failure just caused by the host must not
  // be visible, so the answer is an empty text.
  ASSERT_EQ(context.ExecuteFunction(seen, "_last_error", {json}), "");
  EXPECT_EQ(plain(seen.value.get()->getString()), "");
  EXPECT_TRUE(cleanState()) << logText();
}

// ---- before the environment ---------------------------------------------------------------

// A native host may call the facade before TW_Environment::init: nothing may reach the
// engine's abort on an unset test mode. Runs in a fresh process, where no environment exists;
// exits 0 when every call answered as expected, else names the first that did not.
void callEverythingBeforeTheEnvironment() {
  // Exit code 3 keeps a wrong set-up, in which an environment already exists, apart from 1, a
  // wrong answer.
  if (TW_Environment::instance()) std::exit(3);
  const std::string none = "Tarvo environment not initialized";
  const std::vector<unsigned char> program = units::bytesOf(*unit_fixtures::counter());
  const std::vector<unsigned char> junk = {0x01, 0x00, 0x02};
  TW_EvaluationUnit unit, fromJunk;
  TW_PacketContext context, loaded;
  TW_Value zero, out;
  // A value with no packet. Setting a number, comparing, hashing and serializing must all work
  // without an environment; only Reduce asks for a packet.
  zero.ResetFromNumber(0, zero.packet);
  bool flag = false;
  unsigned char* data = nullptr;
  uint64_t size = 0;
  // The order matters: the first call loads the unit that CreatePacket is given later, so the
  // missing environment is the only reason left for the refusal. An empty text means success. For
  // the junk unit just the first 37 characters, the length of the expected prefix, are compared.
  const std::pair<const char*, std::function<std::string()>> calls[] = {
      {"", [&] { return TW_EvaluationUnit::LoadFromContents(unit, program.data(), program.size()); }},
      {"TW_EvaluationUnit::LoadFromContents: ",
       [&] { return TW_EvaluationUnit::LoadFromContents(fromJunk, junk.data(), junk.size()).substr(0, 37); }},
      {none.c_str(), [&] { return TW_Environment::EmptyPacket(context, false); }},
      {none.c_str(), [&] { return TW_Environment::CreatePacket(context, unit, "", kHex512, zero, false, zero); }},
      {none.c_str(), [&] { return TW_PacketContext::LoadFromContents(loaded, junk.data(), junk.size()); }},
      {none.c_str(), [&] { return TW_PacketContext::LoadFromFile(loaded, "/no/such/packet"); }},
      {"", [&] { return TW_Environment::SystemTime(out); }},
      {"", [&] { return TW_Environment::ParseTime(out, "2026-12-16 12:00:00 (UTC)"); }},
      {"", [&] { return TW_Environment::GetRandomBytes(out, 8); }},
      {"Packet associated with this value is not valid, the value can not be reduced without an associated "
       "packet context",
       [&] { return zero.Reduce(zero, out); }},
      {"", [&] { return zero.Equals(flag, zero); }},
      {"", [&] { return zero.GetHash(out); }},
      {"", [&] { return zero.Serialize(data, size); }},
  };
  for (const auto& [expected, call] : calls) {
    const std::string message = call();
    if (message != expected) {
      std::fprintf(stderr, "got \"%s\", expected \"%s\"\n", message.c_str(), expected);
      // Runs in a child process, so the first wrong answer ends it with a code and a line on
      // stderr instead of a test assertion.
      std::exit(1);
    }
  }
  TW_Environment::deallocate(data);
  // Reached only if all the calls returned with the expected text. An abort would end the process
  // by a signal and fail the exit check.
  std::exit(0);
}

TEST(FacadeWithoutEnvironmentTest, NoCallReachesTheTestModeAbort) {
  // In this style the child starts the program afresh and runs only this test, so environments
  // made by other suites do not exist there. For the same reason this is a plain TEST: the fixture
  // FacadeTest would call init.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(callEverythingBeforeTheEnvironment(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
