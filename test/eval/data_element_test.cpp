// The run-time value: construction, copies, assignment and typed access.
#include <gtest/gtest.h>

#include <string>

#include "domains/creators.h"
#include "domains/integers.h"
#include "eval/data_element.h"
#include "support/error_state.h"

namespace {

using DataElementTest = ErrorStateTest;

// Checks the run-time value without any stream: its default state, typed access on a wrong domain,
// copies and assignments between domains, and that plain values need no allocation. Error cases
// run inside a flag guard and read the log once it has closed.
TEST_F(DataElementTest, DefaultIsNilWithAClearedArea) {
  const RTElement v;
  EXPECT_TRUE(v.isNil());
  EXPECT_EQ(v.domainID(), 1);
  for (size_t i = 0; i < RTElement::kDataSize; ++i) EXPECT_EQ(v.rawData()[i], 0);
}

TEST_F(DataElementTest, GetIntegerOnAnotherDomainNamesItAndGivesZero) {
  // Starts at -1 so that the expected 0 must come from the failing call.
  int64_t got = -1;
  {
    FlagStack::FlagStackGuard scope;
    got = RTElement().getInteger();
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(logText(), "EVAL_ERROR: getInteger() - requires an integer domain, but have NIL instead (%%NIL)\n");
  clearErrorState();
  SourceLocation location;
  {
    FlagStack::FlagStackGuard scope;
    got = RTElement::Max().getInteger(location);
  }
  EXPECT_EQ(logText(),
            "<NO LOCATION> EVAL_ERROR: getInteger() - requires an integer domain, but have MAX instead (%%MAX)\n");
}

TEST_F(DataElementTest, CopiesAndAssignmentsAcrossDomains) {
  RTElement a = Create::NewInteger(-3LL);
  RTElement b(a);
  EXPECT_EQ(b.getInteger(), -3);
  b = RTElement::True();
  EXPECT_TRUE(b.isTrue());
  // The stored -3 had set bytes in this area; assigning TRUE has to clear them all, not just
  // change the domain.
  for (size_t i = 0; i < RTElement::kDataSize; ++i) ASSERT_EQ(b.rawData()[i], 0) << i;
  b = a;
  EXPECT_TRUE(b == a);
  RTElement& self = a;
  a = self;  // changes nothing
  EXPECT_EQ(a.getInteger(), -3);
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

}  // namespace

#include "support/allocator_scope.h"
#include "support/recording_allocator.h"

namespace {

TEST_F(DataElementTest, CopyingAndDestroyingPlainValuesAllocatesNothing) {
  // Built before the recording starts, so only the copies, assignments and destructors inside the
  // block are counted.
  const RTElement integer = Create::NewInteger(77LL), max = RTElement::Max();
  RecordingAllocator* recording = new RecordingAllocator();
  tarvo::allocator keep(recording);
  {
    AllocatorScope scope(recording);
    RTElement a(integer), b(max);
    a = b;
    b = integer;
    RTElement c;
    c = a;
  }
  EXPECT_TRUE(recording->m_requests.empty());
}

}  // namespace
