/*
 * Exercises farray, an array of fixed capacity, first through its failure paths and then through
 * the lifetimes of its elements. The early tests run a misuse inside a FlagStackGuard scope, read
 * the raised flag before the scope closes, then compare the accumulated log text. Later ones use
 * element types that count or signal from their constructors, so a leaked or miscounted element
 * shows up as a wrong number. Those counters are static and outlive a test, so a test has to leave
 * its live counts balanced.
 */
#include "general/containers/tarvo_array_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "general/containers/refcounted.h"
#include "support/error_state.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Size = tarvo::int_e<unsigned int>;
using Ints = tarvo::farray<int, 32, Size>;

// The destructor adds one to the caller's int, so a test can see when the last handle let go. That
// int must outlive the object.
struct Tracked : tarvo::RefCountableDecorator<Tracked> {
  explicit Tracked(int* gone) : m_gone(gone) {}
  ~Tracked() override { ++*m_gone; }
  int* m_gone;
};
using Handles = tarvo::farray<tarvo::Handle<Tracked>, 32, Size>;

// Element i holds i * 10, so slot 31 of a full array reads 310. Callers pass at most 32, as a
// larger n would append to a full array and log.
Ints filled(unsigned n) {
  Ints a;
  for (unsigned i = 0; i < n; ++i) a.push_back(static_cast<int>(i) * 10);
  return a;
}

class FarrayTest : public ErrorStateTest {};

// Each misuse, its exact log line, and that it raised the caller's flag.
TEST_F(FarrayTest, MisuseMessages) {
  // The numbers in the expected lines belong to the compared text: 128 and 139 tell the two forms
  // of at apart, 167 and 178 the two kinds of append. An edit that changes those numbers must
  // change this table too.
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* line;
  } cases[] = {
      {"at(count)", [] { (void)filled(3).at(Size(3)); },
       "EVAL_ERROR: (tarvo_array_impl:128): Failed to retrieve element 3 due to bounds check\n"},
      {"at on empty", [] { (void)filled(0).at(Size(0)); },
       "EVAL_ERROR: (tarvo_array_impl:128): Failed to retrieve element 0 due to bounds check\n"},
      {"const at(N)",
       [] {
         const Ints full = filled(32);
         (void)full.at(Size(32));
       },
       "EVAL_ERROR: (tarvo_array_impl:139): Failed to retrieve element 32 due to bounds check\n"},
      {"largest index", [] { (void)filled(1).at(Size(4294967295u)); },
       "EVAL_ERROR: (tarvo_array_impl:128): Failed to retrieve element 4294967295 due to bounds check\n"},
      {"pop_back on empty", [] { filled(0).pop_back(); },
       "EVAL_ERROR: (tarvo_array_impl:189): Failed to remove farray element - no more elements\n"},
      {"33rd move append", [] { filled(32).push_back(5); },
       "EVAL_ERROR: (tarvo_array_impl:178): Failed to move-insert element -- farray is full\n"},
      {"33rd empty append", [] { filled(32).push_back(); },
       "EVAL_ERROR: (tarvo_array_impl:167): Failed to insert element -- farray is full\n"},
      {"33rd argument append", [] { filled(32).push_back<long>(5L); },
       "EVAL_ERROR: (tarvo_array_impl:167): Failed to insert element -- farray is full\n"},
      {"sized 0 of 16", [] { tarvo::farray<int, 16, Size> a(Size(0), 1); },
       "EVAL_ERROR: (tarvo_array_impl:74): Unable to allocate 0 elements for a static sized farray of size 16 "
       "(value must be > 0 and <= Size)\n"},
      {"sized 17 of 16", [] { tarvo::farray<int, 16, Size> a(Size(17), 1); },
       "EVAL_ERROR: (tarvo_array_impl:74): Unable to allocate 17 elements for a static sized farray of size 16 "
       "(value must be > 0 and <= Size)\n"},
      // The plain unsigned count skips no bound: nothing outside the array is ever reached.
      {"unchecked at", [] { (void)tarvo::farray<int, 32, unsigned>().at(0u); },
       "EVAL_ERROR: (tarvo_array_impl:128): Failed to retrieve element 0 due to bounds check\n"},
      {"unchecked full append",
       [] {
         tarvo::farray<unsigned char, 32, unsigned> a;
         for (int i = 0; i < 32; ++i) a.push_back(i);
         // Checked before the failing call, since the outer check sees only the final state of the
         // flag and could not tell which append raised it.
         EXPECT_FALSE(FlagStack::instance().top());
         a.push_back(99);
         EXPECT_EQ(a.size(), 32u);
       },
       "EVAL_ERROR: (tarvo_array_impl:167): Failed to insert element -- farray is full\n"},
  };
  for (const Case& c : cases) {
    clearErrorState();
    {
      // The guard gives the misuse a flag frame of its own; top() has to be read while that frame
      // is still in place.
      FlagStack::FlagStackGuard scope;
      c.misuse();
      EXPECT_TRUE(FlagStack::instance().top()) << c.name;
    }
    EXPECT_EQ(logText(), c.line) << c.name;
  }
}

TEST_F(FarrayTest, AccessWithinTheCountLogsNothing) {
  Ints a = filled(32);
  EXPECT_EQ(a.at(Size(31)), 310);
  EXPECT_EQ(a.__debug_at(0), 0);
  a.pop_back();
  EXPECT_EQ(a.size(), Size(31));
  EXPECT_EQ(a.push_back(7), 7);
  EXPECT_EQ(&a.at(Size(31)), &a.at(Size(31)));
  EXPECT_EQ(logText(), "");
}

// The index -1 fails twice: turning it into the unsigned count type signals an int_e error, and
// the wrapped value, 2^32 - 1 = 4294967295, then fails the bounds check.
TEST_F(FarrayTest, DebugAtMinusOneFailsTwice) {
  const Ints a = filled(1);
  const int* failure;
  {
    FlagStack::FlagStackGuard scope;
    failure = &a.__debug_at(-1);
  }
  std::string log = logText();
  EXPECT_THAT(log, StartsWith("EVAL_ERROR: int_e error("));
  EXPECT_THAT(log, HasSubstr("Encountered a new error\n"));
  EXPECT_THAT(log, HasSubstr("EVAL_ERROR: (tarvo_array_impl:139): Failed to retrieve element 4294967295 due to bounds check\n"));
  FlagStack::FlagStackGuard scope;
  EXPECT_EQ(failure, &a.at(Size(5))) << "__debug_at shares the const form's failure element";
}

TEST_F(FarrayTest, FailureElementsAreSharedPerFormAndComeBackEmpty) {
  FlagStack::FlagStackGuard scope;
  Handles a;
  const Handles& ca = a;
  int gone = 0;
  tarvo::Handle<Tracked>& failed = a.at(Size(0));
  failed = tarvo::Handle<Tracked>(new Tracked(&gone));  // a caller ignoring the flag
  // The second miss returns the same element but renews it first. That drops the Tracked handle
  // written above, so gone goes from 0 to 1.
  tarvo::Handle<Tracked>& again = a.at(Size(1));
  EXPECT_EQ(&again, &failed);
  EXPECT_FALSE(again) << "the stale handle reached a later caller";
  EXPECT_EQ(gone, 1) << "renewing released what was written into it";
  EXPECT_NE(&ca.at(Size(0)), &failed);
  // With 32 elements in place both append forms fail, and they hand out different failure
  // elements.
  for (int i = 0; i < 32; ++i) a.push_back();
  EXPECT_NE(&a.push_back(), &a.push_back(tarvo::Handle<Tracked>()));
}

TEST_F(FarrayTest, MoveAppendOfHandles) {
  int gone = 0;
  tarvo::Handle<Tracked> offered(new Tracked(&gone));
  Tracked* object = offered.get();
  {
    Handles a;
    // The move transfers the reference rather than adding one: offered ends up empty and the count
    // stays 1.
    a.push_back(std::move(offered));
    EXPECT_FALSE(offered);
    EXPECT_EQ(object->refCount(), 1);
    for (int i = 1; i < 32; ++i) a.push_back();

    // Copying the handle back out makes two owners, the array and offered. The refused append
    // below must keep both.
    offered = a.at(Size(0));
    EXPECT_EQ(object->refCount(), 2);
    FlagStack::FlagStackGuard scope;
    a.push_back(std::move(offered));
    EXPECT_TRUE(FlagStack::instance().top());
    EXPECT_EQ(offered.get(), object) << "a full array leaves the offered handle as it was";
    EXPECT_EQ(object->refCount(), 2);
    EXPECT_EQ(a.size(), Size(32));
  }
  // The array's destruction gave up its reference. The last one is in offered, so object may be
  // read here but not after the next assignment.
  EXPECT_EQ(object->refCount(), 1);
  offered = nullptr;
  EXPECT_EQ(gone, 1);
}

TEST_F(FarrayTest, ArgumentAppendOfARawPointerTakesAReference) {
  int gone = 0;
  Tracked* object = new Tracked(&gone);
  {
    Handles a;
    a.push_back(object);
    // A null pointer still makes an element, so the size becomes 2. The first pop_back removes
    // this one and the second releases the object.
    a.push_back(static_cast<Tracked*>(nullptr));
    EXPECT_EQ(a.size(), Size(2));
    EXPECT_EQ(object->refCount(), 1);
    a.pop_back();
    a.pop_back();
    EXPECT_EQ(gone, 1) << "pop_back released the last reference";
  }
}

// Counts the live elements built from each id (0 for value-initialised ones), and can
// refuse to be built.
struct Probe {
  static inline int alive[8] = {};
  static inline bool refuse = false;
  int id = 0;
  Probe() { ++alive[0]; }
  explicit Probe(int i) : id(i) {
    // Counting comes before the signal, so a refused Probe still has its count taken back when it
    // is destroyed. The id is used as an index and must stay within 0 to 7.
    ++alive[id];
    if (refuse) ErrorStack::instance().signalError<CEvalError>("probe", 1, "Probe refused");
  }
  Probe(const Probe& other) : id(other.id) { ++alive[id]; }
  ~Probe() { --alive[id]; }
};

// Counts its default constructions; one type per test keeps the instances apart.
template <int>
struct Fresh {
  static inline int defaults = 0;
  static inline int alive = 0;
  Fresh() {
    ++defaults;
    ++alive;
  }
  Fresh(const Fresh&) { ++alive; }
  ~Fresh() { --alive; }
};

TEST_F(FarrayTest, FirstUseExerciseRunsOncePerInstance) {
  using F = Fresh<1>;
  // Only the process's first use of an instance runs it: a repeated run of this test sees none.
  const int before = F::defaults;
  // In a first run defaults reads 0, 1, 1, 2 over the steps below; in a repeated run once is 0 and
  // the number stays where it was.
  const int once = before == 0 ? 1 : 0;
  { tarvo::farray<F, 32, Size> first; }
  EXPECT_EQ(F::defaults, before + once);
  { tarvo::farray<F, 32, Size> second; }
  EXPECT_EQ(F::defaults, before + once);
  { tarvo::farray<F, 16, Size> other; }
  EXPECT_EQ(F::defaults, before + 2 * once) << "each instance runs its own";
  EXPECT_EQ(F::alive, 0) << "the exercise leaves no element alive";
  EXPECT_EQ(logText(), "");
}

TEST_F(FarrayTest, SizedConstructionCopyAndTeardown) {
  {
    tarvo::farray<Probe, 16, Size> sized(Size(16), 3);
    EXPECT_EQ(sized.size(), Size(16));
    EXPECT_EQ(sized.at(Size(15)).id, 3);
    tarvo::farray<Probe, 16, Size> copy(sized);
    EXPECT_EQ(copy.size(), Size(16));
    EXPECT_EQ(copy.at(Size(15)).id, 3);
    // Sixteen elements in sized and sixteen in copy, with none left over from temporaries.
    EXPECT_EQ(Probe::alive[3], 32);
    tarvo::farray<Probe, 16, Size> empty(tarvo::farray<Probe, 16, Size>{});
    EXPECT_EQ(empty.size(), Size(0));
  }
  EXPECT_EQ(Probe::alive[3], 0);
  EXPECT_EQ(logText(), "");
}

TEST_F(FarrayTest, AnElementThatFailsToBuildIsNotCountedAndNotLeaked) {
  {
    tarvo::farray<Probe, 32, Size> a;
    a.push_back(1);
    // Only the append of 2 may be refused. The switch is static, so it is turned off again before
    // anything else is built.
    Probe::refuse = true;
    {
      FlagStack::FlagStackGuard scope;
      a.push_back(2);
      EXPECT_TRUE(FlagStack::instance().top());
    }
    Probe::refuse = false;
    EXPECT_EQ(a.size(), Size(1));
    // The refused element was destroyed again and the size stayed at 1, so slot 1 is free for the
    // append of 4.
    EXPECT_EQ(Probe::alive[2], 0);
    clearErrorState();
    EXPECT_EQ(a.push_back(4).id, 4);
    EXPECT_EQ(a.at(Size(1)).id, 4) << "the next append fills the same slot";
  }
  EXPECT_EQ(Probe::alive[1], 0);
  EXPECT_EQ(Probe::alive[4], 0);
}

// Raises an assertion error whenever it is built from an int or moved.
struct Asserting {
  int id = 0;
  Asserting() = default;
  explicit Asserting(int i) : id(i) { ErrorStack::instance().signalError<CAssertFailed>("a", 1, "built"); }
  Asserting(Asserting&& other) : id(other.id) { ErrorStack::instance().signalError<CAssertFailed>("a", 1, "moved"); }
  Asserting(const Asserting&) = default;
};

// Under an assertion error each failed build leaves its barrier note with the fixed line.
TEST_F(FarrayTest, BuildFailuresNoteTheirFixedLines) {
  using Array = tarvo::farray<Asserting, 16, Size>;
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* note;
  };
  // The sized case asks for three elements and ends with one, because the first build from 7
  // already signals and construction stops there.
  const Case cases[] = {
      {"argument append", [] { Array a; a.push_back(7); }, "tarvo_array_impl:169 note: Error barrier was hit\n"},
      {"move append", [] { Array a; a.push_back(Asserting()); }, "tarvo_array_impl:180 note: Error barrier was hit\n"},
      {"sized", [] { Array a(Size(3), 7); EXPECT_EQ(a.size(), Size(1)); }, "tarvo_array_impl:79 note: Error barrier was hit\n"},
  };
  Array warmUp;  // runs the first-use exercise, whose move append would log as well
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    {
      FlagStack::FlagStackGuard scope;
      c.act();
    }
    std::string log = logText();
    // Searching from size - 2 skips the final newline and finds the one before the last line. In a
    // four-character log of two one-letter lines the search starts at 2, finds the newline at 1,
    // and the last line begins at 2. The assertion also requires an earlier line before the note.
    ASSERT_NE(log.rfind('\n', log.size() - 2), std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1), c.note);
  }
}

TEST_F(FarrayTest, ElementsNeverMove) {
  Ints a;
  int* first = &a.push_back(1);
  // One append plus these 31 fills the array, so the address is compared after the whole capacity
  // has been used.
  for (int i = 0; i < 31; ++i) a.push_back(i);
  a.pop_back();
  EXPECT_EQ(&a.at(Size(0)), first);
}

}  // namespace
