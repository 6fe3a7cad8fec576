// Code trees in unit files: every kind round-trips, sharing survives, hostile records are
// refused with their texts, and the code hash follows content, never sharing or directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domains/creators.h"
#include "eval/tree/tree_stream.h"
#include "support/error_state.h"
#include "support/unit_builder.h"

namespace {

using Node = tarvo::Handle<EvalNode>;
using Bytes = std::vector<unsigned char>;

// Writes trees into unit bytes, reads them back and compares bytes, hashes, classes and printed
// forms. Further tests overwrite single bytes of a good unit to check the reader's refusals, hand
// the writer inconsistent nodes, and compare hashes of trees that differ in one respect. The node
// helpers give each node the same location, so one source file is shared by a whole tree, and the
// checks on sharing and on pointer identifiers depend on that. Each helper call makes a new node;
// sharing arises only where a test reuses a handle.
class TreeStreamTest : public ErrorStateTest {
 public:
  SourceLocation at = tree::location("dir/a.vorn", 3, 5, 3, 9);
  Node integer(int64_t v) { return tree::nodeAt<EN_IntegerConstant>(at, v); }
  Node text(const std::string& s) { return tree::nodeAt<EN_StringConstant>(at, tree::text(s)); }
  Node body() { return Node(tree::function({"p"}, integer(1), tree::frame({tree::own("p"), tree::captured(0), tree::global("g")}), at)); }
};

// One node of every class, fields away from their defaults where they have any.
std::vector<Node> everyKind(TreeStreamTest& t, const SourceLocation& at) {
  auto i = [&](int64_t v) { return t.integer(v); };
  tarvo::Handle<EN_Iteration> scan = tree::make<EN_Iteration>();
  // This node is made empty and filled by hand, so its location must be set here too; nodeAt does
  // that for the others.
  scan->m_location = at;
  scan->field<0>() = i(1);
  scan->field<1>() = tree::text("k");
  scan->field<2>() = -1;
  for (Node* n : {&scan->field<3>(), &scan->field<4>(), &scan->field<5>(), &scan->field<6>(), &scan->field<10>(),
                  &scan->field<11>(), &scan->field<12>(), &scan->field<14>()})
    *n = i(2);
  scan->field<7>() = true;
  scan->field<8>() = tree::text("v");
  scan->field<9>() = 7;
  scan->field<13>() = true;
  // The length is given explicitly because the first byte is zero: measured as a C string, the
  // blob would be empty and the test would lose its point.
  tarvo::basic_string<unsigned char> blob(reinterpret_cast<const unsigned char*>("\x00\xff"),
                                          tarvo::int_e<unsigned int>(2u), tarvo::allocator());
  // Called once and reused for the function, the lambda and the proxy below, which gives the round
  // trip a shared object to preserve. The order of the list matters as well: the test looks at
  // entries 12, 13, 27 and 43 by position, so a node inserted in the middle would shift them.
  Node fn = t.body();
  return {
      tree::nodeAt<EN_Choice>(at, i(0), i(1), Node()),
      tree::nodeAt<EN_InlineChoice>(at, i(0), i(1), i(2)),
      i(-1),
      t.text("s"),
      tree::nodeAt<EN_Subexpression>(at, i(3)),
      tree::nodeAt<EN_UnaryOp>(at, i(3), OP_NEG, true),
      tree::nodeAt<EN_BinaryOp>(at, i(3), i(4), OP_OR),
      tree::nodeAt<EN_IntSequence>(at, i(0), Node(), i(2), true),
      Node(scan),
      tree::nodeAt<EN_GlobalName>(at, tree::text("g")),
      tree::nodeAt<EN_LocalName>(at, int32_t{2}, tree::text("l")),
      tree::nodeAt<EN_Mutate>(at, i(1), i(2)),
      fn,
      tree::nodeAt<EN_Lambda>(at, fn),
      tree::nodeAt<EN_Reduction>(at, tree::list({i(1), i(2)}), tree::list({Node(), i(0)})),
      tree::nodeAt<EN_Sequence>(at, tree::list({})),
      tree::nodeAt<EN_BindingGlobal>(at, tree::text("g"), i(1)),
      tree::nodeAt<EN_InterruptionMarkerGlobal>(at, tree::text("m")),
      tree::nodeAt<EN_BindingLocal>(at, int32_t{0}, i(1)),
      tree::nodeAt<EN_InterruptionMarkerLocal>(at, int32_t{1}),
      tree::nodeAt<EN_InterruptionBreak>(at, tree::text("b")),
      tree::nodeAt<EN_InterruptionContinue>(at, tree::text("c")),
      tree::nodeAt<EN_InterruptionGuardBreak>(at, i(1), tree::text("b")),
      tree::nodeAt<EN_InterruptionGuardContinue>(at, i(1), tree::text("c")),
      tree::nodeAt<EN_Transaction>(at, tree::text("inc"), i(1), true),
      tree::nodeAt<EN_ExecuteTransaction>(at, i(1), i(2), true, false, true, false),
      tree::nodeAt<EN_CreateDatabase>(at, i(1), tree::text("child"), Node()),
      tree::nodeAt<EN_ProxyLambda>(at, tarvo::ConstHandle<EvalNode>(fn), tree::list({i(1), Node()})),
      tree::nodeAt<EN_BooleanConstant>(at, true),
      tree::nodeAt<EN_PrimitiveConstant>(at, int32_t{-1}, int32_t{3}),
      tree::nodeAt<EN_SetCombinator>(at, i(1), i(2)),
      tree::nodeAt<EN_Reference>(at, i(1)),
      tree::nodeAt<EN_Deref>(at, i(1)),
      tree::nodeAt<EN_Constant>(at, Create::NewInteger(99LL)),
      tree::nodeAt<EN_AppendOne>(at, i(1), i(2), Node()),
      tree::nodeAt<EN_EmptySet>(at, true),
      tree::nodeAt<EN_BinaryConstant>(at, blob),
      tree::nodeAt<EN_Slice>(at, i(1), i(2), true),
      tree::nodeAt<EN_PresentCast>(at, i(1)),
      tree::nodeAt<EN_CatchProvisionalAbort>(at, i(1)),
      tree::nodeAt<EN_ElseChain>(at, i(1), i(2)),
      tree::nodeAt<EN_ErrIgnore>(at, i(1)),
      tree::nodeAt<EN_ConfigLoad>(at, Create::NewInteger(5LL)),
      tree::nodeAt<EN_Grab>(at, tree::text("g")),
  };
}

TEST_F(TreeStreamTest, EveryKindRoundTripsBitForBit) {
  std::vector<Node> nodes = everyKind(*this, at);
  std::vector<int> kinds;
  for (const Node& n : nodes) kinds.push_back(n->kind());
  std::sort(kinds.begin(), kinds.end());
  // After sorting, unique leaves one entry per kind, so the distance is the number of different
  // kinds. A class added without a node in everyKind makes the two sides differ.
  EXPECT_EQ(std::unique(kinds.begin(), kinds.end()) - kinds.begin(), EvalNode::kClassCount);
  tarvo::vector<Node> list(tarvo::AllocateNotInitialize{}, tarvo::int_e<unsigned int>(0u));
  for (const Node& n : nodes) list.push_back(Node(n));
  // Only the list is moved into the tree; nodes keeps its own handles, which the comparison
  // further down needs.
  tarvo::Handle<EvalUnit> unit = units::make("every", tree::nodeAt<EN_Sequence>(at, std::move(list)));
  const Bytes bytes = units::bytesOf(*unit);
  ASSERT_FALSE(bytes.empty()) << logText();
  tarvo::Handle<EvalUnit> back = units::readUnit(bytes);
  ASSERT_TRUE(back) << logText();
  // Writing the tree read back must give the same bytes, which covers pointer identifiers and
  // their order as well as field values.
  EXPECT_EQ(units::bytesOf(*back), bytes);
  EXPECT_EQ(back->computeHash(), unit->hash);
  const auto& items = static_cast<const EN_Sequence&>(*back->root).field<0>();
  for (unsigned k = 0; k < items.size().v(); ++k) {
    SCOPED_TRACE(k);
    const EvalNode& read = *items[k];
    const EvalNode& built = *nodes[k];
    // Both names are references to a polymorphic type, so typeid yields the class of the object
    // itself, not EvalNode.
    EXPECT_EQ(typeid(read), typeid(built));
    EXPECT_EQ(tree::printed(items[k]), tree::printed(nodes[k]));
  }
  // The body written twice (function, lambda, proxy) reads back as one object, and so does
  // the frame definition and the one source file.
  const auto& lambda = static_cast<const EN_Lambda&>(*items[13u]);
  // Addresses are compared, not contents: two equal copies of the body would print alike yet fail
  // here.
  EXPECT_EQ(lambda.field<0>().get(), items[12u].get());
  EXPECT_EQ(static_cast<const EN_ProxyLambda&>(*items[27u]).field<0>().get(), items[12u].get());
  EXPECT_EQ(items[0u]->location().m_file.get(), items[43u]->location().m_file.get());
  EXPECT_EQ(items[12u]->refCount(), 4);  // three handles and the function's own
}

// Finds the first occurrence of pattern at or after from; the index, or npos.
size_t find(const Bytes& bytes, const Bytes& pattern, size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<long>(from), bytes.end(), pattern.begin(), pattern.end());
  return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

// These four patterns are the bytes that stand ahead of a value in the written unit. Each is four
// bytes long, so the value, or the C0 in front of it, begins at offset 4.
const Bytes kPtrType = {0xC0, 0x42, 0x8F, 0x05};
const Bytes kKind = {0xC0, 0x1A, 0x8F, 0x03};
const Bytes kPtrState = {0xC0, 0x43, 0x8F, 0x03};
const Bytes kPtrId = {0xC0, 0x44, 0x8F, 0x05};

TEST_F(TreeStreamTest, HostileRecordsAreRefusedWithTheirTexts) {
  // Root: a sequence holding one boolean twice; identifiers 1 the sequence, 2 its source
  // file, 3 the boolean.
  Node flag = tree::nodeAt<EN_BooleanConstant>(at, true);
  // The same handle is listed twice, so the second entry is written as a REPEAT of the first.
  const Bytes good = units::bytesOf(*units::make("hostile", tree::nodeAt<EN_Sequence>(at, tree::list({flag, flag}))));
  // Numbers from 16 up are varnums of two bytes, C0 and the value.
  Bytes boolType = kPtrType;
  boolType.insert(boolType.end(), {0xC0, 37});
  // One is added to step over the C0 ahead of the value, so that offset 4 lands on the value
  // itself, as it does for the other patterns. The replacement types are all above 15 and keep the
  // two-byte form, so the record's length does not change.
  const size_t flagType = find(good, boolType) + 1;
  const size_t flagKind = find(good, kKind, flagType);
  // These assertions stop the test if the layout has moved; otherwise the cases would overwrite
  // unrelated bytes and fail for the wrong reason.
  ASSERT_EQ(good[flagType + 4], 37);
  ASSERT_EQ(good[flagKind + 4], 37);
  // Zero doubles as "not found", which the assertion after the loop checks.
  size_t repeat = 0;
  for (size_t p = 0; (p = find(good, kPtrState, p)) != std::string::npos; ++p)
    if (good[p + 4] == 2) repeat = p;  // the last REPEAT: the boolean's second handle
  ASSERT_NE(repeat, 0u);
  const size_t repeatId = find(good, kPtrId, repeat) + 4;
  ASSERT_EQ(good[repeatId], 3);
  size_t flagId = 0;  // the boolean's INIT: the last identifier ahead of its type
  // An identifier is written ahead of its type, so the last one before flagType belongs to the
  // boolean. The loop also ends when nothing more is found, as npos is larger than any position.
  for (size_t p = 0; (p = find(good, kPtrId, p)) < flagType; ++p) flagId = p + 4;
  ASSERT_EQ(good[flagId], 3);

  struct Case {
    const char* name;
    size_t at;
    unsigned char value;
    std::string text;
  };
  // Each case changes one byte. Identifier 1 is the enclosing sequence, which is still being read
  // when its second item refers to it, hence the recursion text; identifiers 1 and 2 are taken by
  // the time the boolean introduces itself, hence the duplicates.
  const Case cases[] = {
      {"type 18", flagType + 4, 18, "Dynamic object type 18 is not valid"},
      {"type 47", flagType + 4, 47, "Dynamic object type 47 is not valid"},
      {"type 56", flagType + 4, 56, "Dynamic object type 56 is not valid"},
      {"type 41", flagType + 4, 41, "Dynamic object type 41 is not valid"},
      {"kind above the range", flagKind + 4, 56, "value 56 of field Kind in stream falls outside of enum's limits [1,55)"},
      {"kind zero", flagKind + 4, 0, "value 0 of field Kind in stream falls outside of enum's limits [1,55)"},
      {"kind of another class", flagKind + 4, 46, "Node kind 46 differs from its pointer type 37"},
      {"state 3", repeat + 4, 3, "value 3 of field PtrState in stream falls outside of enum's limits [0,2)"},
      {"repeat never introduced", repeatId, 9, "REPEAT pointer 9 not found in the internal map"},
      {"repeat of a source file", repeatId, 2, "REPEAT pointer 2 refers to an object of another type"},
      {"repeat of its own parent", repeatId, 1, "Recursive protection triggered on pointer 1"},
      {"init of a node's identifier", flagId, 1, "Duplicate pointer id 1 for INIT pointer"},
      {"init of a source file's identifier", flagId, 2, "Duplicate pointer id 2 for INIT pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    // A new copy for each case keeps the changes from adding up.
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_FALSE(units::readUnit(bad));
    EXPECT_NE(logText().find(c.text), std::string::npos) << logText();
  }
  clearErrorState();
  // The unchanged bytes must still be accepted, which shows that the refusals came from the
  // replaced byte and that they left the reader usable.
  EXPECT_TRUE(units::readUnit(good)) << logText();
}

TEST_F(TreeStreamTest, WriterRefusesNodesNoReaderWouldAccept) {
  struct Case {
    const char* name;
    Node root;
    std::string text;
  };
  Node kindless = integer(1);
  // The kind is overwritten on a finished node, so it no longer agrees with the class of the
  // object. Value 56 belongs to no class, while BooleanConstant belongs to a different one.
  kindless->m_kind = static_cast<EvalNode::Kind>(56);
  Node misplaced = integer(1);
  misplaced->m_kind = EvalNode::BooleanConstant;
  const Case cases[] = {
      {"binary operator 12", tree::nodeAt<EN_BinaryOp>(at, integer(1), integer(2), static_cast<TBinaryOpKind>(12)),
       "write: value 12 of field Member__2 in stream falls outside of enum's limits [0,11)"},
      {"unary operator 2", tree::nodeAt<EN_UnaryOp>(at, integer(1), static_cast<TUnaryOpKind>(2), false),
       "write: value 2 of field Member__1 in stream falls outside of enum's limits [0,1)"},
      {"kind without class", tree::nodeAt<EN_Subexpression>(at, kindless), "Dynamic object type 56 is not valid for field Contents"},
      {"kind of another class", tree::nodeAt<EN_Subexpression>(at, misplaced),
       "Dynamic object type 37 does not match the class of the object for field Contents"},
      {"test node under a class kind", tree::nodeAt<EN_Subexpression>(at, tree::constant(RTElement::True())),
       "does not match the class of the object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearErrorState();
    // Only the name and root are set, since the unit serves just to hand the tree to the writer.
    tarvo::Handle<EvalUnit> unit = tree::make<EvalUnit>();
    unit->name = tree::text("w");
    unit->root = c.root;
    // Empty bytes are how a refused write shows; the reason is looked for in the log.
    EXPECT_TRUE(units::bytesOf(*unit).empty());
    EXPECT_NE(logText().find(c.text), std::string::npos) << logText();
  }
}

TEST_F(TreeStreamTest, HashFollowsContentNotSharingOrDirectories) {
  auto hashOf = [](const Node& root) { return units::make("h", root)->hash; };
  auto seq = [&](std::initializer_list<Node> items) { return tree::nodeAt<EN_Sequence>(at, tree::list(items)); };
  Node shared = integer(5);
  // One node listed twice and two equal nodes must hash alike, although the first tree would be
  // written with a REPEAT.
  EXPECT_EQ(hashOf(seq({shared, shared})), hashOf(seq({integer(5), integer(5)})));
  // Both lists hold the characters "abc" in the same order, so the hash must also take in where
  // each text ends.
  EXPECT_NE(hashOf(seq({text("ab"), text("c")})), hashOf(seq({text("a"), text("bc")})));
  // An empty text is still an item and must not hash like an empty list.
  EXPECT_NE(hashOf(seq({text("")})), hashOf(seq({})));
  // A missing third operand must differ from one that is present.
  EXPECT_NE(hashOf(tree::nodeAt<EN_Choice>(at, integer(0), integer(1), Node())),
            hashOf(tree::nodeAt<EN_Choice>(at, integer(0), integer(1), integer(1))));
  // Three variations of one location: another directory, another file name, and a last number of
  // 10 in place of 9. The first alone must leave the hash unchanged.
  const SourceLocation moved = tree::location("elsewhere/a.vorn", 3, 5, 3, 9);
  const SourceLocation renamed = tree::location("dir/b.vorn", 3, 5, 3, 9);
  const SourceLocation shifted = tree::location("dir/a.vorn", 3, 5, 3, 10);
  EXPECT_EQ(hashOf(tree::nodeAt<EN_IntegerConstant>(moved, int64_t{1})), hashOf(integer(1)));
  EXPECT_NE(hashOf(tree::nodeAt<EN_IntegerConstant>(renamed, int64_t{1})), hashOf(integer(1)));
  EXPECT_NE(hashOf(tree::nodeAt<EN_IntegerConstant>(shifted, int64_t{1})), hashOf(integer(1)));
  EXPECT_NE(hashOf(tree::nodeAt<EN_IntegerConstant>(SourceLocation(), int64_t{1})), hashOf(integer(1)));
  // The comparisons above mean something only if no hash was computed with an error raised.
  ASSERT_FALSE(FlagStack::instance().m_errorPending) << logText();

  // A body below the root takes its own digest as hash ID: the unit hash of a unit rooted
  // at it. The root itself is told nothing.
  tarvo::Handle<EN_FunctionBody> fn = tree::function({}, integer(8), {}, at);
  // This order is needed: the body is hashed as a root first and found without a stored ID,
  // because the lambda's run below writes the ID into the same object.
  const HashCode alone = hashOf(Node(fn));
  EXPECT_EQ(fn->storedHashID(), HashCode::MissingHash0);
  // The returned hash is dropped; the call is made for the ID it stores in the body.
  hashOf(tree::nodeAt<EN_Lambda>(at, Node(fn)));
  EXPECT_EQ(fn->storedHashID(), alone);
}

}  // namespace
