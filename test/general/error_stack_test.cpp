// The error stack, the flag stack, raising errors, notes and the call protocol.
#include "general/error_stack.h"

#include <gtest/gtest.h>

#include <string>

#include "support/error_state.h"

namespace {

using ErrorStackTest = ErrorStateTest;

// errors() holds the current error object. flags() holds one failure flag per open scope, the
// depth m_length and the mark m_errorPending. The tests read both sides because a raise has to
// show up in each.
ErrorStack& errors() { return ErrorStack::instance(); }
FlagStack& flags() { return FlagStack::instance(); }

// ---- kinds, permissions and the line each kind writes -------------------------------

struct KindCase {
  const char* name;
  void (*raise)();
  CError::Kind kind;
  bool cppNotes;
  bool vornNotes;
  bool flowControl;
  // The complete log text expected after the raise, final newline included, since it is compared
  // for equality.
  const char* line;
};

// Assert and exception rows start with file and line, while eval and compile rows drop them even
// though signalError receives them. The provisional row expects plain EvalError as its kind, and
// the flow control rows expect a set phrase instead of a message built from the arguments.
const KindCase kKindCases[] = {
    {"eval", [] { errors().signalError<CEvalError>("x.h", 9, "Cannot move finished iterator"); },
     CError::EvalError, false, true, false, "EVAL_ERROR: Cannot move finished iterator\n"},
    {"eval_located",
     [] { errors().signalError<CEvalError>("x.h", 9, FakeLocation{"<f:3/5-9>"}, "Assertion failed"); },
     CError::EvalError, false, true, false, "<f:3/5-9> EVAL_ERROR: Assertion failed\n"},
    {"provisional",
     [] { errors().signalError<CEvalErrorProvisional>("x.h", 9, FakeLocation{"<NO LOCATION>"}, "stop"); },
     CError::EvalError, false, true, false, "<NO LOCATION> EVAL_ERROR: stop\n"},
    {"assert", [] { errors().signalError<CAssertFailed>("s_core_safebinary.h", 132, "Stream failure"); },
     CError::AssertFailed, true, true, false, "s_core_safebinary.h:132: ASSERT_FAILED: Stream failure\n"},
    {"exception", [] { errors().signalError<CExceptionError>("tarvo_wrap.cpp", 77, "Parsing failed"); },
     CError::ExceptionError, false, false, false, "tarvo_wrap.cpp:77: EXCEPTION_ERROR: Parsing failed\n"},
    {"compile",
     [] { errors().signalError<CCompileError>("p.cpp", 5, "Primitive with given name not found: ", "_x"); },
     CError::CompileError, false, false, false, "COMPILE_ERROR: Primitive with given name not found: _x\n"},
    {"break", [] { errors().signalError<FakeBreak>("n.cpp", 1); }, CError::Break, false, false, true,
     "Unexpected BREAK\n"},
    {"return", [] { errors().signalError<FakeReturn>("n.cpp", 1, 5); }, CError::Return, false, false, true,
     "Return without a function\n"},
};

TEST_F(ErrorStackTest, EachKindHasItsNumberPermissionsAndLine) {
  for (const KindCase& c : kKindCases) {
    SCOPED_TRACE(c.name);
    // Without a clean start, the raise of the second row would find the first row's error pending
    // and write the "Encountered a new error" announcement before its own line.
    clearErrorState();
    {
      // The raise needs an open scope to have a flag to set. The checks after this block run with
      // the guard gone, so they also show that closing a scope does not drop the error.
      FlagStack::FlagStackGuard scope;
      c.raise();
      EXPECT_TRUE(flags().top());
    }
    EXPECT_EQ(errors().errorKind(), c.kind);
    EXPECT_EQ(errors().currentError().m_kind, c.kind);
    EXPECT_EQ(errors().currentError().CPPNotesAllowed(), c.cppNotes);
    EXPECT_EQ(errors().currentError().VORNNotesAllowed(), c.vornNotes);
    EXPECT_EQ(errors().currentError().isFlowControl(), c.flowControl);
    EXPECT_EQ(errors().isErrorFlowControl(), c.flowControl);
    EXPECT_TRUE(errors().hasError());
    EXPECT_TRUE(errors().hasError(c.kind));
    EXPECT_EQ(logText(), c.line);
  }
}

// The values are compared as literals, with 7 left out between CompileError and ExceptionError.
// Reordering the enum or inserting a kind fails here even when everything still compiles.
TEST_F(ErrorStackTest, KindNumbersAreFixed) {
  EXPECT_EQ(CError::None, 0);
  EXPECT_EQ(CError::Break, 1);
  EXPECT_EQ(CError::Continue, 2);
  EXPECT_EQ(CError::Return, 3);
  EXPECT_EQ(CError::EvalError, 4);
  EXPECT_EQ(CError::AssertFailed, 5);
  EXPECT_EQ(CError::CompileError, 6);
  EXPECT_EQ(CError::ExceptionError, 8);
}

TEST_F(ErrorStackTest, ProvisionalIsAnEvalErrorWithItsMark) {
  errors().signalError<CEvalErrorProvisional>("x", 1, FakeLocation{"<a:1/1-1>"}, "p");
  auto& provisional = static_cast<CEvalError&>(errors().currentError());
  EXPECT_TRUE(provisional.m_provisional);
  // The raise replaces the current error, so the mark is read through a new currentError() call
  // and not through the reference taken above.
  errors().signalError<CEvalError>("x", 1, "q");
  EXPECT_FALSE(static_cast<CEvalError&>(errors().currentError()).m_provisional);
}

TEST_F(ErrorStackTest, PlainMessagePartsAreWrittenInOrder) {
  // Unsigned char parts are written as numbers, so 65 gives "65" and not "A". The lowest long is
  // spelled as a subtraction because 9223372036854775808 does not fit in a long literal.
  errors().signalError<CAssertFailed>("h.h", 3, "a", -5, "|", 4294967295u, "|", 18446744073709551615ul, "|",
                                      static_cast<unsigned short>(65535), "|", static_cast<unsigned char>(0), "|",
                                      static_cast<unsigned char>(65), "|", -9223372036854775807l - 1);
  EXPECT_EQ(logText(), "h.h:3: ASSERT_FAILED: a-5|4294967295|18446744073709551615|65535|0|65|-9223372036854775808\n");
}

TEST_F(ErrorStackTest, LineIsWrittenUnsigned) {
  // Line -1 wraps to 2^32 - 1 = 4294967295 in the error line. Notes differ: NotePermissionMatrix
  // expects -3 to stay signed.
  errors().signalError<CExceptionError>("h.h", -1, "m");
  EXPECT_EQ(logText(), "h.h:4294967295: EXCEPTION_ERROR: m\n");
}

TEST_F(ErrorStackTest, KeywordPartsUseBarsAndOptionalIndex) {
  // The bool decides whether the index is written: false with ~0ul gives |value/12|, true with 3
  // gives |Member/1[3]|. Parts are joined without a separator, hence the double bar between the
  // two keywords.
  errors().signalError<CAssertFailed>("s.h", 7, "Invalid keyword ", FakeKeyword{"value", 12, false, ~0ul},
                                      FakeKeyword{"Member", 1, true, 3});
  EXPECT_EQ(logText(), "s.h:7: ASSERT_FAILED: Invalid keyword |value/12||Member/1[3]|\n");
}

TEST_F(ErrorStackTest, NewErrorWhilePendingIsAnnouncedAndReplacesTheOld) {
  FlagStack::FlagStackGuard scope;
  errors().signalError<CAssertFailed>("a.h", 1, "first");
  errors().signalError<CEvalError>("b.h", 2, "second");
  EXPECT_EQ(logText(), "a.h:1: ASSERT_FAILED: first\nEncountered a new error\n\nEVAL_ERROR: second\n");
  EXPECT_EQ(errors().errorKind(), CError::EvalError);
  // The permission follows the newer error: the assertion raised first would have allowed these
  // notes.
  EXPECT_FALSE(errors().currentError().CPPNotesAllowed());
}

TEST_F(ErrorStackTest, RaiseOutsideEveryScopeIsPendingButNotFlagged) {
  errors().signalError<CEvalError>("x", 1, "m");
  EXPECT_TRUE(flags().m_errorPending);
  EXPECT_EQ(errors().errorKind(), CError::EvalError);
  // With no scope open there is no entry to flag, and top() can still be read at length 0. The
  // pending mark is the sole trace on the flag stack, and it is what a later barrier reacts to.
  EXPECT_FALSE(flags().top());
  EXPECT_EQ(flags().m_length, 0);
}

// ---- reset and partialReset ---------------------------------------------------------

TEST_F(ErrorStackTest, FreshStateIsClear) {
  EXPECT_FALSE(errors().isErrorFlowControl());
  EXPECT_FALSE(errors().hasError());
  EXPECT_EQ(errors().currentError().m_kind, CError::None);
  EXPECT_TRUE(LogAccumulator::current().empty());
}

TEST_F(ErrorStackTest, ResetClearsEveryOpenScopeAndThePendingMark) {
  FlagStack::FlagStackGuard outer;
  // Set by hand so that both entries are true when reset() runs. The loop over open scopes is then
  // tested on more than the innermost one.
  flags().top() = true;
  {
    FlagStack::FlagStackGuard inner;
    errors().signalError<CAssertFailed>("x", 1, "m");
    errors().reset();
    EXPECT_FALSE(flags().m_flags[0]);
    EXPECT_FALSE(flags().m_flags[1]);
    EXPECT_FALSE(flags().m_errorPending);
    EXPECT_FALSE(errors().hasError());
    EXPECT_EQ(errors().currentError().m_kind, CError::None);
  }
  // The inner guard has closed by now. Its flag was cleared before that, so its end had nothing to
  // merge into this scope.
  EXPECT_FALSE(flags().top());
  // The log is the handler's to empty.
  EXPECT_EQ(logText(), "x:1: ASSERT_FAILED: m\n");
}

TEST_F(ErrorStackTest, ResetWithNoScopeOpenStillClearsThePendingMark) {
  errors().signalError<CEvalError>("x", 1, "m");
  errors().reset();
  EXPECT_FALSE(flags().m_errorPending);
  EXPECT_FALSE(errors().hasError());
  // Guarded calls work again afterwards.
  auto guarded = [] {
    FlagStack::FlagStackGuard scope;
    // A barrier returns its second argument from the enclosing function while an error is pending,
    // so getting true back proves that the mark is gone.
    TARVO_BARRIER(161, false);
    return true;
  };
  EXPECT_TRUE(guarded());
}

TEST_F(ErrorStackTest, PartialResetKeepsTheObjectForItsValue) {
  FlagStack::FlagStackGuard scope;
  errors().signalError<FakeReturn>("x", 1, 42);
  // Takes down the pending mark and the flag but leaves the error object in place. errorKind()
  // then says None while currentError() is still the Return carrying 42, which lets a caller pick
  // up the value before reset() drops it.
  errors().partialReset();
  EXPECT_FALSE(flags().m_errorPending);
  EXPECT_FALSE(flags().top());
  EXPECT_FALSE(errors().hasError());
  EXPECT_EQ(errors().errorKind(), CError::None);
  ASSERT_EQ(errors().currentError().m_kind, CError::Return);
  EXPECT_EQ(static_cast<FakeReturn&>(errors().currentError()).m_value, 42);
  errors().reset();
  EXPECT_EQ(errors().currentError().m_kind, CError::None);
}

// ---- scopes ----------------------------------------------------------------------------

TEST_F(ErrorStackTest, OutermostScopeKeepsItsFlagOnlyWhenSet) {
  { FlagStack::FlagStackGuard scope; }
  EXPECT_EQ(flags().m_length, 0);
  {
    FlagStack::FlagStackGuard scope;
    errors().signalError<CEvalError>("x", 1, "m");
  }
  // A failing outermost scope leaves its entry behind, so code without a guard of its own can
  // still read the failure from top().
  EXPECT_EQ(flags().m_length, 1);
  EXPECT_TRUE(flags().top());

  // The kept entry encloses later outermost scopes.
  errors().reset();
  // reset() clears the kept entry's flag without removing the entry, so the depth stays 1 and the
  // next guard opens at index 1 as a nested scope.
  EXPECT_EQ(flags().m_length, 1);
  EXPECT_FALSE(flags().top());
  {
    FlagStack::FlagStackGuard scope;
    EXPECT_EQ(flags().m_length, 2);
    errors().signalError<CEvalError>("x", 1, "m");
  }
  EXPECT_EQ(flags().m_length, 1);
  // The flag set at index 1 was merged into the kept entry at index 0 when that scope closed.
  EXPECT_TRUE(flags().m_flags[0]);
}

TEST_F(ErrorStackTest, NestedScopeMergesOnlyASetFlag) {
  // On closing, a nested scope can turn the enclosing flag on but does not turn it off. A clean
  // inner scope leaves false alone, and a failing one makes it true.
  FlagStack::FlagStackGuard outer;
  { FlagStack::FlagStackGuard clean; }
  EXPECT_FALSE(flags().top());
  {
    FlagStack::FlagStackGuard failing;
    flags().top() = true;
  }
  EXPECT_TRUE(flags().top());
}

TEST_F(ErrorStackTest, FlagStackNeverWritesPastItsCapacity) {
  // Bare pushes without guards, so nothing pops them and the stack is exactly full with no error
  // raised yet.
  for (int i = 0; i < FlagStack::kCapacity; ++i) flags().push();
  EXPECT_EQ(flags().m_length, FlagStack::kCapacity);
  EXPECT_FALSE(flags().m_errorPending);
  {
    // This push finds no room: the length stays put and an eval error is raised in its place. The
    // capacity in the expected text is a literal and has to change together with kCapacity.
    FlagStack::FlagStackGuard beyond;
    EXPECT_EQ(flags().m_length, FlagStack::kCapacity);
    EXPECT_EQ(errors().errorKind(), CError::EvalError);
    EXPECT_TRUE(flags().top());
    EXPECT_EQ(logText(),
              "EVAL_ERROR: Too many nested error scopes (more than 131072): the call depth is too large\n");
    { FlagStack::FlagStackGuard further; }
  }
  EXPECT_EQ(flags().m_length, FlagStack::kCapacity);
  // Both guards opened beyond the limit have closed, and the overflow count is back at 0 without a
  // real entry having been popped for them. The failure remains in the last real entry.
  EXPECT_EQ(flags().m_overflow, 0);
  EXPECT_TRUE(flags().m_flags[FlagStack::kCapacity - 1]);
}

// ---- the call protocol on a three-level chain ---------------------------------------------
//
// outer (barrier form) -> middle (one of the two forms) -> leaf, which raises `raise`.

enum class Form { Barrier, Plain };

// The three functions fail with -1, -2 and -3, so the result tells which level returned. The step
// counters tell whether a function went on past its call.
struct Chain {
  Form middleForm;
  void (*raise)();
  int middleSteps = 0;  // how far the middle function got
  int outerSteps = 0;

  int leaf() {
    FlagStack::FlagStackGuard scope;
    // Stops the leaf if an error is already pending on entry. No check follows raise(), so the
    // leaf itself adds no note for its own error.
    TARVO_BARRIER(249, -1);
    raise();
    return -1;
  }
  int middle() {
    FlagStack::FlagStackGuard scope;
    if (middleForm == Form::Barrier) {
      // The barrier form checks on entry and again after the call, and stops for any pending
      // error, flow control included.
      TARVO_BARRIER(256, -2);
      leaf();
      TARVO_BARRIER(258, -2);
    } else {
      leaf();
      // The plain form checks once, after the call. It lets Break and Return through, so
      // middleSteps becomes 1 for them, while an eval error or assertion returns -2.
      TARVO_CHECK(261, -2);
    }
    middleSteps = 1;
    return 2;
  }
  int outer() {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(268, -3);
    int r = middle();
    TARVO_BARRIER(270, -3);
    outerSteps = 1;
    return r;
  }
};

struct ChainCase {
  const char* name;
  Form form;
  void (*raise)();
  int result;
  int middleSteps;
  // Each check that an assertion passes on its way out adds one.
  int noteLines;  // "Error barrier was hit" notes in the log
};

// Named functions because several tables and tests share them. The place leaf.h:1 is part of the
// text expected in AssertNotesNameTheFileAndLineOfTheCheck.
void raiseEval() { ErrorStack::instance().signalError<CEvalError>("leaf.h", 1, "e"); }
void raiseAssert() { ErrorStack::instance().signalError<CAssertFailed>("leaf.h", 1, "a"); }
void raiseBreak() { ErrorStack::instance().signalError<FakeBreak>("leaf.h", 1); }
void raiseReturn() { ErrorStack::instance().signalError<FakeReturn>("leaf.h", 1, 7); }

// The result is -3 throughout because the barrier after middle() stops outer() for every kind.
// Take plain/assert: the leaf raises, the check in middle() adds a note and returns -2, then the
// barrier in outer() adds the second note and returns -3.
const ChainCase kChainCases[] = {
    {"barrier/eval", Form::Barrier, raiseEval, -3, 0, 0},
    {"barrier/assert", Form::Barrier, raiseAssert, -3, 0, 2},
    {"barrier/break", Form::Barrier, raiseBreak, -3, 0, 0},
    {"barrier/return", Form::Barrier, raiseReturn, -3, 0, 0},
    {"plain/eval", Form::Plain, raiseEval, -3, 0, 0},
    {"plain/assert", Form::Plain, raiseAssert, -3, 0, 2},
    // Flow control lets a plain-form function go on; the barrier above still stops.
    {"plain/break", Form::Plain, raiseBreak, -3, 1, 0},
    {"plain/return", Form::Plain, raiseReturn, -3, 1, 0},
};

int countNotes(const std::string& log) {
  int n = 0;
  // Moving one character past each hit finds the next one without counting the same note twice.
  for (size_t at = 0; (at = log.find("note: Error barrier was hit\n", at)) != std::string::npos; ++at) ++n;
  return n;
}

TEST_F(ErrorStackTest, ThreeLevelChainPassesEachKindOutward) {
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    // The two counters are left to their default of 0, so a case starts with no steps taken.
    Chain chain{c.form, c.raise};
    EXPECT_EQ(chain.outer(), c.result);
    EXPECT_EQ(chain.middleSteps, c.middleSteps);
    EXPECT_EQ(chain.outerSteps, 0);
    EXPECT_EQ(countNotes(logText()), c.noteLines) << logText();
    // The failure reached the outermost level, which keeps its flag.
    EXPECT_EQ(flags().m_length, 1);
    EXPECT_TRUE(flags().top());
  }
}

TEST_F(ErrorStackTest, AssertNotesNameTheFileAndLineOfTheCheck) {
  Chain chain{Form::Barrier, raiseAssert};
  chain.outer();
  const std::string log = logText();
  // rfind with position 0 tests for a prefix. The text ends at the colon, which leaves the number
  // after it open.
  EXPECT_EQ(log.rfind("leaf.h:1: ASSERT_FAILED: a\nerror_stack_test:", 0), 0u) << log;
}

TEST_F(ErrorStackTest, PlainFormRunsNormallyWhileAnUnrelatedErrorIsPending) {
  // Raised outside every scope: the mark is set, but no flag is. plain() opens a scope with a
  // clean flag and TARVO_CHECK lets it run to 5, while TARVO_BARRIER looks at the mark and returns
  // 0.
  errors().signalError<CAssertFailed>("x", 1, "old");
  auto plain = [] {
    FlagStack::FlagStackGuard scope;
    TARVO_CHECK(334, 0);
    return 5;
  };
  EXPECT_EQ(plain(), 5);
  auto barrier = [] {
    FlagStack::FlagStackGuard scope;
    TARVO_BARRIER(340, 0);
    return 5;
  };
  EXPECT_EQ(barrier(), 0);
}

TEST_F(ErrorStackTest, ReferenceFailureValueIsEmptiedOnEveryFailure) {
  // The failure value of a function that returns a reference can be written to by its caller. What
  // was written must not turn up in the next failure.
  std::string& first = __Return<std::string>::reset();
  first = "written through an earlier failure";
  EXPECT_EQ(__Return<std::string>::reset(), "");
}

// ---- notes -----------------------------------------------------------------------------

struct NoteCase {
  const char* name;
  void (*raise)();
  // Whether addNote writes; noteEx says the same for addNote_ex. addNote_force needs no column, as
  // it writes whenever an error is pending.
  bool note;
  bool noteEx;
};

const NoteCase kNoteCases[] = {
    {"none", [] {}, false, false},
    {"eval", raiseEval, false, true},
    {"assert", raiseAssert, true, true},
    {"exception", [] { errors().signalError<CExceptionError>("x", 1, "m"); }, false, false},
    {"compile", [] { errors().signalError<CCompileError>("x", 1, "m"); }, false, false},
    {"break", raiseBreak, false, false},
};

TEST_F(ErrorStackTest, NotePermissionMatrix) {
  for (const NoteCase& c : kNoteCases) {
    SCOPED_TRACE(c.name);
    for (int form = 0; form < 3; ++form) {
      clearErrorState();
      c.raise();
      // Drops the line written by the raise itself, so the log holds nothing but the note under
      // test.
      LogAccumulator::current().clear();
      const bool pending = flags().m_errorPending;
      switch (form) {
        case 0:
          errors().addNote("unit_x", 42, "Error barrier was hit");
          EXPECT_EQ(logText(), c.note ? "unit_x:42 note: Error barrier was hit\n" : "");
          break;
        case 1:
          errors().addNote_ex("unit_x", 42, FakeLocation{"<NO LOCATION>"}, "");
          // The two spaces after "note:" come from the empty message, which is followed by the
          // fixed text with its own leading space.
          EXPECT_EQ(logText(), c.noteEx ? "<NO LOCATION> note:  while evaluating this node\n" : "");
          break;
        case 2:
          errors().addNote_force("unit_x", -3, "While calculating HASH value");
          EXPECT_EQ(logText(), pending ? "unit_x:-3 note: While calculating HASH value\n" : "");
          break;
      }
    }
  }
}

TEST_F(ErrorStackTest, NoteFormsWithStringAndKeyword) {
  // An assertion, because it is the kind in kNoteCases for which plain addNote writes.
  raiseAssert();
  LogAccumulator::current().clear();
  errors().addNote("s_streamer.h", 10, "While processing object ", FakeKeyword{"Member", 1, true, 2});
  errors().addNote_force("ref.cpp", 11, "(While trying to retrieve reference: ", "a.b", ")");
  EXPECT_EQ(logText(),
            "s_streamer.h:10 note: While processing object |Member/1[2]|\n"
            "ref.cpp:11 note: (While trying to retrieve reference: a.b)\n");
}

}  // namespace
