// The general functions: failure and flow control, output and diagnostics.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "domains/creators.h"
#include "domains/primitives.h"
#include "domains/strings.h"
#include "eval/call_context.h"
#include "eval/flow_control.h"
#include "eval/packet.h"
#include "general/run_budget.h"
#include "eval/tree/constructors.h"
#include "eval/tree/functional.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/iteration.h"
#include "eval/tree/sets.h"
#include "eval/vorn_json.h"
#include "general/serialization/s_annotations.h"
#include "support/error_state.h"
#include "support/tree_builder.h"

namespace {

// Swaps a standard stream for a buffer while it lives.
class Capture {
 public:
  // The initializer of m_old reads m_buffer, which works because members are built in declaration
  // order: m_buffer must stay declared before m_old. rdbuf returns the buffer it replaces, and
  // that is what m_old keeps.
  explicit Capture(std::ostream& stream) : m_stream(stream), m_old(stream.rdbuf(m_buffer.rdbuf())) {}
  // Runs before m_buffer is destroyed, so the stream is not left pointing at a dead buffer, even
  // when a fatal assertion leaves the test early.
  ~Capture() { m_stream.rdbuf(m_old); }
  std::string text() const { return m_buffer.str(); }

 private:
  std::ostream& m_stream;
  std::ostringstream m_buffer;
  std::streambuf* m_old;
};

// Copies by explicit length, so a zero byte inside the text does not cut the result short.
std::string str(const RTElement& value) {
  const tarvo::basic_string<char> s = D_Strings::a_str(value);
  return std::string(s.raw_data(), s.length().v());
}

RTElement S(const std::string& s) { return Create::NewString(tarvo::basic_string<char>(s, tarvo::allocator())); }
RTElement I(long long n) { return Create::NewInteger(n); }

class BasicCollection : public ErrorStateTest {
 protected:
  // Declared ahead of context, which is constructed from it.
  Packet packet;
  EvalContext context{packet, true};
  SourceLocation at = tree::location("lib/f.vorn", 3, 5, 3, 9);
  const std::string prefix = "<f.vorn:3/5-9> ";
  // Argument errors are located at the node being evaluated: the call's here.
  void SetUp() override {
    ErrorStateTest::SetUp();
    context.location = at;
  }

  // A call with no arguments is one reduction step, as the call node makes it.
  static RTElement solve(CallContext& c) {
    if (c.count() > 0) return c.solveReduction();
    c.producer().getDomain()->evaluateReduction(c);
    return FlagStack::instance().m_errorPending ? RTElement() : RTElement(c.result());
  }

  // The function named by (collection, index) applied to the arguments at `at`.
  RTElement call(int collection, int index, std::initializer_list<RTElement> arguments) {
    // The list's elements are const, so each is copied into a vector that is then moved into the
    // CallContext. The location guard covers just this call, while an error it raises can still be
    // read from FlagStack and the log after the return.
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : arguments) v.push_back(RTElement(a));
    CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
    CallLocationGuard where(context, at);
    FlagStack::FlagStackGuard scope;
    return solve(c);
  }
  tarvo::Handle<EvalNode> callNode(int collection, int index, std::initializer_list<RTElement> arguments) {
    return callNode(collection, index, std::vector<RTElement>(arguments));
  }
  // body called with no arguments on a fresh frame of its own.
  RTElement runFunction(const EN_FunctionBody& body) {
    RTElementVector none(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    CallContext c(context, RTElement(), std::move(none), RTElement());
    FlagStack::FlagStackGuard scope;
    return body.evaluateFunction(c, body.frameDefinition()->createChildContext(packet, {}, missingFrameID()));
  }
  // Evaluating this node raises a Return that carries the first argument, or nil without
  // arguments.
  tarvo::Handle<EvalNode> returnNode(const std::vector<RTElement>& arguments) { return callNode(1, 0, arguments); }
  tarvo::Handle<EvalNode> callNode(int collection, int index, std::vector<RTElement> args) {
    // The arguments are captured by value because the node is evaluated after the caller's list is
    // gone. Each evaluation builds a fresh vector, since the CallContext consumes it. The node
    // uses the fixture's context rather than the one passed in, so it must not outlive the
    // fixture. It sets no FlagStackGuard; whoever evaluates the node does.
    return tree::script([this, collection, index, args](EvalContext&, const tree::ScriptNode&) {
      RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
      for (const RTElement& a : args) v.push_back(RTElement(a));
      CallContext c(context, Create::Primitive(collection, index), std::move(v), RTElement());
      CallLocationGuard where(context, at);
      return solve(c);
    });
  }
};

TEST_F(BasicCollection, FailuresLogTheirLineAtTheCall) {
  struct Case {
    int index;
    std::vector<RTElement> arguments;
    std::string line;
  };
  // Function 1 accepts nothing but the boolean true: nil, the integer 1 and the text "TRUE" fail
  // like false does. Function 28 ignores its second argument, while 30 joins the texts of its
  // arguments, so "x=" and 5 give x=5.
  const Case cases[] = {
      {1, {RTElement::False()}, "EVAL_ERROR: Assertion failed\n"},
      {1, {RTElement()}, "EVAL_ERROR: Assertion failed\n"},
      {1, {I(1)}, "EVAL_ERROR: Assertion failed\n"},
      {1, {S("TRUE")}, "EVAL_ERROR: Assertion failed\n"},
      {28, {S("no funds"), S("never read")}, "EVAL_ERROR: no funds\n"},
      {28, {I(42)}, "EVAL_ERROR: 42\n"},
      {29, {S("maybe")}, "EVAL_ERROR: maybe\n"},
      {30, {S("x="), I(5)}, "EVAL_ERROR: x=5\n"},
      {30, {}, "EVAL_ERROR: \n"},
      {12, {I(5)}, "EVAL_ERROR: Parameter #1 must be of domain STRING but found INTEGER instead (argument value is 5)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The log is compared as a whole below, so lines from the previous row must be gone.
    clearErrorState();
    RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
    for (const RTElement& a : c.arguments) v.push_back(RTElement(a));
    CallContext cc(context, Create::Primitive(0, c.index), std::move(v), RTElement());
    {
      CallLocationGuard where(context, at);
      FlagStack::FlagStackGuard scope;
      EXPECT_TRUE(solve(cc).isNil());
    }
    // Equality, not a search: a failure logs exactly one line. It is read after both guards have
    // ended, so the error has to outlast them.
    EXPECT_EQ(logText(), prefix + c.line);
    EXPECT_EQ(ErrorStack::instance().errorKind(), CError::EvalError);
  }
  clearErrorState();
  // The passing case hands its argument back and logs nothing.
  EXPECT_TRUE(call(0, 1, {RTElement::True()}).isTrue());
  EXPECT_EQ(logText(), "");
}

TEST_F(BasicCollection, OnlyTheProvisionalAbortIsCaughtAsText) {
  // Functions 28 and 29 log the same kind of line, but the catch treats them differently: the
  // abort from 29 becomes a text value, the one from 28 passes through.
  auto caught = tree::make<EN_CatchProvisionalAbort>(callNode(0, 29, {S("soft")}));
  FlagStack::FlagStackGuard scope;
  const RTElement text = caught->Evaluate(context);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_NE(str(text).find(prefix + "EVAL_ERROR: soft\n"), std::string::npos) << str(text);
  // The caught lines have moved out of the log and into the returned text.
  EXPECT_EQ(logText(), "");
  auto hard = tree::make<EN_CatchProvisionalAbort>(callNode(0, 28, {S("hard")}));
  // For an error it does not catch, the node yields nil and leaves the error pending.
  EXPECT_TRUE(hard->Evaluate(context).isNil());
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
}

TEST_F(BasicCollection, LastErrorNamesOnlyJson) {
  // One run: the reads and the calls see the same reason (a run starts with none).
  EvaluationRun run;
  // A successful parse leaves an empty reason, so the first read gives an empty text rather than
  // nil.
  construct_from_json(tarvo::basic_string<char>("[]", tarvo::int_e<unsigned int>(2u), tarvo::allocator()));
  const RTElement json = call(0, 12, {S("json")});
  EXPECT_EQ(str(json), "");
  construct_from_json(tarvo::basic_string<char>("[", tarvo::int_e<unsigned int>(1u), tarvo::allocator()));
  EXPECT_EQ(str(call(0, 12, {S("json")})), "Json path: \"/\"; Error: \"Unexpected end of stream\"");
  // Near misses in case, length, prefix and trailing space: the name must match exactly. An
  // unknown name yields nil without raising an error.
  for (const char* other : {"JSON", "jso", "_from_json", "json "}) {
    EXPECT_TRUE(call(0, 12, {S(other)}).isNil()) << other;
  }
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  call(0, 12, {});
  // Comparing the whole log also proves that the earlier reads and the failed parse logged
  // nothing.
  EXPECT_EQ(logText(), prefix + "EVAL_ERROR: Not enough parameters, must be 1\n");
}

// _abort and _exit end the run: a catch inside the program does not carry on.
TEST_F(BasicCollection, AbortAndExitEndTheRunThroughAnyCatch) {
  struct Case {
    int index;
    std::vector<RTElement> arguments;
    const char* message;
    const char* written;
  };
  // A status is reduced to a signed 32-bit number: 4294967295 has all 32 low bits set and becomes
  // -1, while 256 fits and is not cut down to a byte. A second argument to _exit is ignored. Only
  // _abort writes its message to the error stream; _exit writes nothing.
  const Case cases[] = {
      {0, {S("x"), I(1)}, "Evaluation aborted: x1", "Evaluation aborted: x1\n"},
      {0, {}, "Evaluation aborted: ", "Evaluation aborted: \n"},
      {5, {I(3)}, "Evaluation exited with status 3", ""},
      {5, {I(4294967295LL)}, "Evaluation exited with status -1", ""},
      {5, {I(256), I(1)}, "Evaluation exited with status 256", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    clearErrorState();
    Capture err(std::cerr);
    std::vector<RTElement> args = c.arguments;
    // The constant 1 follows the catch as a marker: if ERR_IGNORE swallowed the error, the
    // sequence would go on and yield 1 instead of nil.
    auto node = tree::sequence({tree::make<EN_ErrIgnore>(tree::script([&](EvalContext&, const tree::ScriptNode&) {
                                  RTElementVector v(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
                                  for (const RTElement& a : args) v.push_back(RTElement(a));
                                  CallContext cc(context, Create::Primitive(0, c.index), std::move(v), RTElement());
                                  CallLocationGuard where(context, at);
                                  const RTElement r = solve(cc);
                                  // Checked inside the catch, before it can touch the log: at this
                                  // point the message carries the location of the call.
                                  EXPECT_NE(logText().find(prefix + "EVAL_ERROR: " + c.message + "\n"),
                                            std::string::npos)
                                      << logText();
                                  return r;
                                })),
                                tree::constant(I(1))});
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(node->Evaluate(context).isNil());
    EXPECT_TRUE(FlagStack::instance().m_errorPending);
    // The catch leaves the run's own error pending: nothing after it runs.
    EXPECT_EQ(logText().find("EVAL_ERROR: " + std::string(c.message) + "\n"),
              logText().find("EVAL_ERROR: "))
        << logText();
    EXPECT_EQ(err.text(), c.written);
  }
  // A catch that is the run's last work does not turn the ended run into a success.
  clearErrorState();
  // Function 14 takes a function followed by that function's arguments and is a catch in its own
  // right, so those rows need no ERR_IGNORE around them. The last row runs _exit with status 9
  // inside it.
  const struct {
    const char* what;
    bool errIgnore;
    int index;
    std::vector<RTElement> arguments;
  } lastCatches[] = {
      {"ERR_IGNORE", true, 0, {S("x")}},
      {"_has of _abort", false, 14, {Create::Primitive(0, 0), S("x")}},
      {"_has of _exit", false, 14, {Create::Primitive(0, 5), I(9)}},
  };
  for (const auto& c : lastCatches) {
    SCOPED_TRACE(c.what);
    clearErrorState();
    Capture err(std::cerr);
    tarvo::Handle<EvalNode> node = callNode(0, c.index, c.arguments);
    if (c.errIgnore) node = tree::make<EN_ErrIgnore>(node);
    FlagStack::FlagStackGuard scope;
    EXPECT_TRUE(node->Evaluate(context).isNil());
    EXPECT_TRUE(FlagStack::instance().m_errorPending);
    // "Evaluation " begins both the abort and the exit message, so one check serves every row.
    EXPECT_NE(logText().find("EVAL_ERROR: Evaluation "), std::string::npos) << logText();
  }
  clearErrorState();
  // Anything but an INTEGER is an argument error, never a status.
  call(0, 5, {S("3")});
  EXPECT_NE(logText().find("EVAL_ERROR: Parameter domain mismatch, expected INTEGER but found STRING\n"), std::string::npos);
}

TEST_F(BasicCollection, ReturnCarriesItsValueToTheFunction) {
  // Three outcomes can be told apart: 7 is the first argument of the Return, 8 would be the
  // second, and 99 would mean that the sequence ran on past it.
  auto body = tree::function({}, tree::sequence({callNode(1, 0, {I(7), I(8)}), tree::constant(I(99))}),
                             tree::frame({}), at);
  const RTElement result = runFunction(*body);
  EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  EXPECT_EQ(result.getInteger(), 7);
  EXPECT_EQ(logText(), "");
  // Outside every function the Return stays pending with its line.
  call(1, 0, {I(7)});
  // No function is there to take the value, so the error keeps its own kind, Return, instead of
  // EvalError, and its line has no location prefix.
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Return));
  EXPECT_EQ(logText(), "Return without a function\n");
}

// An endless scan whose body counts its rounds, then calls _return with the arguments; a
// statement after the scan records that it ran.
struct ReturningLoop {
  // The nodes built by node() write to these two fields through a captured `this`, so the object
  // must outlive them and must not be moved.
  int rounds = 0;
  bool after = false;
  tarvo::Handle<EvalNode> node(const SourceLocation& at, tarvo::Handle<EvalNode> returning);
};

tarvo::Handle<EvalNode> ReturningLoop::node(const SourceLocation& at, tarvo::Handle<EvalNode> returning) {
  tarvo::Handle<EN_Iteration> scan = tree::make<EN_Iteration>();
  scan->m_location = at;
  auto zero = tree::nodeAt<EN_IntegerConstant>(at, int64_t{0});
  // The sequence starts at zero and the two empty handles supply no end, so the scan depends on
  // `returning` to stop it. A Return that failed to leave the loop would hang the test.
  scan->field<0>() = tree::nodeAt<EN_IntSequence>(at, zero, tarvo::Handle<EvalNode>(), tarvo::Handle<EvalNode>(), false);
  scan->field<1>() = tree::text("i");
  scan->field<2>() = int32_t{-1};
  scan->field<8>() = tree::text("v");
  scan->field<9>() = int32_t{-1};
  auto count = tree::script([this](EvalContext&, const tree::ScriptNode&) {
    ++rounds;
    return RTElement();
  });
  // Counting comes before the return, so a loop left in its first round still shows one round.
  scan->field<12>() = tree::sequence({count, returning});
  auto mark = tree::script([this](EvalContext&, const tree::ScriptNode&) {
    after = true;
    return RTElement();
  });
  return tree::sequence({tarvo::Handle<EvalNode>(scan), mark});
}

TEST_F(BasicCollection, ReturnLeavesALoopAndItsFunction) {
  const struct {
    const char* name;
    std::vector<RTElement> arguments;
    RTElement yields;
  } cases[] = {{"one value", {I(7)}, I(7)}, {"none", {}, RTElement()}, {"two values", {I(1), I(2)}, I(1)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object for each row, so the counters start from zero.
    ReturningLoop loop;
    auto body = tree::function({}, loop.node(at, returnNode(c.arguments)), tree::frame({}), at);
    const RTElement result = runFunction(*body);
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
    EXPECT_EQ(logText(), "");
    // Comparing whole values lets the same check cover nil, the result of a Return without
    // arguments.
    EXPECT_TRUE(result == c.yields);
    EXPECT_EQ(loop.rounds, 1);
    EXPECT_FALSE(loop.after);
  }
  // Outside every function the loop ends too, with the Return pending and its line.
  ReturningLoop loop;
  // runFunction sets its own guard; this direct evaluation needs one here.
  FlagStack::FlagStackGuard scope;
  loop.node(at, returnNode({I(7)}))->Evaluate(context);
  EXPECT_TRUE(ErrorStack::instance().hasError(CError::Return));
  // rfind with position 0 tests for a prefix: the log must start with this line but may continue
  // after it.
  EXPECT_EQ(logText().rfind("Return without a function\n", 0), 0u) << logText();
  EXPECT_EQ(loop.rounds, 1);
  EXPECT_FALSE(loop.after);
}

TEST_F(BasicCollection, PrintWritesTheTextsWithoutSeparators) {
  {
    // The block ends these captures, so the ones below start with empty buffers.
    Capture out(std::cout);
    Capture err(std::cerr);
    // Nil prints as %%NIL and the primitive as %%_print(), joined directly to ab and 1. The call
    // without arguments adds nothing, not even a line end.
    EXPECT_TRUE(call(0, 27, {S("ab"), I(1), RTElement(), Create::Primitive(0, 27)}).isNil());
    EXPECT_TRUE(call(0, 27, {}).isNil());
    EXPECT_EQ(out.text(), "ab1%%NIL%%_print()") << logText();
    EXPECT_EQ(err.text(), "");
  }
  Capture out(std::cout);
  Capture err(std::cerr);
  // Function 26 renders its arguments the same way but writes to the error stream.
  call(0, 26, {S("ab"), I(1), RTElement()});
  EXPECT_EQ(err.text(), "ab1%%NIL");
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
}

TEST_F(BasicCollection, TypeofAndCodeStr) {
  struct Case {
    int index;
    RTElement argument;
    std::string expected;
  };
  // Function 31 gives the name of the value's domain. Function 32 turns the value into text first,
  // so the integer 12 becomes "12" in quotes, then escapes quotes, backslashes and the control
  // characters listed.
  const Case cases[] = {
      {31, I(5), "INTEGER"},
      {31, S("x"), "STRING"},
      {31, Create::Primitive(8, 0), "PRIMITIVE"},
      {31, RTElement(), "NIL"},
      {32, S("a\"b"), "\"a\\\"b\""},
      {32, I(12), "\"12\""},
      {32, S("l\n\t\\"), "\"l\\n\\t\\\\\""},
      // The other escapes; every other byte is copied.
      {32, S("\b\v\f\r"), "\"\\b\\v\\f\\r\""},
      {32, S("a\x01\x7f\xff'z"), "\"a\x01\x7f\xff'z\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(call(0, c.index, {c.argument})), c.expected);
    EXPECT_FALSE(FlagStack::instance().m_errorPending) << logText();
  }
  call(0, 31, {});
  // The log is not cleared between the rows, so this equality also shows that none of them logged
  // a line.
  EXPECT_EQ(logText(), prefix + "EVAL_ERROR: Not enough parameters, must be 1\n");
}

TEST_F(BasicCollection, LocationCountsFromTheInnermostCall) {
  // Guards nest: with the one inside `call` there are three locations, so depths 0 to 2 are valid
  // and 3 is the first that fails.
  CallLocationGuard outer(context, tree::location("lib/g.vorn", 12, 5, 12, 16));
  CallLocationGuard middle(context, tree::location("lib/g.vorn", 20, 1, 22, 3));
  // `call` adds its own location as the innermost.
  EXPECT_EQ(str(call(0, 4, {I(0)})), "<f.vorn:3/5-9>");
  EXPECT_EQ(str(call(0, 4, {I(1)})), "<g.vorn:20/1-22/3>");
  EXPECT_EQ(str(call(0, 4, {I(2)})), "<g.vorn:12/5-16>");
  EXPECT_FALSE(FlagStack::instance().m_errorPending);
  call(0, 4, {I(3)});
  EXPECT_EQ(logText(), prefix + "EVAL_ERROR: _location: invalid depth 3\n");
  clearErrorState();
  call(0, 4, {I(-1)});
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  clearErrorState();
  call(0, 4, {S("0")});
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
}

TEST_F(BasicCollection, StreamAnnotationsSwitch) {
  // The switch is shared by the whole process, so its former state is put back at the end.
  const bool was = AnnotationHolder::isEnabled();
  AnnotationHolder::enableAnnotations(0);
  // One run: each call sees what the one before set (a run starts with the switch off).
  EvaluationRun run;
  // 1 turns the switch on and 0 turns it off; 2 and 7 leave it alone and report its state, which
  // is why 7 answers 1 after the 1 before it. 4294967296 has 32 zero low bits and acts as 0,
  // turning the switch off.
  const std::pair<long long, long long> steps[] = {{2, 0}, {1, 1}, {7, 1}, {0, 0}, {1, 1}, {4294967296LL, 0}};
  for (auto [request, answer] : steps) EXPECT_EQ(call(0, 13, {I(request)}).getInteger(), answer) << request;
  call(0, 13, {S("1")});
  EXPECT_TRUE(FlagStack::instance().m_errorPending);
  EXPECT_FALSE(AnnotationHolder::isEnabled());
  AnnotationHolder::enableAnnotations(was ? 1 : 0);
}

TEST_F(BasicCollection, PlatformQueriesConsumeOneArgument) {
  const std::pair<int, long long> queries[] = {{18, 2}, {19, 0}, {20, 1}, {21, 2}};
  // The argument's value does not matter, so nil will do, but one must be given.
  for (auto [index, number] : queries) EXPECT_EQ(call(0, index, {RTElement()}).getInteger(), number);
  call(0, 19, {});
  EXPECT_EQ(logText(), prefix + "EVAL_ERROR: Not enough parameters, must be 1\n");
}

}  // namespace

namespace {

TEST_F(BasicCollection, ResolveFilePathWorksOnTheTextsAlone) {
  struct Case {
    const char* path;
    const char* reference;
    const char* expected;  // or the failure text after "Unable to resolve file path: "
    bool ok;
  };
  // The reference loses everything after its last slash, and the path is applied to what is left:
  // for ../x/b.vorn, /lib/sub goes up to /lib and then down to /lib/x/b.vorn. A reference ending
  // in a slash is kept whole, and an absolute path replaces it. From /lib a second step up has no
  // directory left to remove, so it fails.
  const Case cases[] = {
      {"b.vorn", "/lib/a.vorn", "/lib/b.vorn", true},
      {"../x/b.vorn", "/lib/sub/a.vorn", "/lib/x/b.vorn", true},
      {"/abs/./c.vorn", "/lib/a.vorn", "/abs/c.vorn", true},
      {"b.vorn", "rel/dir/", "rel/dir/b.vorn", true},
      {"../../b.vorn", "/lib/a.vorn", "Error while attempting to derive relative path: not a sufficient number of parent directories", false},
      {"", "/lib/a.vorn", "Error in path: File path is empty", false},
      {"b.vorn", "/../a", "Error in reference path: Invalid directory, not able to go above root", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    clearErrorState();
    const RTElement result = call(0, 22, {S(c.path), S(c.reference)});
    if (c.ok)
      EXPECT_EQ(str(result), c.expected) << logText();
    else
      EXPECT_EQ(logText(), prefix + "EVAL_ERROR: Unable to resolve file path: " + c.expected + "\n");
  }
}

}  // namespace
