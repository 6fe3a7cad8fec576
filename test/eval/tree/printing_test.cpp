// Printing: the print stream's machinery and the printed form of every node class.
#include <gtest/gtest.h>

#include <string>

#include "eval/tree/binding.h"
#include "eval/tree/choice.h"
#include "eval/tree/constructors.h"
#include "eval/tree/expressions.h"
#include "eval/tree/interruptions.h"
#include "eval/tree/reference.h"
#include "eval/tree/sequence.h"
#include "eval/tree/sets.h"
#include "support/tree_fixture.h"

namespace {

using tree::node;
using tree::text;
using H = tarvo::Handle<EvalNode>;

// Compares the printed text of nodes with exact strings, and checks the stream that printing goes
// through. Nodes are built by the short helpers and never evaluated, so the names in them need not
// be bound to anything. The stream, its field width and the indentation depth are static in
// Printable and outlive a test, which is why the stream tests reset it before they write and the
// sequence test checks that the depth returns to zero.
class PrintingTest : public TreeFixture {
 protected:
  H i(long long v) { return node<EN_IntegerConstant>(int64_t(v)); }
  H s(const std::string& v) { return node<EN_StringConstant>(text(v)); }
  H g(const std::string& v) { return node<EN_GlobalName>(text(v)); }
  H seq(std::initializer_list<H> items) { return node<EN_Sequence>(tree::list(items)); }
  void expectForm(const H& n, const std::string& form) { EXPECT_EQ(tree::printed(n), form); }
};

TEST_F(PrintingTest, SequencesBreakLinesAndIndentOneTabPerLevel) {
  H two = seq({i(1), g("x")});
  // With true the items stand alone, still one tab deep; with false the same items are wrapped in
  // braces.
  EXPECT_EQ(tree::printed(two, true), "\t1.\n\tx.\n");
  EXPECT_EQ(tree::printed(two, false), "{\n\t1.\n\tx.\n}");
  // The flag drops the braces of the outermost sequence alone. Inner ones keep theirs, and a
  // closing brace stands one tab less deep than its items: 3 has three tabs, the brace after it
  // two.
  H nested = seq({i(1), seq({i(2), seq({i(3)})})});
  EXPECT_EQ(tree::printed(nested, true), "\t1.\n\t{\n\t\t2.\n\t\t{\n\t\t\t3.\n\t\t}.\n\t}.\n");
  // Each level has to undo its own indentation, or whatever is printed next would start too deep.
  EXPECT_EQ(Printable::indentation, 0);
  EXPECT_EQ(tree::printed(seq({}), false), "{\n}");
}

TEST_F(PrintingTest, ContentsAppendTextVerbatimAndRepeatAlike) {
  H n = node<EN_BinaryOp>(i(1), i(2), OP_ADD);
  // The appended text is not a format: read as one, %d would ask for an argument that nobody
  // passed.
  EXPECT_EQ(std::string(n->PrintContents(text("%d"), false).raw_data()), "(1+2)%d");
  EXPECT_EQ(tree::printed(n), tree::printed(n));
}

TEST_F(PrintingTest, HelperPadsToTheFieldWidthOnceAndCutsLongTexts) {
  Printable::PrintStreamReset();
  // The width holds for one call. It pads ab to five characters, three spaces and two letters, and
  // falls back to zero, so cd follows without padding.
  Printable::s_ostream().m_width = tarvo::int_e<unsigned int>(5u);
  Printable::PrintHelper("%s", "ab");
  Printable::PrintHelper("%s", "cd");
  EXPECT_EQ(std::string(Printable::PrintResult().raw_data()), "   abcd");
  EXPECT_EQ(Printable::s_ostream().m_width.v(), 0u);
  // Without this reset the seven characters already in the stream would count towards the length
  // checked below.
  Printable::PrintStreamReset();
  const std::string long3000(3000, 'q');
  Printable::PrintHelper("%s", long3000.c_str());
  // One call writes at most 2047 characters of the 3000 and the other 953 are lost, so a longer
  // text cannot go through a single call whole.
  EXPECT_EQ(Printable::PrintResult().length().v(), 2047u);
}

// The second round starts with an error pending and abc still in the stream. It must end with no
// error, an empty log and abc once, so DebugPrint starts the stream afresh and should not be
// called where a pending error still matters.
TEST_F(PrintingTest, DebugPrintLeavesTheTextAndClearsAnyPendingError) {
  H n = node<EN_GlobalName>(text("abc"));
  for (bool pending : {false, true}) {
    if (pending) ErrorStack::instance().signalError<CEvalError>("f", 1, "old");
    n->DebugPrint();
    EXPECT_FALSE(FlagStack::instance().m_errorPending);
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(std::string(Printable::PrintResult().raw_data()), "abc");
  }
}

TEST_F(PrintingTest, ErrMsgPutsTheLocationPrefixBeforeTheMessage) {
  // The prefix is there even for a node without a location, and no space separates it from the
  // message.
  EXPECT_EQ(std::string(node<EN_GlobalName>(text("x"))->ErrMsg("bad %d", 7).raw_data()), "<NO LOCATION>bad 7");
  EXPECT_EQ(std::string(tree::nodeAt<EN_GlobalName>(at, text("x"))->ErrMsg("bad").raw_data()), "<t.vorn:2/3-8>bad");
}

TEST_F(PrintingTest, EveryClassPrintsItsForm) {
  const unsigned char bytes[] = {10, 255};
  H setAB = node<EN_EmptySet>(true);
  expectForm(i(-5), "-5");
  expectForm(node<EN_StringConstant>(text("a b")), "\"a b\"");
  // Two upper-case hex digits per byte with the leading zero kept: 10 gives 0A and 255 gives FF.
  expectForm(node<EN_BinaryConstant>(tarvo::basic_string<unsigned char>(bytes, tarvo::int_e<unsigned int>(2u), tarvo::allocator())), "0x0AFF");
  expectForm(node<EN_BooleanConstant>(true), "/*C*/::TRUE");
  expectForm(node<EN_BooleanConstant>(false), "/*C*/::NIL");
  expectForm(node<EN_Constant>(tree::str("v")), shown(tree::str("v")));
  expectForm(g("glob"), "glob");
  // A local prints its slot number; the name it was given does not appear.
  expectForm(node<EN_LocalName>(int32_t(3), text("loc")), "@3");
  expectForm(node<EN_BindingGlobal>(text("g"), i(1)), "g=1");
  expectForm(node<EN_BindingLocal>(int32_t(2), i(1)), "^2=1");
  expectForm(node<EN_Mutate>(g("a"), i(1)), "a -> 1");
  expectForm(node<EN_Reference>(g("a")), "&(a)");
  expectForm(node<EN_Deref>(g("a")), "#(a)");
  expectForm(node<EN_PresentCast>(g("a")), "a?");
  // The flag says on which side of the operand the operator stands, here and in the next line.
  expectForm(node<EN_UnaryOp>(i(1), OP_NEG, true), "(-1)");
  expectForm(node<EN_UnaryOp>(i(1), OP_NEG, false), "(1-)");
  expectForm(node<EN_UnaryOp>(g("a"), OP_NOT, true), "(~a)");
  expectForm(node<EN_BinaryOp>(i(1), g("b"), OP_LE), "(1<=b)");
  expectForm(node<EN_BinaryOp>(i(1), g("b"), OP_OR), "(1|b)");
  expectForm(node<EN_IntSequence>(i(1), i(5), i(2), true), "(1..<5++2)");
  // With no end and no step the range still prints its dots and the mark of the flag.
  expectForm(node<EN_IntSequence>(i(1), H(), H(), true), "(1..<)");
  expectForm(node<EN_IntSequence>(i(1), i(5), H(), false), "(1..5)");
  expectForm(setAB, "#IMMUTABLE(ARRAY)");
  expectForm(node<EN_EmptySet>(false), "#IMMUTABLE(NONARRAY)");
  // The dictionary operand d is left out of the printed form, so the text alone does not say what
  // is being extended.
  expectForm(node<EN_AppendOne>(g("d"), s("k"), i(1)), "'(\"k\"->1)");
  // An empty value handle stands for removing the key, not for storing NIL.
  expectForm(node<EN_AppendOne>(g("d"), s("k"), H()), "'(DELETE \"k\")");
  expectForm(node<EN_SetCombinator>(g("l"), g("r")), "l'r");
  expectForm(node<EN_Slice>(g("b"), g("s"), true), "b@?s");
  expectForm(node<EN_Slice>(g("b"), g("s"), false), "b@!s");
  expectForm(node<EN_Choice>(g("c"), i(1), i(2)), "IF c THEN 1 ELSE 2");
  expectForm(node<EN_InlineChoice>(g("c"), i(1), H()), "IF c THEN 1");
  expectForm(node<EN_ElseChain>(g("v"), i(0)), "( v ELSE 0 )");
  expectForm(node<EN_Subexpression>(g("v")), "(v)");
  expectForm(node<EN_InterruptionBreak>(text("")), "BREAK");
  expectForm(node<EN_InterruptionBreak>(text("A")), "BREAK(A)");
  expectForm(node<EN_InterruptionContinue>(text("B")), "CONTINUE(B)");
  expectForm(node<EN_InterruptionGuardBreak>(g("x"), text("A")), "BREAK-G(A)x");
  // The guarded forms keep their parentheses around an empty label, while the plain BREAK above
  // drops them.
  expectForm(node<EN_InterruptionGuardContinue>(g("x"), text("")), "CONTINUE-G()x");
  expectForm(node<EN_CatchProvisionalAbort>(g("x")), "#CATCH_PROVISIONAL_ABORT { x}");
  expectForm(node<EN_ErrIgnore>(g("x")), "ERR_IGNORE { x}");
  expectForm(tree::function({"a", "b"}, g("x")), "a, b->x");
  expectForm(tree::function({}, g("x")), "->x");
  expectForm(seq({i(1), seq({s("two"), seq({g("three")})})}), "{\n\t1.\n\t{\n\t\t\"two\".\n\t\t{\n\t\t\tthree.\n\t\t}.\n\t}.\n}");
}

TEST_F(PrintingTest, MarkersPrintTheirIdentity) {
  auto global = tarvo::Handle<EN_InterruptionMarkerGlobal>(
      tree::make<EN_InterruptionMarkerGlobal>(text("m")));
  auto local = tarvo::Handle<EN_InterruptionMarkerLocal>(tree::make<EN_InterruptionMarkerLocal>(int32_t(4)));
  // The global marker prints the low 32 bits of its identity as a signed number, so 0x1FFFFFFFF
  // would come out as -1. The local one prints its identity unchanged. Both expectations are
  // computed from the marker, since the identity is not chosen here.
  EXPECT_EQ(tree::printed(global), "$$m=" + std::to_string(int32_t(uint32_t(uint64_t(global->identity())))) + "$$");
  EXPECT_EQ(tree::printed(local), "$$^4=" + std::to_string(local->identity()) + "$$");
}

}  // namespace
